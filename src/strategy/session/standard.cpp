#include "strategy/session/standard.hpp"

#include "pycore/call.hpp"
#include "strategy/module/namespace.hpp"

namespace morvane::standard {

using pycore::Ref;

namespace {
void sleep(PyObject* seconds) {
    Ref time = global(names::time());
    pycore::call_method(time.get(), PYCORE_NAME(sleep), seconds);
}
}  // namespace

void pause(long seconds) { sleep(Ref::steal(PyLong_FromLong(seconds)).get()); }
void pause(double seconds) { sleep(Ref::steal(PyFloat_FromDouble(seconds)).get()); }

Ref wall_clock() {
    Ref time = global(names::time());
    return pycore::call_method(time.get(), PYCORE_NAME(time));
}

Ref draw(long a, long b) {
    Ref random = global(names::random());
    Ref low = Ref::steal(PyLong_FromLong(a));
    Ref high = Ref::steal(PyLong_FromLong(b));
    return pycore::call_method(random.get(), PYCORE_NAME(randint), low.get(), high.get());
}

Ref now_formatted(const char* pattern) {
    Ref datetime = global(names::datetime());
    Ref now = pycore::call_method(datetime.get(), PYCORE_NAME(now));
    Ref format = Ref::steal(PyUnicode_FromString(pattern));
    return pycore::call_method(now.get(), PYCORE_NAME(strftime), format.get());
}

}  // namespace morvane::standard
