// A spin of the simulated wheel: random.randint(0, 36) on whatever the
// module's `random` is bound to right now.
//
// When that is the standard module with its stock hidden generator, the
// generator's Mersenne Twister state is stepped in place exactly as
// randint(0, 36) steps it on CPython (randrange -> _randbelow_with_getrandbits:
// 6 bits from the top of each 32-bit output, retried while >= 37), so the
// pockets and the generator's final state are the interpreter's own. That
// reads the generator's private layout, so it is done only on the CPython
// versions whose layout is known (3.11 to 3.13), as checked when the module
// loads. Anything else bound there, or any other interpreter, is called as
// it is, once per spin.
#pragma once
#include "pycore/ref.hpp"

#include <cstdint>

namespace morvane {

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

// The cache that recognises the stock generator (module state); none when
// the running interpreter's generator layout is not known.
class StockGenerator;
StockGenerator* make_stock_generator();

}  // namespace morvane
