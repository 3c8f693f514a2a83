// A C++ exception that means "a Python error is set". Failing C API calls
// throw it; each entry point converts it back into a NULL return exactly once,
// so the exception object the host raised travels through unchanged.
#pragma once
#include "pycore/python.hpp"

#include <cassert>
#include <new>
#include <type_traits>
#include <utility>

namespace morvane::pycore {

struct Error {
    // Thrown only with a Python error set: an entry point hands that error
    // to the interpreter, and returning NULL without one is a fault.
    Error() noexcept { assert(PyErr_Occurred() != nullptr && "pycore::Error without a Python error set"); }
};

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
// becomes the pending Python exception, anything else is mapped to one, and
// `on_error` is returned (NULL, -1).
template <class Body, class Result = decltype(std::declval<Body>()())>
Result guard(Body&& body, std::type_identity_t<Result> on_error) noexcept {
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

}  // namespace morvane::pycore
