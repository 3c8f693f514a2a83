// A session that can never end, and how it is refused: the one rule the
// simulator, the exact solver and the command line share. At a fixed
// balance a session reaches every step in turn, so when no step from 0 to
// kSteps - 1 changes that balance and none stops the session, it plays on
// for ever. The simulator judges a balance only after kPatience rounds in a
// row that left it exactly as it was (see Stall), so a session that ends is
// played exactly as before. Why kSteps steps are enough and which amounts
// are judged: docs/host-modules.md, 'Offline evaluation'.
#pragma once
#include "rules/settlement.hpp"

#include <cstdint>
#include <utility>

namespace morvane::rules::endless {

inline constexpr std::int64_t kSteps = 1000;
inline constexpr std::int64_t kPatience = 1000;

// The balance, or the sign that it is not a native int or float.
struct Snapshot {
    enum class Kind : unsigned char { Other, Int, Float } kind = Kind::Other;
    std::int64_t i = 0;
    double d = 0.0;

    static Snapshot of(const Amount& a) noexcept {
        if (a.is_int()) return {Kind::Int, a.int_value(), 0.0};
        if (a.is_float()) return {Kind::Float, 0, a.float_value()};
        return {};
    }
    // Both native and equal as the interpreter compares them (an int and a
    // float exactly, 0.0 and -0.0 alike): a balance whose type changed from
    // int to float with its value stays where it was.
    bool same(const Snapshot& o) const noexcept {
        if (kind == Kind::Other || o.kind == Kind::Other) return false;
        if (kind == o.kind) return kind == Kind::Int ? i == o.i : d == o.d;
        const Snapshot& in = kind == Kind::Int ? *this : o;
        const double f = kind == Kind::Int ? o.d : d;
        // Within +-2^63 the double converts exactly when it is a whole number.
        constexpr double kRange = 9223372036854775808.0;
        if (!(f >= -kRange && f < kRange)) return false;
        const auto whole = static_cast<std::int64_t>(f);
        return static_cast<double>(whole) == f && whole == in.i;
    }
};

// Whether a round at `step`, with the multipliers `dozen` and `column`,
// can change the balance of `books` or stops the session there.
bool moves(const Cents& cents, const Books& books, const Amount& base_unit, std::int64_t step, const Amount& dozen,
           const Amount& column);

// The interpreter's own int (of any size) or float: its arithmetic runs no
// host code.
bool plain(const Amount& amount);

// Whether a session at the balance of `books` never ends: no step from 0
// to kSteps - 1 moves it. `multipliers(step)` gives the step's pair (dozen,
// column), asked once per step in increasing order until a step moves it.
// Only a balance held natively and plain amounts are judged.
template <class Multipliers>
bool never_ends(const Cents& cents, const Books& books, const Amount& base_unit, Multipliers&& multipliers) {
    if (Snapshot::of(books.balance).kind == Snapshot::Kind::Other || !plain(base_unit)) return false;
    for (std::int64_t step = 0; step < kSteps; ++step) {
        const std::pair<Amount, Amount> m = multipliers(step);
        if (!plain(m.first) || !plain(m.second)) return false;
        if (moves(cents, books, base_unit, step, m.first, m.second)) return false;
    }
    return true;
}

// Counts the rounds in a row that leave a session's balance exactly as it
// was; after kPatience of them the balance is to be judged (never_ends),
// once, and again only after it has moved.
class Stall {
public:
    void before(const Amount& balance) noexcept { before_ = Snapshot::of(balance); }
    // After the round: true when the balance is to be judged now.
    bool after(const Amount& balance) noexcept {
        if (!before_.same(Snapshot::of(balance))) {
            rounds_ = 0;
            judged_ = false;
            return false;
        }
        if (judged_ || ++rounds_ < kPatience) return false;
        judged_ = true;
        return true;
    }

private:
    Snapshot before_;
    std::int64_t rounds_ = 0;
    bool judged_ = false;
};

// Raises `type` (ValueError, or the solver's PlanNeverEnds) naming the plan
// as the caller gave it, and the balance that never moves.
[[noreturn]] void refuse(PyObject* type, PyObject* base_unit, PyObject* initial_balance, PyObject* goal,
                         PyObject* max_loss, const Amount& balance);

}  // namespace morvane::rules::endless
