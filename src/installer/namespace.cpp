#include "installer/namespace.hpp"

namespace installer {
namespace {
CapturedBuiltins captured;  // owned; kept until the process ends, like the module

pycore::Ref builtin(PyObject* name) {
    PyObject* value = PyDict_GetItemWithError(PyEval_GetBuiltins(), name);
    if (value == nullptr) {
        if (PyErr_Occurred()) pycore::raise();
        pycore::raise_format(PyExc_NameError, "name '%U' is not defined", name);
    }
    return pycore::Ref::borrow(value);
}
}  // namespace

const CapturedBuiltins& builtins() noexcept { return captured; }

void capture_builtins() {
    pycore::Ref open = builtin(PYCORE_NAME(open));
    pycore::Ref print = builtin(PYCORE_NAME(print));
    // An import that failed part-way and is tried again replaces what it captured.
    Py_XSETREF(captured.open, open.release());
    Py_XSETREF(captured.print, print.release());
}

pycore::Ref global(PyObject* module, PyObject* name) {
    PyObject* value = PyDict_GetItemWithError(PyModule_GetDict(module), name);
    if (value == nullptr) {
        if (PyErr_Occurred()) pycore::raise();
        return builtin(name);
    }
    return pycore::Ref::borrow(value);
}

}  // namespace installer
