// A spin of the simulated wheel: random.randint(0, 36) on whatever the
// module's `random` is bound to right now.
//
// When that is the standard module with its stock hidden generator, the
// generator's Mersenne Twister state is stepped in place exactly as
// randint(0, 36) steps it on CPython (randrange -> _randbelow_with_getrandbits:
// 6 bits from the top of each 32-bit output, retried while >= 37), so the
// pockets and the generator's final state are the interpreter's own. That
// reads the generator's private layout, so it is done only on the CPython
// versions whose layout was checked (kGeneratorLayoutFirst to
// kGeneratorLayoutLast), as judged when the module loads. Anything else
// bound there, or any other interpreter, is called as it is, once per spin.
#pragma once
#include "pycore/ref.hpp"

#include <cstdint>

namespace morvane::strategy {

class Pocket {
public:
    static Pocket number(std::int64_t value) noexcept { return Pocket(value, pycore::Ref()); }
    // What a rebound `random` gave back (owned).
    static Pocket of(pycore::Ref value);

    // `result in first_dozen` and `result in first_column`, with the
    // interpreter's membership test (equality, pocket by pocket) for
    // anything but an int.
    bool in_first_dozen() const;
    bool in_first_column() const;

private:
    Pocket(std::int64_t value, pycore::Ref object) noexcept : value_(value), object_(std::move(object)) {}
    std::int64_t value_;
    pycore::Ref object_;  // set when the pocket is not a plain int
};

Pocket draw_pocket();

// The CPython versions, as (major << 8) | minor, whose _random.Random
// instance layout (TwisterObject in spin.cpp) was checked: 3.11 to 3.13.
// A new version is added only once its layout has been checked
// (docs/development.md).
inline constexpr unsigned long kGeneratorLayoutFirst = 0x030B;
inline constexpr unsigned long kGeneratorLayoutLast = 0x030D;

// Whether the module was built for, and runs on, one of those versions with
// the GIL: only then is the generator stepped in place.
bool generator_layout_checked() noexcept;

// The cache that recognises the stock generator (module state); none when
// the running interpreter's generator layout was not checked.
class StockGenerator;
StockGenerator* make_stock_generator();

}  // namespace morvane::strategy
