// Small int comparisons written as the interpreter evaluates them.
#pragma once
#include "pycore/call.hpp"
#include "pycore/values.hpp"

namespace morvane::strategy::selection {

using pycore::integer;

// `a == b`, `a > b`, ...: the rich comparison and its truth value, with no
// identity shortcut.
inline bool compare(PyObject* a, long b, int op) {
    pycore::Ref right = integer(b);
    pycore::Ref result = pycore::Ref::steal(PyObject_RichCompare(a, right.get(), op));
    return pycore::truth(result.get());
}

}  // namespace morvane::strategy::selection
