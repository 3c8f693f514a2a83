// Small dense complex matrices: the per-frequency systems of the
// preconditioners, a few rows each.
#pragma once
#include "odds/fourier.hpp"

#include <algorithm>
#include <vector>

namespace morvane::odds {

// Inverts the m x m matrix `a` (row major) in place by Gauss-Jordan with
// partial pivoting, `inv` (m x m) as scratch; false when it is singular (a
// is then undefined).
inline bool invert(Complex* a, std::size_t m, std::vector<Complex>& inv) {
    std::fill(inv.begin(), inv.end(), Complex(0.0, 0.0));
    for (std::size_t i = 0; i < m; ++i) inv[i * m + i] = 1.0;
    for (std::size_t col = 0; col < m; ++col) {
        // Squared moduli: std::abs is a hypot call.
        std::size_t pivot = col;
        for (std::size_t r = col + 1; r < m; ++r) {
            if (std::norm(a[r * m + col]) > std::norm(a[pivot * m + col])) pivot = r;
        }
        if (std::norm(a[pivot * m + col]) < 1e-24) return false;
        for (std::size_t c = 0; c < m; ++c) {
            std::swap(a[col * m + c], a[pivot * m + c]);
            std::swap(inv[col * m + c], inv[pivot * m + c]);
        }
        const Complex d = a[col * m + col];
        const Complex scale = std::conj(d) / std::norm(d);
        for (std::size_t c = 0; c < m; ++c) {
            a[col * m + c] = times(a[col * m + c], scale);
            inv[col * m + c] = times(inv[col * m + c], scale);
        }
        for (std::size_t r = 0; r < m; ++r) {
            if (r == col) continue;
            const Complex f = a[r * m + col];
            if (f == Complex(0.0, 0.0)) continue;
            for (std::size_t c = 0; c < m; ++c) {
                a[r * m + c] -= times(f, a[col * m + c]);
                inv[r * m + c] -= times(f, inv[col * m + c]);
            }
        }
    }
    std::copy(inv.begin(), inv.end(), a);
    return true;
}

}  // namespace morvane::odds
