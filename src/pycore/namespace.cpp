/*
 * Resolves a name in the module's dictionary, then in the current builtins, keeping no result
 * between lookups.
 */
#include "pycore/namespace.hpp"

namespace morvane::pycore {

Ref builtin(PyObject* name) {
    PyObject* value = PyDict_GetItemWithError(PyEval_GetBuiltins(), name);
    if (value == nullptr) {
        // A null result means a missing key or a failed lookup; only the pending error tells them
        // apart.
        if (PyErr_Occurred()) raise();
        raise_format(PyExc_NameError, "name '%U' is not defined", name);
    }
    return Ref::borrow(value);
}

Namespace::Namespace(PyObject* module) : dict_(check(PyModule_GetDict(module))) {}

Ref Namespace::get(PyObject* name) const {
    PyObject* value = PyDict_GetItemWithError(dict_, name);
    if (value == nullptr) {
        if (PyErr_Occurred()) raise();
        return builtin(name);
    }
    return Ref::borrow(value);
}

void Namespace::set(PyObject* name, PyObject* value) const { check(PyDict_SetItem(dict_, name, value)); }

}  // namespace morvane::pycore
