/*
 * Builds an approximate inverse of I - K frequency by frequency and applies it to interleaved
 * vectors. The constructor turns one measured response per band into a column of a small matrix
 * for each frequency, then replaces the matrices by their inverses; apply transforms the input,
 * multiplies by them and transforms back. If no inverse was stored, apply is a plain copy. The
 * work buffers belong to the object and even const calls write them, so two calls on one object
 * must not run at the same time.
 */
#include "odds/ladder/ladder_preconditioner.hpp"

#include "odds/numeric/small_matrix.hpp"
#include "odds/pace.hpp"

#include <algorithm>

namespace morvane::odds {

namespace {

constexpr std::int32_t kMostSlots = 8;  // bands modelled together; with more, no preconditioning

}  // namespace

LadderPreconditioner::LadderPreconditioner(std::int32_t slots, std::int64_t cells, const Respond& respond)
    : slots_(static_cast<std::size_t>(slots)), cells_(cells),
      fourier_(power_of_two_above(static_cast<std::size_t>(std::max<std::int64_t>(cells, 1)))) {
    // Returning here leaves inverse_ empty, which is the sign apply goes by to copy its input
    // through.
    if (slots == 0 || slots > kMostSlots || cells < 2) return;
    const std::size_t size = fourier_.size(), m = slots_;
    const auto period = static_cast<std::int64_t>(size);
    spectra_.resize(m * size);
    scratch_.resize(size);
    mixed_.resize(m + 1);
    solved_.resize(m + 1);
    // I - K^(k): column j from the response to a unit in the middle cell of
    // band j, as a function of the distance from it (wrapped round the period).
    std::vector<Complex> matrices(size * m * m);
    for (std::size_t k = 0; k < size; ++k) {
        for (std::size_t i = 0; i < m; ++i) matrices[(k * m + i) * m + i] = 1.0;
    }
    std::vector<double> response(m * static_cast<std::size_t>(cells));
    const std::int64_t middle = cells / 2;
    for (std::size_t j = 0; j < m; ++j) {
        Pace::at(Stage::Prepare, static_cast<double>(j) / static_cast<double>(m));
        respond(static_cast<std::int32_t>(j), middle, response);
        for (std::size_t i = 0; i < m; ++i) {
            // The buffer apply uses later is borrowed to hold the transforms; apply clears it
            // before each use.
            Complex* signal = spectra_.data() + i * size;
            std::fill_n(signal, size, Complex(0.0, 0.0));
            for (std::int64_t c = 0; c < cells; ++c) {
                // C++ keeps the sign of the dividend in %, hence the added period. With 5 cells,
                // middle 2 and period 8, cell 0 is at distance -2 and lands at 6, while cell 4
                // lands at 2.
                signal[static_cast<std::size_t>(((c - middle) % period + period) % period)] +=
                    response[i * static_cast<std::size_t>(cells) + static_cast<std::size_t>(c)];
            }
            fourier_.forward(signal, scratch_.data());
            for (std::size_t k = 0; k < size; ++k) matrices[(k * m + i) * m + j] -= signal[k];
        }
    }
    std::vector<Complex> work(m * m);
    Tally tally;
    for (std::size_t k = 0; k < size; ++k) {
        tally(static_cast<std::int64_t>(m * m * m));
        invert_or_identity(&matrices[k * m * m], m, work);
    }
    inverse_ = std::move(matrices);
}

void LadderPreconditioner::apply(const double* in, double* out, int lanes) const {
    const std::size_t total = slots_ * static_cast<std::size_t>(cells_) * static_cast<std::size_t>(lanes);
    if (inverse_.empty()) {
        std::copy_n(in, total, out);
        return;
    }
    const std::size_t size = fourier_.size(), m = slots_;
    const auto n = static_cast<std::size_t>(cells_);
    const auto stride = static_cast<std::size_t>(lanes);
    // Two real signals per transform, bands 2p and 2p + 1 as the real and
    // imaginary parts of pair p; half the spectrum then holds everything.
    const std::size_t pairs = (m + 1) / 2;
    for (int lane = 0; lane < lanes; ++lane) {
        Pace::step(static_cast<std::int64_t>(pairs * size * 32));  // the transforms there and back
        const double* from = in + lane;
        for (std::size_t p = 0; p < pairs; ++p) {
            Complex* signal = spectra_.data() + p * size;
            // The cells past n must be zero, or values of the previous lane would leak into this
            // transform.
            std::fill_n(signal, size, Complex(0.0, 0.0));
            const double* re = from + (2 * p) * n * stride;
            // An odd count leaves the last band without a partner: with m = 3 there are 2 pairs,
            // and pair 1 carries band 2 with zeros as its imaginary part.
            const double* im = 2 * p + 1 < m ? from + (2 * p + 1) * n * stride : nullptr;
            for (std::size_t c = 0; c < n; ++c) signal[c] = Complex(re[c * stride], im ? im[c * stride] : 0.0);
            fourier_.forward(signal, scratch_.data());
        }
        mix_paired_spectra(
            spectra_.data(), size, m, [&](std::size_t k, std::size_t i, std::size_t j) { return inverse_[(k * m + i) * m + j]; },
            mixed_.data(), solved_.data());
        double* to = out + lane;
        for (std::size_t p = 0; p < pairs; ++p) {
            Complex* signal = spectra_.data() + p * size;
            fourier_.inverse(signal, scratch_.data());
            double* re = to + (2 * p) * n * stride;
            // Only the first n cells are read back; the rest of the period is padding.
            for (std::size_t c = 0; c < n; ++c) re[c * stride] = signal[c].real();
            if (2 * p + 1 < m) {
                double* im = to + (2 * p + 1) * n * stride;
                for (std::size_t c = 0; c < n; ++c) im[c * stride] = signal[c].imag();
            }
        }
    }
}

}  // namespace morvane::odds
