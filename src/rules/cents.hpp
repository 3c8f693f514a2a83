// Rounding a double to cents exactly as the interpreter's round(x, 2) does:
// the exact binary value of x is rounded to two decimals, an exact half going
// to the even last digit, and the result is the double nearest that decimal.
#pragma once
#include <cmath>
#include <optional>

namespace morvane::rules {

// The fast path covers finite |x| < 1e13, where 100x stays far below 2^52;
// outside it (and for inf or nan) the caller uses the interpreter's round.
inline std::optional<double> round_cents_fast(double x) noexcept {
    if (!(std::fabs(x) < 1e13)) return std::nullopt;
    constexpr double two52 = 4503599627370496.0;
    // A whole number of quarters is its own two-decimal value (amounts made
    // of halves and whole units mostly are): 4x is exact, and an integer
    // below 2^52 survives adding and removing 2^52 unchanged.
    const double quarters = std::fabs(x) * 4.0;
    if (quarters + two52 - two52 == quarters) return x;
    // Exact two-product (Dekker): 100x == hi + lo with no rounding. 100 needs
    // no splitting, so x's two halves times 100 are exact products.
    const double hi = x * 100.0;
    const double split = 134217729.0 * x;  // 2^27 + 1
    const double x_high = split - (split - x);
    const double x_low = x - x_high;
    const double lo = (x_high * 100.0 - hi) + x_low * 100.0;
    // Nearest integer to hi, ties to even (the default rounding of adding
    // and removing 2^52, as |hi| < 2^50); the sign keeps a zero's sign.
    double n = std::copysign(std::fabs(hi) + two52 - two52, hi);
    const double frac = hi - n;
    // |lo| is at most half an ulp of hi, so it can only decide a tie of hi itself.
    if (frac == 0.5 && lo > 0.0) {
        n += 1.0;
    } else if (frac == -0.5 && lo < 0.0) {
        n -= 1.0;
    }
    // n is an exact integer below 2^53, so the division is the correctly
    // rounded value of the decimal n/100.
    return n / 100.0;
}

}  // namespace morvane::rules
