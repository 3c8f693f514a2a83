// Binding of (args, kwargs) to a fixed list of parameters, every parameter
// positional-or-keyword, with the interpreter's wording for refused calls.
#pragma once
#include "pycore/ref.hpp"

#include <array>
#include <span>

namespace pycore {

struct Signature {
    const char* name;                       // function name used in messages
    std::span<const char* const> params;    // parameter names, in order
};

// Fills `out` (borrowed references, one per parameter) or throws with a
// TypeError set. Checks, in order: too many positional arguments; the first
// parameter given neither by position nor by keyword; then the remaining
// keywords in the order given (not a string, a parameter already given by
// position, an unknown name).
void bind(const Signature& sig, PyObject* args, PyObject* kwargs, std::span<PyObject*> out);

template <std::size_t N>
std::array<PyObject*, N> bind(const char* name, const std::array<const char*, N>& params, PyObject* args,
                              PyObject* kwargs) {
    std::array<PyObject*, N> out{};
    bind(Signature{name, params}, args, kwargs, out);
    return out;
}

}  // namespace pycore
