#include "odds/solve/band_preconditioner.hpp"

#include "odds/numeric/small_matrix.hpp"
#include "odds/pace.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace morvane::odds {

namespace {

// The cells one period must hold.
std::size_t signal_range(const std::vector<BandPreconditioner::Signal>& signals) {
    std::int64_t low = std::numeric_limits<std::int64_t>::max(), high = std::numeric_limits<std::int64_t>::min();
    for (const auto& s : signals) {
        low = std::min(low, s.low);
        high = std::max(high, s.high);
    }
    return high > low ? static_cast<std::size_t>(high - low) : 1;
}

}  // namespace

double BandPreconditioner::budget(const BandChain& chain) {
    return std::max(static_cast<double>(kSmallestBudget), 16.0 * static_cast<double>(chain.cells));
}

std::uint64_t BandPreconditioner::bytes_at_most(const BandChain& chain) {
    std::vector<Signal> all;
    for (const Band& band : chain.bands) {
        if (band.back_base >= 0) all.push_back(Signal{band.low, band.high, 0});
    }
    if (all.empty()) return 0;
    // The table of matrices per frequency and those it is inverted from, the
    // work arrays (one period per pair of bands, the transform's own) and the
    // two measuring vectors.
    const auto period = static_cast<double>(power_of_two_above(signal_range(all)));
    const auto m = static_cast<double>(std::min(all.size(), kMostModelled));
    const double entries = std::min(budget(chain), (period / 2.0 + 1.0) * m * m);
    return static_cast<std::uint64_t>(entries * 24.0 + ((m + 1.0) / 2.0 + 3.0) * period * 16.0 +
                                      16.0 * static_cast<double>(chain.back_cells));
}

std::vector<BandPreconditioner::Signal> BandPreconditioner::choose(const BandChain& chain,
                                                                   const std::vector<double>& residual) {
    // Bands by the back-flow they take first, most first; those that take
    // none yet last (they take it later on).
    std::vector<std::pair<double, Signal>> bands;
    for (const Band& band : chain.bands) {
        if (band.back_base < 0) continue;
        const auto at = static_cast<std::size_t>(band.back_base);
        double mass = 0.0;
        for (std::size_t i = at; i < at + static_cast<std::size_t>(band.size()); ++i) mass += std::fabs(residual[i]);
        bands.emplace_back(mass, Signal{band.low, band.high, at});
    }
    std::stable_sort(bands.begin(), bands.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // As many as keep the matrices per frequency within the budget (odd
    // progressions send wins back to over a hundred bands); a band left out
    // is left to the iteration.
    std::vector<Signal> chosen;
    for (const auto& [mass, signal] : bands) {
        if (chosen.size() == kMostModelled) break;
        chosen.push_back(signal);
        const double m = static_cast<double>(chosen.size());
        if (static_cast<double>(power_of_two_above(signal_range(chosen)) / 2 + 1) * m * m > budget(chain)) {
            chosen.pop_back();
            break;
        }
    }
    return chosen;
}

BandPreconditioner::BandPreconditioner(const BandChain& chain, const Flow& flow, const std::vector<double>& residual,
                                 std::vector<double>& x)
    : back_cells_(chain.back_cells), signals_(choose(chain, residual)), fourier_(power_of_two_above(signal_range(signals_))) {
    first_ = std::numeric_limits<std::int64_t>::max();
    for (const Signal& s : signals_) first_ = std::min(first_, s.low);
    m_ = signals_.size();
    const std::size_t size = fourier_.size();
    const std::size_t pairs = (m_ + 1) / 2;
    const std::size_t half = size / 2 + 1;
    if (m_ == 0) return;  // no back-flow: nothing to precondition
    own_ = workspace();
    // I - K^(k) per frequency, m x m: column j from the back-flow of one
    // visit to the middle cell of band j, as a function of the distance
    // from it (wrapped round the period).
    std::vector<Complex> matrices(half * m_ * m_);
    for (std::size_t k = 0; k < half; ++k) {
        for (std::size_t i = 0; i < m_; ++i) matrices[(k * m_ + i) * m_ + i] = 1.0;
    }
    std::vector<double> unit(chain.back_cells, 0.0), column(chain.back_cells);
    Tally tally;
    for (std::size_t j = 0; j < m_; ++j) {
        Pace::at(Stage::Prepare, static_cast<double>(j) / static_cast<double>(m_));
        const Signal& source = signals_[j];
        const std::int64_t middle = source.low + (source.high - source.low) / 2;
        unit[source.at + static_cast<std::size_t>(middle - source.low)] = 1.0;
        flow.sweep(unit.data(), false, x.data());
        flow.gather(x.data(), column.data());
        unit[source.at + static_cast<std::size_t>(middle - source.low)] = 0.0;
        // The responses, moved so that the source sits at position 0.
        std::fill(own_.work.begin(), own_.work.end(), Complex(0.0, 0.0));
        const auto period = static_cast<std::int64_t>(size);
        for (std::size_t i = 0; i < m_; ++i) {
            const Signal& s = signals_[i];
            Complex* pair = own_.work.data() + (i / 2) * size;
            std::int64_t position = ((s.low - middle) % period + period) % period;
            for (std::int64_t c = s.low; c < s.high; ++c) {
                const double r = column[s.at + static_cast<std::size_t>(c - s.low)];
                Complex& slot = pair[position];
                slot = i % 2 == 0 ? Complex(slot.real() + r, slot.imag()) : Complex(slot.real(), slot.imag() + r);
                if (++position == period) position = 0;
            }
        }
        for (std::size_t p = 0; p < pairs; ++p) fourier_.forward(own_.work.data() + p * size, own_.scratch.data());
        tally(static_cast<std::int64_t>(pairs * size * 8));
        for (std::size_t k = 0; k < half; ++k) {
            tally(static_cast<std::int64_t>(m_));
            const std::size_t minus_k = (size - k) % size;
            for (std::size_t i = 0; i < m_; ++i) {
                const Complex zk = own_.work[(i / 2) * size + k], zm = std::conj(own_.work[(i / 2) * size + minus_k]);
                const Complex d = zk - zm;
                const Complex spectrum = i % 2 == 0 ? 0.5 * (zk + zm) : Complex(0.5 * d.imag(), -0.5 * d.real());
                matrices[(k * m_ + i) * m_ + j] -= spectrum;
            }
        }
    }
    // Inverted per frequency; where a matrix is singular the frequency is
    // left as it is (the iteration then has it all to do). Single precision
    // is plenty for a preconditioner and halves the table.
    inverse_.resize(half * m_ * m_);
    std::vector<Complex> scratch(m_ * m_);
    for (std::size_t k = 0; k < half; ++k) {
        tally(static_cast<std::int64_t>(m_ * m_ * m_));
        invert_or_identity(&matrices[k * m_ * m_], m_, scratch);
    }
    for (std::size_t e = 0; e < inverse_.size(); ++e) {
        inverse_[e] = std::complex<float>(static_cast<float>(matrices[e].real()), static_cast<float>(matrices[e].imag()));
    }
}

BandPreconditioner::Workspace BandPreconditioner::workspace() const {
    const std::size_t pairs = (m_ + 1) / 2;
    Workspace w;
    if (m_ == 0) return w;
    w.work.resize(pairs * fourier_.size());
    w.scratch.resize(fourier_.size());
    w.spectrum.resize(4 * pairs);
    return w;
}

void BandPreconditioner::pack(const double* in, Complex* pairs, std::size_t count) const {
    const std::size_t size = fourier_.size();
    std::fill(pairs, pairs + count, Complex(0.0, 0.0));
    for (std::size_t j = 0; j < m_; ++j) {
        const Signal& s = signals_[j];
        Complex* p = pairs + (j / 2) * size + static_cast<std::size_t>(s.low - first_);
        const double* v = in + s.at;
        for (std::int64_t c = 0; c < s.high - s.low; ++c) {
            p[c] = j % 2 == 0 ? Complex(v[c], p[c].imag()) : Complex(p[c].real(), v[c]);
        }
    }
}

void BandPreconditioner::unpack(const Complex* pairs, double* out) const {
    const std::size_t size = fourier_.size();
    for (std::size_t j = 0; j < m_; ++j) {
        const Signal& s = signals_[j];
        const Complex* p = pairs + (j / 2) * size + static_cast<std::size_t>(s.low - first_);
        double* v = out + s.at;
        for (std::int64_t c = 0; c < s.high - s.low; ++c) v[c] = j % 2 == 0 ? p[c].real() : p[c].imag();
    }
}

void BandPreconditioner::apply(const double* in, double* out, Workspace& work) const {
    // Bands left out of the model (and everything, without one) as they are.
    std::copy(in, in + back_cells_, out);
    if (inverse_.empty()) return;
    const std::size_t size = fourier_.size();
    const std::size_t pairs = (m_ + 1) / 2;
    Complex* w = work.work.data();
    pack(in, w, work.work.size());
    for (std::size_t p = 0; p < pairs; ++p) fourier_.forward(w + p * size, work.scratch.data());
    Complex* y = work.spectrum.data();
    Complex* z = y + 2 * pairs;
    Pace::step(static_cast<std::int64_t>(pairs * size * 16));  // the transforms
    const std::size_t m = m_;
    mix_paired_spectra(
        w, size, m,
        [&](std::size_t k, std::size_t i, std::size_t j) {
            const std::complex<float> a = inverse_[(k * m + i) * m + j];
            return Complex(a.real(), a.imag());
        },
        y, z);
    for (std::size_t p = 0; p < pairs; ++p) fourier_.inverse(w + p * size, work.scratch.data());
    unpack(w, out);
}

}  // namespace morvane::odds
