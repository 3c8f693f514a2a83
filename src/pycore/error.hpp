// A C++ exception that means "a Python error is set". Failing C API calls
// throw it; each entry point converts it back into a NULL return exactly once,
// so the exception object the host raised travels through unchanged.
#pragma once
#include "pycore/python.hpp"

#include <new>
#include <utility>

namespace pycore {

struct Error {};

[[noreturn]] inline void raise() { throw Error{}; }

// Set a Python exception and throw.
[[noreturn]] void raise(PyObject* type, const char* message);
[[noreturn]] void raise_format(PyObject* type, const char* format, ...);

// Turn a C API failure signal into an exception.
inline PyObject* check(PyObject* result) {
    if (result == nullptr) raise();
    return result;
}
inline int check(int status) {
    if (status < 0) raise();
    return status;
}

// Run `body` at an entry point reached from the interpreter: a thrown Error
// becomes the pending Python exception, anything else is mapped to one.
template <class Body, class Result = decltype(std::declval<Body>()())>
Result guard(Body&& body, Result on_error) noexcept {
    try {
        return body();
    } catch (const Error&) {
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unexpected C++ exception");
    }
    return on_error;
}

}  // namespace pycore
