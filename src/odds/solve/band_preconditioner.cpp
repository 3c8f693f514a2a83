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
    const std::vector<Signal> all = signals_of(chain);
    if (all.empty()) return 0;
    // The table of matrices per frequency and those it is inverted from, the
    // work arrays (one period per pair of signals, the transform's own) and
    // the two measuring vectors.
    const auto period = static_cast<double>(power_of_two_above(signal_range(all)));
    const auto m = static_cast<double>(std::min(all.size(), kMostModelled));
    const double entries = std::min(budget(chain), (period / 2.0 + 1.0) * m * m);
    return static_cast<std::uint64_t>(entries * 24.0 + ((m + 1.0) / 2.0 + 3.0) * period * 16.0 +
                                      16.0 * static_cast<double>(chain.back_cells));
}

double BandPreconditioner::Signal::holding(std::int64_t c) const {
    std::size_t n = 0;
    for (const Member& m : members) n += c >= m.low && c < m.high ? 1 : 0;
    return static_cast<double>(n);
}

namespace {

// Bands of one repeating level: the same class and rules (every move the
// same and moving the balance, the same cells playable), at consecutive
// steps. Past a cap the step counts only towards the stakes, so such bands
// differ in where a session comes back below the cap, not in what a round
// does.
bool same_level(const Band& a, const Band& b) {
    if (a.straight_wins != b.straight_wins || b.step != a.step + 1 || a.playable_from != b.playable_from ||
        a.moves.size() != b.moves.size()) {
        return false;
    }
    bool moves = false;
    for (std::size_t k = 0; k < a.moves.size(); ++k) {
        const BandMove &x = a.moves[k], &y = b.moves[k];
        if (x.weight != y.weight || x.offset != y.offset || x.in_low != y.in_low || x.in_high != y.in_high ||
            x.reached_from != y.reached_from || x.above != y.above) {
            return false;
        }
        moves = moves || x.offset != 0;
    }
    return moves;
}

}  // namespace

std::vector<BandPreconditioner::Signal> BandPreconditioner::signals_of(const BandChain& chain) {
    std::vector<Signal> signals;
    std::int32_t previous[4] = {-1, -1, -1, -1};  // by class: the last band that takes back-flow
    std::size_t signal_of[4] = {0, 0, 0, 0};      // and its signal
    for (std::size_t b = 0; b < chain.bands.size(); ++b) {
        const Band& band = chain.bands[b];
        if (band.back_base < 0) continue;
        const Member member{band.low, band.high, static_cast<std::size_t>(band.back_base)};
        const std::size_t cls = std::min<std::size_t>(band.straight_wins, 3);
        const std::int32_t last = previous[cls];
        if (last >= 0 && same_level(chain.bands[static_cast<std::size_t>(last)], band)) {
            Signal& level = signals[signal_of[cls]];
            level.low = std::min(level.low, band.low);
            level.high = std::max(level.high, band.high);
            level.members.push_back(member);
        } else {
            signal_of[cls] = signals.size();
            signals.push_back(Signal{band.low, band.high, {member}, {}});
        }
        previous[cls] = static_cast<std::int32_t>(b);
    }
    return signals;
}

std::vector<BandPreconditioner::Signal> BandPreconditioner::choose(const BandChain& chain,
                                                                   const std::vector<double>& residual) {
    std::vector<std::pair<double, Signal>> signals;
    for (Signal& signal : signals_of(chain)) {
        double mass = 0.0;
        for (const Member& m : signal.members) {
            for (std::size_t i = m.at; i < m.at + static_cast<std::size_t>(m.high - m.low); ++i) mass += std::fabs(residual[i]);
        }
        signals.emplace_back(mass, std::move(signal));
    }
    // By the back-flow they take first, most first; those that take none
    // yet last (they take it later on).
    std::stable_sort(signals.begin(), signals.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // As many as keep the matrices per frequency within the budget (odd
    // progressions send wins back to over a hundred bands); a band left out
    // is left to the iteration.
    std::vector<Signal> chosen;
    for (auto& [mass, signal] : signals) {
        if (chosen.size() == kMostModelled) break;
        chosen.push_back(std::move(signal));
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
    std::vector<bool> modelled(chain.back_cells + 1, false);  // by the index of a band's first back-flow cell
    for (const Signal& s : signals_) {
        for (const Member& member : s.members) modelled[member.at] = true;
    }
    for (const Band& band : chain.bands) {
        const auto at = static_cast<std::size_t>(band.back_base);
        if (band.back_base >= 0 && band.size() > 0 && !modelled[at]) {
            left_out_.emplace_back(at, at + static_cast<std::size_t>(band.size()));
        }
    }
    for (Signal& s : signals_) {
        if (s.members.size() == 1) continue;
        s.sum_at = level_cells_;
        level_cells_ += static_cast<std::size_t>(s.high - s.low);
        s.share.resize(static_cast<std::size_t>(s.high - s.low));
        for (std::int64_t c = s.low; c < s.high; ++c) {
            const double holding = s.holding(c);
            s.share[static_cast<std::size_t>(c - s.low)] = holding > 0.0 ? 1.0 / holding : 0.0;
        }
    }
    const std::size_t size = fourier_.size();
    const std::size_t pairs = (m_ + 1) / 2;
    const std::size_t half = size / 2 + 1;
    if (m_ == 0) return;  // no back-flow: nothing to precondition
    own_ = workspace();
    // I - K^(k) per frequency, m x m: column j from the back-flow of one
    // visit to the middle cell of signal j, as a function of the distance
    // from it (wrapped round the period).
    std::vector<Complex> matrices(half * m_ * m_);
    for (std::size_t k = 0; k < half; ++k) {
        for (std::size_t i = 0; i < m_; ++i) matrices[(k * m_ + i) * m_ + i] = 1.0;
    }
    std::vector<double> unit(chain.back_cells, 0.0), column(chain.back_cells);
    Tally tally;
    for (std::size_t j = 0; j < m_; ++j) {
        Pace::at(Stage::Prepare, static_cast<double>(j) / static_cast<double>(m_));
        // One visit to the middle cell of the signal, shared among the
        // members that hold it.
        const Signal& source = signals_[j];
        std::int64_t middle = source.low + (source.high - source.low) / 2;
        if (source.holding(middle) == 0.0) {
            const Member& first = source.members.front();
            middle = first.low + (first.high - first.low) / 2;
        }
        auto visit = [&](double share) {
            for (const Member& m : source.members) {
                if (middle >= m.low && middle < m.high) unit[m.at + static_cast<std::size_t>(middle - m.low)] = share;
            }
        };
        visit(1.0 / source.holding(middle));
        flow.sweep(unit.data(), false, x.data());
        flow.gather(x.data(), column.data());
        visit(0.0);
        // The responses, moved so that the source sits at position 0.
        std::fill(own_.work.begin(), own_.work.end(), Complex(0.0, 0.0));
        const auto period = static_cast<std::int64_t>(size);
        for (std::size_t i = 0; i < m_; ++i) {
            Complex* pair = own_.work.data() + (i / 2) * size;
            for (const Member& s : signals_[i].members) {
                std::int64_t position = ((s.low - middle) % period + period) % period;
                for (std::int64_t c = s.low; c < s.high; ++c) {
                    const double r = column[s.at + static_cast<std::size_t>(c - s.low)];
                    Complex& slot = pair[position];
                    slot = i % 2 == 0 ? Complex(slot.real() + r, slot.imag()) : Complex(slot.real(), slot.imag() + r);
                    if (++position == period) position = 0;
                }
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
    w.level.resize(level_cells_);
    return w;
}

void BandPreconditioner::pack(const double* in, Complex* pairs, std::size_t count, Workspace& work) const {
    std::fill(pairs, pairs + count, Complex(0.0, 0.0));
    // A complex number is held as its real part, then its imaginary part.
    double* parts = reinterpret_cast<double*>(pairs);
    for (std::size_t j = 0; j < m_; ++j) {
        const Signal& signal = signals_[j];
        for (const Member& s : signal.members) {
            double* p = parts + part(j, s.low);
            const double* v = in + s.at;
            for (std::int64_t c = 0; c < s.high - s.low; ++c) p[2 * c] += v[c];
        }
        if (signal.members.size() == 1) continue;
        // The transforms overwrite the pairs: the level's sum is kept.
        const double* p = parts + part(j, signal.low);
        double* sum = work.level.data() + signal.sum_at;
        for (std::int64_t c = 0; c < signal.high - signal.low; ++c) sum[c] = p[2 * c];
    }
}

void BandPreconditioner::unpack(const Complex* pairs, const double* in, double* out, const Workspace& work) const {
    const double* parts = reinterpret_cast<const double*>(pairs);
    for (std::size_t j = 0; j < m_; ++j) {
        const Signal& signal = signals_[j];
        const double* answer = parts + part(j, signal.low);  // cell c at answer[2 (c - signal.low)]
        if (signal.members.size() == 1) {
            const Member& s = signal.members.front();
            double* v = out + s.at;
            for (std::int64_t c = 0; c < s.high - s.low; ++c) v[c] = answer[2 * c];
            continue;
        }
        // A level's members: each keeps what came in, and the change the
        // model makes to their sum is shared among those that hold the cell.
        const double* sum = work.level.data() + signal.sum_at;
        const double* share = signal.share.data();
        for (const Member& s : signal.members) {
            const std::int64_t from = s.low - signal.low;
            const double* a = answer + 2 * from;
            const double *v = in + s.at, *total = sum + from, *shared = share + from;
            double* o = out + s.at;
            for (std::int64_t c = 0; c < s.high - s.low; ++c) o[c] = v[c] + (a[2 * c] - total[c]) * shared[c];
        }
    }
}

void BandPreconditioner::apply(const double* in, double* out, Workspace& work) const {
    // Without a model, everything as it is; with one, the bands it leaves out.
    if (inverse_.empty()) {
        std::copy(in, in + back_cells_, out);
        return;
    }
    for (const auto& [from, to] : left_out_) std::copy(in + from, in + to, out + from);
    const std::size_t size = fourier_.size();
    const std::size_t pairs = (m_ + 1) / 2;
    Complex* w = work.work.data();
    pack(in, w, work.work.size(), work);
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
    unpack(w, in, out, work);
}

}  // namespace morvane::odds
