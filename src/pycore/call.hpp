// Calls into Python with positional arguments on the C stack (vectorcall).
#pragma once
#include "pycore/ref.hpp"

#include <array>

namespace morvane::pycore {

template <class... Args>
Ref call(PyObject* callable, Args... args) {
    std::array<PyObject*, sizeof...(Args) + 1> stack{nullptr, args...};
    return Ref::steal(PyObject_Vectorcall(callable, stack.data() + 1,
                                          sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// `owner.name(args...)`, the attribute looked up at each call.
template <class... Args>
Ref call_method(PyObject* owner, PyObject* name, Args... args) {
    std::array<PyObject*, sizeof...(Args) + 1> stack{owner, args...};
    return Ref::steal(PyObject_VectorcallMethod(name, stack.data(),
                                                (sizeof...(Args) + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

inline Ref getattr(PyObject* owner, PyObject* name) { return Ref::steal(PyObject_GetAttr(owner, name)); }

inline bool truth(PyObject* value) { return check(PyObject_IsTrue(value)) != 0; }

}  // namespace morvane::pycore
