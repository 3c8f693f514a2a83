/*
 * Fourier transform of a fixed power-of-two size. The constructor tabulates the factors for every
 * pass, and transform reads them, conjugated for the inverse. Passes alternate between the
 * caller's two buffers, each holding at least that many values, and the result ends in `data`; the
 * scaling by 1/size is left to inverse.
 */
#include "odds/fourier.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace morvane::odds {

// A power of two is returned as it is: 8 gives 8, 5 gives 8, and 0 gives 1.
std::size_t power_of_two_above(std::size_t n) {
    std::size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

Fourier::Fourier(std::size_t size) : size_(size), twiddle_(size > 1 ? size - 1 : 0) {
    for (std::size_t groups = 1; groups < size; groups <<= 1) {
        for (std::size_t j = 0; j < groups; ++j) {
            const double angle = -std::numbers::pi * static_cast<double>(j) / static_cast<double>(groups);
            // The pass with `groups` factors starts at groups - 1: for size 8, offsets 0, 1 and 3
            // fill seven entries.
            twiddle_[groups - 1 + j] = Complex(std::cos(angle), std::sin(angle));
        }
    }
}

void Fourier::inverse(Complex* data, Complex* scratch) const {
    transform(data, scratch, true);
    const double scale = 1.0 / static_cast<double>(size_);
    for (std::size_t i = 0; i < size_; ++i) data[i] *= scale;
}

// Stockham's form of the decimation in frequency: pass after pass from `x`
// into `y` and back, the output in natural order.
void Fourier::transform(Complex* data, Complex* scratch, bool inverse) const {
    Complex* x = data;
    Complex* y = scratch;
    const double sign = inverse ? -1.0 : 1.0;
    for (std::size_t groups = size_ / 2, run = 1; groups >= 1; groups /= 2, run *= 2) {
        const Complex* w = &twiddle_[groups - 1];
        for (std::size_t j = 0; j < groups; ++j) {
            const Complex wj(w[j].real(), sign * w[j].imag());
            const Complex* a = x + j * run;
            const Complex* b = x + j * run + groups * run;
            Complex* sum = y + 2 * j * run;
            Complex* difference = sum + run;
            for (std::size_t k = 0; k < run; ++k) {
                const Complex u = a[k], v = b[k];
                sum[k] = u + v;
                difference[k] = times(u - v, wj);
            }
        }
        std::swap(x, y);
    }
    // An odd number of passes ends in the scratch buffer, as the three for size 8 do.
    if (x != data) std::copy(x, x + size_, data);
}

}  // namespace morvane::odds
