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

// Fills `out` (new references, one per parameter) or throws with a
// TypeError set. Checks, in order: too many positional arguments; the first
// parameter given neither by position nor by keyword; then the remaining
// keywords in the order given (not a string, a parameter already given by
// position, an unknown name).
void bind(const Signature& sig, PyObject* args, PyObject* kwargs, std::span<Ref> out);

// The arguments of one call, held for the length of the call: the keyword
// dictionary is a plain dict that host code can reach (gc.get_referrers) and
// empty while the call runs, so its values are not borrowed from it.
template <std::size_t N>
class Bound {
public:
    PyObject* operator[](std::size_t i) const noexcept { return refs_[i].get(); }
    std::span<Ref> refs() noexcept { return refs_; }

private:
    std::array<Ref, N> refs_;
};

template <std::size_t N>
Bound<N> bind(const char* name, const std::array<const char*, N>& params, PyObject* args, PyObject* kwargs) {
    Bound<N> out;
    bind(Signature{name, params}, args, kwargs, out.refs());
    return out;
}

}  // namespace pycore
