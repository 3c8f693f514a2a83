// Rounding a double to cents exactly as the interpreter's round(x, 2) does:
// the exact binary value of x is rounded to two decimals, an exact half going
// to the even last digit, and the result is the double nearest that decimal.
#pragma once
#include <cmath>
#include <optional>

namespace morvane {

// The fast path covers finite |x| < 1e13, where 100x stays far below 2^52;
// outside it (and for inf or nan) the caller uses the interpreter's round.
inline std::optional<double> round_cents_fast(double x) noexcept {
    if (!(std::fabs(x) < 1e13)) return std::nullopt;
    // Exact two-product: 100x == hi + lo with no rounding.
    const double hi = x * 100.0;
    const double lo = std::fma(x, 100.0, -hi);
    // Nearest integer to hi, ties to even; hi - n is exact here.
    double n = std::nearbyint(hi);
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

}  // namespace morvane
