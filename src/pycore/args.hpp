// Binding of (args, kwargs) to a fixed list of parameters, every parameter
// positional-or-keyword, with the interpreter's wording for refused calls.
//
// For the functions the host calls (Morvane's, the installer's): the host
// has always seen these functions' own TypeError texts and order of checks
// ("takes exactly 4 positional arguments (3 given)", "got multiple values
// for keyword argument"), which PyArg_ParseTupleAndKeywords words
// otherwise ("missing required argument ... (pos 3)"). Morvane_odds is no
// host's: it has keyword-only options with defaults and converted values
// ("n", "p"), which this binding does not offer, so it parses with
// PyArg_ParseTupleAndKeywords and keeps the interpreter's texts for that.
#pragma once
#include "pycore/ref.hpp"

#include <array>
#include <span>

namespace morvane::pycore {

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

}  // namespace morvane::pycore
