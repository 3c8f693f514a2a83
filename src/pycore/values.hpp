// New Python numbers from C++ values.
#pragma once
#include "pycore/ref.hpp"

namespace morvane::pycore {

inline Ref integer(long long value) { return Ref::steal(PyLong_FromLongLong(value)); }
inline Ref real(double value) { return Ref::steal(PyFloat_FromDouble(value)); }

}  // namespace morvane::pycore
