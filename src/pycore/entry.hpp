// The C entry points of a module's functions. A function's body is plain
// C++: it returns an owned Ref, or throws pycore::Error with the Python
// error set; the entry point made from it converts that back once, and the
// method table gets the cast to PyCFunction made here.
#pragma once
#include "pycore/ref.hpp"

namespace morvane::pycore {

// A body bound with pycore::bind (METH_VARARGS | METH_KEYWORDS).
using KeywordsBody = Ref (*)(PyObject* self, PyObject* args, PyObject* kwargs);
// A body of one argument (METH_O) or of the positional tuple (METH_VARARGS).
using PlainBody = Ref (*)(PyObject* self, PyObject* arg);

template <KeywordsBody Body>
PyObject* entry(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    return guard([&] { return Body(self, args, kwargs).release(); }, nullptr);
}

template <PlainBody Body>
PyObject* entry(PyObject* self, PyObject* arg) noexcept {
    return guard([&] { return Body(self, arg).release(); }, nullptr);
}

// Method-table entries. `doc` starts with the text signature
// ("name(a, b)\n--\n\n") so that help() and inspect show the parameters.
template <KeywordsBody Body>
PyMethodDef method(const char* name, const char* doc) noexcept {
    PyCFunctionWithKeywords fn = &entry<Body>;
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)), METH_VARARGS | METH_KEYWORDS, doc};
}

template <PlainBody Body>
PyMethodDef method(const char* name, int flags, const char* doc) noexcept {
    PyCFunction fn = &entry<Body>;
    return {name, fn, flags, doc};
}

// Whether `callable` is a builtin function made from `Body`.
template <KeywordsBody Body>
bool made_from(PyObject* callable) noexcept {
    PyCFunctionWithKeywords fn = &entry<Body>;
    return PyCFunction_Check(callable) &&
           PyCFunction_GET_FUNCTION(callable) == reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn));
}

}  // namespace morvane::pycore
