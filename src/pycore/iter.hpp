// Iteration over a Python iterator with owned items.
#pragma once
#include "pycore/ref.hpp"

namespace morvane::pycore {

inline Ref iterate(PyObject* iterable) { return Ref::steal(PyObject_GetIter(iterable)); }

// The next item, or an empty Ref once the iterator is exhausted; an error
// raised by the iterator is thrown on.
inline Ref next(PyObject* iterator) {
    if (PyObject* item = PyIter_Next(iterator)) return Ref::steal(item);
    if (PyErr_Occurred()) raise();
    return Ref();
}

}  // namespace morvane::pycore
