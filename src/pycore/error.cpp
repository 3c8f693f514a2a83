/*
 * Both functions set the Python error before they construct Error, because its constructor asserts
 * that one is pending.
 */
#include "pycore/error.hpp"

#include <cstdarg>

namespace morvane::pycore {

void raise(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw Error{};
}

void raise_format(PyObject* type, const char* format, ...) {
    va_list args;
    va_start(args, format);
    PyErr_FormatV(type, format, args);
    va_end(args);
    throw Error{};
}

}  // namespace morvane::pycore
