// The functions Morvane offers the host, in the order they are bound. Each
// is a METH_VARARGS | METH_KEYWORDS entry point: the arguments are bound by
// pycore::bind, so a keyword name that is not a string reaches our binder
// and is refused with "<name>() keywords must be strings".
#pragma once
#include "pycore/python.hpp"

namespace morvane {

PyObject* initialize_last_clicks(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* strategy_entry(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* simulator_entry(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* percentage_entry(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* optimal_base_unit_entry(PyObject* self, PyObject* args, PyObject* kwargs);

}  // namespace morvane
