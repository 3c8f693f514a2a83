// Small dense complex matrices: the per-frequency systems of the
// preconditioners, a few rows each, and their product with the spectra.
#pragma once
#include "odds/numeric/fourier.hpp"
#include "odds/pace.hpp"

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

// `a` inverted in place, or made the identity where it is singular (a
// frequency a preconditioner then leaves to the iteration).
inline void invert_or_identity(Complex* a, std::size_t m, std::vector<Complex>& scratch) {
    if (invert(a, m, scratch)) return;
    for (std::size_t e = 0; e < m * m; ++e) a[e] = Complex(e / m == e % m ? 1.0 : 0.0, 0.0);
}

// The product per frequency that both preconditioners apply, on real
// signals transformed two at a time: signal 2p as the real part and 2p + 1
// as the imaginary part of transform p (`pairs`, each `size` long). At each
// frequency k of the half spectrum the m signals' spectra are split out of
// the pairs, multiplied by the m x m matrix of k (`entry(k, i, j)`), and put
// back at k and -k: the results are real signals too, their spectra
// Hermitian. `y` and `z` hold m + 1 values each.
template <class Entry>
void mix_paired_spectra(Complex* pairs, std::size_t size, std::size_t m, Entry&& entry, Complex* y, Complex* z) {
    const std::size_t count = (m + 1) / 2;
    Tally tally;
    for (std::size_t k = 0; k <= size / 2; ++k) {
        tally(static_cast<std::int64_t>(m * m));
        const std::size_t minus_k = (size - k) % size;
        // Pair p is A + iB: A(k) = (Z(k) + conj Z(-k)) / 2, B(k) = (Z(k) - conj Z(-k)) / 2i.
        for (std::size_t p = 0; p < count; ++p) {
            const Complex zk = pairs[p * size + k], zm = std::conj(pairs[p * size + minus_k]);
            const Complex d = zk - zm;
            y[2 * p] = 0.5 * (zk + zm);
            y[2 * p + 1] = Complex(0.5 * d.imag(), -0.5 * d.real());
        }
        for (std::size_t i = 0; i < m; ++i) {
            Complex sum(0.0, 0.0);
            for (std::size_t j = 0; j < m; ++j) sum += times(entry(k, i, j), y[j]);
            z[i] = sum;
        }
        for (std::size_t p = 0; p < count; ++p) {
            const Complex re = z[2 * p];
            const Complex im = 2 * p + 1 < m ? z[2 * p + 1] : Complex(0.0, 0.0);
            pairs[p * size + k] = re + Complex(-im.imag(), im.real());
            pairs[p * size + minus_k] = std::conj(re) + Complex(im.imag(), im.real());
        }
    }
}

}  // namespace morvane::odds
