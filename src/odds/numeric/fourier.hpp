// The discrete Fourier transform of a power-of-two length (passes of radix
// 4 and 2, self-sorting: every pass reads and writes whole runs, no bit
// reversal),
// for the convolutions of the exact-odds preconditioner.
#pragma once
#include <complex>
#include <cstddef>
#include <vector>

namespace morvane::odds {

using Complex = std::complex<double>;

// a x b written out: std::complex's operator* guards against infinities at
// the cost of a library call per product.
inline Complex times(Complex a, Complex b) {
    return Complex(a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real());
}

class Fourier {
public:
    // `size` a power of two.
    explicit Fourier(std::size_t size);

    std::size_t size() const { return size_; }
    // X[k] = sum over n of x[n] e^(-2 pi i k n / size); `scratch` holds size values.
    void forward(Complex* data, Complex* scratch) const { transform(data, scratch, false); }
    // x[n] = sum over k of X[k] e^(2 pi i k n / size) / size
    void inverse(Complex* data, Complex* scratch) const;

private:
    void transform(Complex* data, Complex* scratch, bool inverse) const;

    // A pass combines `radix` values `groups * run` apart, in `groups`
    // groups of runs of `run`; its twiddles start at `twiddles`.
    struct Pass {
        std::size_t radix, groups, run, twiddles;
    };

    std::size_t size_;
    std::vector<Pass> passes_;
    std::vector<Complex> twiddle_;
};

// The smallest power of two at or above n (n >= 1).
std::size_t power_of_two_above(std::size_t n);

}  // namespace morvane::odds
