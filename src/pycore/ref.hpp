// Owned reference to a Python object: released on destruction, moved rather
// than copied unless a new reference is asked for explicitly.
#pragma once
#include "pycore/error.hpp"

#include <utility>

namespace morvane::pycore {

class Ref {
public:
    Ref() noexcept = default;
    Ref(Ref&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        Ref(std::move(other)).swap(*this);
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Py_XDECREF(ptr_); }

    // Take ownership of a new reference returned by the C API; NULL means a
    // Python error is set and is thrown on.
    static Ref steal(PyObject* ptr) { return Ref(check(ptr)); }
    // Take a new reference to a borrowed pointer (must not be NULL).
    static Ref borrow(PyObject* ptr) noexcept {
        Py_INCREF(ptr);
        return Ref(ptr);
    }

    PyObject* get() const noexcept { return ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }
    Ref copy() const noexcept { return borrow(ptr_); }
    // Hand the reference over to the caller (for returning to the interpreter).
    PyObject* release() noexcept { return std::exchange(ptr_, nullptr); }
    void swap(Ref& other) noexcept { std::swap(ptr_, other.ptr_); }

private:
    explicit Ref(PyObject* ptr) noexcept : ptr_(ptr) {}
    PyObject* ptr_ = nullptr;
};

// Interned attribute names live for the whole process.
PyObject* intern(const char* text);

}  // namespace morvane::pycore

// An interned str for an identifier, created on first use at this spot.
#define PYCORE_NAME(id)                                               \
    [] {                                                              \
        static PyObject* const pycore_interned = ::morvane::pycore::intern(#id); \
        return pycore_interned;                                       \
    }()
