// The functions Morvane offers the host, in the order they are bound. Each
// body binds its own arguments with pycore::bind (METH_VARARGS |
// METH_KEYWORDS), so a keyword name that is not a string reaches our binder
// and is refused with "<name>() keywords must be strings".
#pragma once
#include "pycore/ref.hpp"

namespace morvane::strategy {

pycore::Ref initialize_last_clicks(PyObject* self, PyObject* args, PyObject* kwargs);
pycore::Ref Morvane_Strategy(PyObject* self, PyObject* args, PyObject* kwargs);
pycore::Ref Morvane_Simulator(PyObject* self, PyObject* args, PyObject* kwargs);
pycore::Ref Morvane_Percentage(PyObject* self, PyObject* args, PyObject* kwargs);
pycore::Ref Morvane_Optimal_Base_Unit(PyObject* self, PyObject* args, PyObject* kwargs);

}  // namespace morvane::strategy
