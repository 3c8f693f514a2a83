/*
 * Reaches the clock, the random source and the date through the module's globals, looking the name
 * up again on each call instead of caching it. Arguments become Python objects first, and the
 * calls go through the interpreter's method lookup.
 */
#include "strategy/session/standard.hpp"

#include "pycore/call.hpp"
#include "pycore/values.hpp"
#include "strategy/module/state.hpp"

namespace morvane::strategy::standard {

using pycore::Ref;

namespace {
void sleep(PyObject* seconds) {
    const ModuleState& m = module_state();
    Ref time = m.globals.get(m.names.time);
    pycore::call_method(time.get(), m.names.sleep, seconds);
}
}  // namespace

// The temporary Ref lives until the full expression ends, so the borrowed pointer stays valid
// throughout the sleep.
void pause(long seconds) { sleep(Ref::steal(PyLong_FromLong(seconds)).get()); }
void pause(double seconds) { sleep(Ref::steal(PyFloat_FromDouble(seconds)).get()); }

Ref wall_clock() {
    const ModuleState& m = module_state();
    Ref time = m.globals.get(m.names.time);
    // The same name serves twice: as the global and as the method called on it.
    return pycore::call_method(time.get(), m.names.time);
}

Ref draw(long a, long b) {
    const ModuleState& m = module_state();
    Ref random = m.globals.get(m.names.random);
    Ref low = pycore::integer(a);
    Ref high = pycore::integer(b);
    // randint includes both ends, so draw(1, 12) can return 12.
    return pycore::call_method(random.get(), m.names.randint, low.get(), high.get());
}

Ref now_formatted(const char* pattern) {
    const ModuleState& m = module_state();
    Ref datetime = m.globals.get(m.names.datetime);
    Ref now = pycore::call_method(datetime.get(), m.names.now);
    Ref format = Ref::steal(PyUnicode_FromString(pattern));
    return pycore::call_method(now.get(), m.names.strftime, format.get());
}

}  // namespace morvane::strategy::standard
