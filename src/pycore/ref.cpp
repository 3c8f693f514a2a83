#include "pycore/ref.hpp"

namespace morvane::pycore {

PyObject* intern(const char* text) {
    // The returned string is immortal-by-design here: interned once per
    // process and never released, like the module that uses it.
    return check(PyUnicode_InternFromString(text));
}

}  // namespace morvane::pycore
