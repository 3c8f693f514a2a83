#include "strategy/evaluation/spin.hpp"

#include "pycore/call.hpp"
#include "strategy/module/namespace.hpp"

namespace morvane {

using pycore::Ref;

std::int64_t draw_pocket() {
    static PyObject* const zero = Ref::steal(PyLong_FromLong(0)).release();
    static PyObject* const top = Ref::steal(PyLong_FromLong(36)).release();
    Ref random = global(names::random());
    Ref randint = pycore::getattr(random.get(), PYCORE_NAME(randint));
    Ref pocket = pycore::call(randint.get(), zero, top);
    const long long value = PyLong_AsLongLong(pocket.get());
    if (value == -1 && PyErr_Occurred()) pycore::raise();
    return value;
}

}  // namespace morvane
