#include "strategy/module/namespace.hpp"

namespace morvane {
namespace {
CapturedBuiltins captured;
PyObject* the_module = nullptr;  // borrowed: the module lives until the process ends
PyObject* the_dict = nullptr;
}  // namespace

const CapturedBuiltins& builtins() noexcept { return captured; }

void capture_builtins() {
    PyObject* dict = PyEval_GetBuiltins();  // borrowed
    auto fetch = [&](const char* name) {
        PyObject* value = PyDict_GetItemString(dict, name);
        if (value == nullptr) pycore::raise_format(PyExc_NameError, "name '%s' is not defined", name);
        return pycore::Ref::borrow(value).release();
    };
    // Kept for the lifetime of the process, like the module.
    pycore::Ref print = pycore::Ref::steal(fetch("print"));
    pycore::Ref round = pycore::Ref::steal(fetch("round"));
    pycore::Ref range = pycore::Ref::steal(fetch("range"));
    pycore::Ref max = pycore::Ref::steal(fetch("max"));
    CapturedBuiltins fresh{print.release(), round.release(), range.release(), max.release()};
    // A load that failed part-way and is tried again replaces what it captured.
    Py_XDECREF(captured.print);
    Py_XDECREF(captured.round);
    Py_XDECREF(captured.range);
    Py_XDECREF(captured.max);
    captured = fresh;
}

PyObject* module() noexcept { return the_module; }

void attach(PyObject* module) {
    the_module = module;
    the_dict = PyModule_GetDict(module);
}

pycore::Ref global(PyObject* name) {
    PyObject* value = PyDict_GetItemWithError(the_dict, name);
    if (value == nullptr) {
        if (PyErr_Occurred()) pycore::raise();
        value = PyDict_GetItemWithError(PyEval_GetBuiltins(), name);
        if (value == nullptr) {
            if (PyErr_Occurred()) pycore::raise();
            pycore::raise_format(PyExc_NameError, "name '%U' is not defined", name);
        }
    }
    // A new reference: a host callback may rebind the name while we use it.
    return pycore::Ref::borrow(value);
}

void set_global(PyObject* name, PyObject* value) { pycore::check(PyDict_SetItem(the_dict, name, value)); }

namespace names {
PyObject* Spinwright() { return PYCORE_NAME(Spinwright); }
PyObject* Trendwick() { return PYCORE_NAME(Trendwick); }
PyObject* time() { return PYCORE_NAME(time); }
PyObject* random() { return PYCORE_NAME(random); }
PyObject* datetime() { return PYCORE_NAME(datetime); }
PyObject* last_click_1() { return PYCORE_NAME(last_click_1); }
PyObject* last_click_2() { return PYCORE_NAME(last_click_2); }
PyObject* Morvane_Simulator() { return PYCORE_NAME(Morvane_Simulator); }
}  // namespace names

}  // namespace morvane
