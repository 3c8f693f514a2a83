#include "odds/numeric/fourier.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace morvane::odds {

std::size_t power_of_two_above(std::size_t n) {
    std::size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

namespace {

// sin and cos of x in [0, pi/4] from their Taylor series, far past the last
// bit: the same few IEEE operations give the same bits on every platform,
// which the libraries' sin and cos (one ulp apart between Linux and Windows)
// do not, and the solver's figures must not depend on the platform.
double sine(double x) {
    const double x2 = x * x;
    double sum = 1.0;
    for (int k = 19; k >= 3; k -= 2) sum = 1.0 - sum * x2 / static_cast<double>(k * (k - 1));
    return x * sum;
}

double cosine(double x) {
    const double x2 = x * x;
    double sum = 1.0;
    for (int k = 20; k >= 2; k -= 2) sum = 1.0 - sum * x2 / static_cast<double>(k * (k - 1));
    return sum;
}

// e^(-2 pi i k / n): the angle is reduced to the first eighth of a turn in
// integers, so quarter turns are exact and nothing is lost to reduction.
Complex unit_root(std::size_t k, std::size_t n) {
    const std::size_t quarters = 4 * (k % n);
    const std::size_t quadrant = quarters / n;
    const std::size_t rest = quarters % n;  // the angle past the quadrant: pi/2 * rest / n
    const bool upper = 2 * rest > n;        // past an eighth: from the quadrant's far end
    const double x = std::numbers::pi / 2 * (static_cast<double>(upper ? n - rest : rest) / static_cast<double>(n));
    const double c = upper ? sine(x) : cosine(x);
    const double s = upper ? cosine(x) : sine(x);
    switch (quadrant) {
        case 0: return Complex(c, -s);
        case 1: return Complex(-s, -c);
        case 2: return Complex(-c, s);
        default: return Complex(s, c);
    }
}

}  // namespace

Fourier::Fourier(std::size_t size) : size_(size) {
    // One pass of 2 when the number of halvings is odd, then passes of 4.
    std::size_t run = 1;
    while (run < size) {
        const std::size_t radix = (size / run) % 4 == 0 ? 4 : 2;
        const std::size_t groups = size / (radix * run);
        passes_.push_back(Pass{radix, groups, run, twiddle_.size()});
        for (std::size_t j = 0; j < groups; ++j) {
            for (std::size_t q = 1; q < radix; ++q) twiddle_.push_back(unit_root(q * j, radix * groups));
        }
        run *= radix;
    }
}

void Fourier::inverse(Complex* data, Complex* scratch) const {
    transform(data, scratch, true);
    const double scale = 1.0 / static_cast<double>(size_);
    for (std::size_t i = 0; i < size_; ++i) data[i] *= scale;
}

// Stockham's form of the decimation in frequency: pass after pass from `x`
// into `y` and back, every pass reading and writing whole runs, the output
// in natural order.
void Fourier::transform(Complex* data, Complex* scratch, bool inverse) const {
    Complex* x = data;
    Complex* y = scratch;
    const double sign = inverse ? -1.0 : 1.0;
    // -i z forward, i z inverse: a quarter turn.
    auto quarter = [&](Complex z) { return Complex(sign * z.imag(), -sign * z.real()); };
    auto turn = [&](Complex w) { return Complex(w.real(), sign * w.imag()); };
    for (const Pass& pass : passes_) {
        const std::size_t run = pass.run, stride = pass.groups * run;
        const Complex* w = &twiddle_[pass.twiddles];
        for (std::size_t j = 0; j < pass.groups; ++j) {
            const Complex* in = x + j * run;
            Complex* out = y + pass.radix * j * run;
            if (pass.radix == 2) {
                const Complex w1 = turn(w[j]);
                for (std::size_t k = 0; k < run; ++k) {
                    const Complex a = in[k], b = in[k + stride];
                    out[k] = a + b;
                    out[k + run] = times(a - b, w1);
                }
                continue;
            }
            const Complex w1 = turn(w[3 * j]), w2 = turn(w[3 * j + 1]), w3 = turn(w[3 * j + 2]);
            for (std::size_t k = 0; k < run; ++k) {
                const Complex a = in[k], b = in[k + stride], c = in[k + 2 * stride], d = in[k + 3 * stride];
                const Complex t0 = a + c, t1 = a - c, t2 = b + d, t3 = quarter(b - d);
                out[k] = t0 + t2;
                out[k + run] = times(t1 + t3, w1);
                out[k + 2 * run] = times(t0 - t2, w2);
                out[k + 3 * run] = times(t1 - t3, w3);
            }
        }
        std::swap(x, y);
    }
    if (x != data) std::copy(x, x + size_, data);
}

}  // namespace morvane::odds
