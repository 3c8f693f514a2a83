#include "installer/text_file.hpp"

#include "installer/namespace.hpp"
#include "pycore/call.hpp"

namespace installer {

pycore::Ref open_text(PyObject* path, const char* mode) {
    pycore::Ref mode_str = pycore::Ref::steal(PyUnicode_FromString(mode));
    return pycore::call(builtins().open, path, mode_str.get());
}

void close(PyObject* file) { pycore::call_method(file, PYCORE_NAME(close)); }

void close_on_error(PyObject* file) {
    PyObject* pending = PyErr_GetRaisedException();
    PyObject* result = PyObject_CallMethodNoArgs(file, PYCORE_NAME(close));
    if (result != nullptr) {
        Py_DECREF(result);
        PyErr_SetRaisedException(pending);
        return;
    }
    PyObject* raised = PyErr_GetRaisedException();
    PyException_SetContext(raised, pending);  // steals `pending`
    PyErr_SetRaisedException(raised);
}

}  // namespace installer
