#include "odds/solve/state_solve.hpp"

#include "odds/numeric/bicgstab.hpp"
#include "odds/numeric/vectors.hpp"
#include "odds/pace.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

namespace morvane::odds {

namespace {

constexpr double kPocketShare = 1.0 / 37.0;

// Edges into each state (its predecessors), with the pockets that lead there.
struct InEdges {
    std::vector<std::int32_t> begin, from;
    std::vector<std::uint8_t> pockets;

    std::int64_t count(std::size_t j) const { return begin[j + 1] - begin[j]; }

    // sum over predecessors i of pockets x x[i], over 37
    double gather(std::size_t j, const std::vector<double>& x) const {
        double sum = 0.0;
        for (auto e = static_cast<std::size_t>(begin[j]); e < static_cast<std::size_t>(begin[j + 1]); ++e) {
            sum += pockets[e] * x[static_cast<std::size_t>(from[e])];
        }
        return sum * kPocketShare;
    }
};

// The states by the start of their losing run, then by step (in the order
// of the chain within both): two counting sorts when the starts lie on the
// grid within a range near the number of states, else a comparison sort.
std::vector<std::int32_t> flow_order(const StateChain& chain) {
    const std::size_t n = chain.size();
    // Whole passes over the states below: each reported before it runs.
    Pace::step(static_cast<std::int64_t>(2 * n));
    std::vector<std::int32_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::int32_t>(i);
    if (n == 0) return order;
    const auto [low, high] = std::minmax_element(chain.origin.begin(), chain.origin.end());
    const std::int64_t grid = chain.grid > 0 ? chain.grid : 1;
    const bool on_grid = std::all_of(chain.origin.begin(), chain.origin.end(),
                                     [&](std::int64_t o) { return (o - *low) % grid == 0; });
    const std::int64_t cells = (*high - *low) / grid + 1;
    const std::int64_t steps = *std::max_element(chain.step.begin(), chain.step.end()) + 1;
    if (!on_grid || cells > 4 * static_cast<std::int64_t>(n) + 1024) {
        Tally tally;
        std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
            tally(4);
            const auto i = static_cast<std::size_t>(a), j = static_cast<std::size_t>(b);
            if (chain.origin[i] != chain.origin[j]) return chain.origin[i] < chain.origin[j];
            return chain.step[i] < chain.step[j];
        });
        return order;
    }
    // Stable counting sort of `from` into `to` by key(state) in [0, keys).
    std::vector<std::int32_t> sorted(n);
    auto by = [&](std::int64_t keys, auto&& key, const std::vector<std::int32_t>& from, std::vector<std::int32_t>& to) {
        Pace::step(static_cast<std::int64_t>(2 * from.size()) + keys);
        std::vector<std::int32_t> start(static_cast<std::size_t>(keys) + 1, 0);
        for (std::int32_t i : from) ++start[static_cast<std::size_t>(key(static_cast<std::size_t>(i))) + 1];
        for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
        for (std::int32_t i : from) to[static_cast<std::size_t>(start[static_cast<std::size_t>(key(static_cast<std::size_t>(i)))]++)] = i;
    };
    by(steps, [&](std::size_t i) { return chain.step[i]; }, order, sorted);
    by(cells, [&](std::size_t i) { return (chain.origin[i] - *low) / grid; }, sorted, order);
    return order;
}

// (I - P^T) v = e_start with the states renumbered along the flow of a
// session: by the start of the losing run (a loss keeps it, most wins raise
// it), then by step. Visits mostly flow from lower to higher numbers, so a
// sweep forward is close to the inverse.
struct FlowSystem {
    InEdges earlier;  // from states before this one
    InEdges later;    // from states after it
    std::vector<std::int32_t> pulled;  // the states with edges from later ones (a few)
    std::vector<double> diagonal;        // 1 - self-loop probability
    std::vector<double> inverse_diagonal;  // only when some state loops to itself
    bool unit_diagonal = true;
    std::vector<std::int32_t> position;  // of each state of the chain
    std::vector<std::uint8_t> exits;     // the state can leave play in one round

    explicit FlowSystem(const StateChain& chain) {
        const std::size_t n = chain.size();
        const std::vector<std::int32_t> order = flow_order(chain);
        Pace::step(static_cast<std::int64_t>(n));
        position.resize(n);
        for (std::size_t k = 0; k < n; ++k) position[static_cast<std::size_t>(order[k])] = static_cast<std::int32_t>(k);
        diagonal.assign(n, 1.0);
        // Count, then fill, the predecessors of each state.
        std::vector<std::int32_t> early(n + 1, 0), late(n + 1, 0);
        Tally tally;
        auto each_edge = [&](auto&& visit) {
            for (std::size_t i = 0; i < n; ++i) {
                tally(4);
                const auto from = static_cast<std::size_t>(position[i]);
                for (auto e = static_cast<std::size_t>(chain.begin[i]); e < static_cast<std::size_t>(chain.begin[i + 1]); ++e) {
                    visit(from, static_cast<std::size_t>(position[static_cast<std::size_t>(chain.to[e])]), chain.pockets[e]);
                }
            }
        };
        // A state leaves play at once when it stops or some outcome leaves.
        exits.assign(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            tally(4);
            int stay = 0;
            for (auto e = static_cast<std::size_t>(chain.begin[i]); e < static_cast<std::size_t>(chain.begin[i + 1]); ++e) {
                stay += chain.pockets[e];
            }
            exits[static_cast<std::size_t>(position[i])] = chain.rounds[i] == 0.0 || stay < 37;
        }
        each_edge([&](std::size_t from, std::size_t to, std::uint8_t pockets) {
            if (from == to) {
                diagonal[to] -= pockets * kPocketShare;
            } else {
                ++(from < to ? early : late)[to + 1];
            }
        });
        Pace::step(static_cast<std::int64_t>(2 * n));
        for (std::size_t k = 1; k <= n; ++k) {
            early[k] += early[k - 1];
            late[k] += late[k - 1];
        }
        earlier.begin = early;
        later.begin = late;
        earlier.from.resize(static_cast<std::size_t>(early[n]));
        earlier.pockets.resize(earlier.from.size());
        later.from.resize(static_cast<std::size_t>(late[n]));
        later.pockets.resize(later.from.size());
        each_edge([&](std::size_t from, std::size_t to, std::uint8_t pockets) {
            if (from == to) return;
            InEdges& edges = from < to ? earlier : later;
            auto& fill = from < to ? early : late;
            const auto e = static_cast<std::size_t>(fill[to]++);
            edges.from[e] = static_cast<std::int32_t>(from);
            edges.pockets[e] = pockets;
        });
        Pace::step(static_cast<std::int64_t>(3 * n));
        for (std::size_t k = 0; k < n; ++k) {
            if (later.begin[k + 1] > later.begin[k]) pulled.push_back(static_cast<std::int32_t>(k));
        }
        unit_diagonal = std::all_of(diagonal.begin(), diagonal.end(), [](double d) { return d == 1.0; });
        if (!unit_diagonal) {
            inverse_diagonal.resize(n);
            for (std::size_t k = 0; k < n; ++k) inverse_diagonal[k] = 1.0 / diagonal[k];
        }
    }

    std::size_t size() const { return diagonal.size(); }

    // True when every state can leave play: a search back along the edges
    // from the states that leave at once. Otherwise some session goes on
    // for ever and the system has no solution.
    bool absorbing() const {
        std::vector<std::uint8_t> leaves = exits;
        std::vector<std::int32_t> queue;
        for (std::size_t j = 0; j < size(); ++j) {
            if (leaves[j]) queue.push_back(static_cast<std::int32_t>(j));
        }
        Tally tally;
        for (std::size_t q = 0; q < queue.size(); ++q) {
            tally(4);
            const auto t = static_cast<std::size_t>(queue[q]);
            for (const InEdges* edges : {&earlier, &later}) {
                for (auto e = static_cast<std::size_t>(edges->begin[t]); e < static_cast<std::size_t>(edges->begin[t + 1]); ++e) {
                    const auto i = static_cast<std::size_t>(edges->from[e]);
                    if (!leaves[i]) {
                        leaves[i] = 1;
                        queue.push_back(static_cast<std::int32_t>(i));
                    }
                }
            }
        }
        return queue.size() == size();
    }

    // y = (I - P^T) x
    void apply(const std::vector<double>& x, std::vector<double>& y) const {
        Tally tally;
        for (std::size_t j = 0; j < size(); ++j) {
            tally(2 + earlier.count(j) + later.count(j));
            y[j] = diagonal[j] * x[j] - earlier.gather(j, x) - later.gather(j, x);
        }
    }

    // One Gauss-Seidel sweep from zero, forward along the flow: z = M^-1 r
    // with M the part of (I - P^T) on and below the diagonal, r[j] formed by
    // form(j) on the way (a pass over memory saved). What the sweep leaves
    // unsolved, r - (I - P^T) z, is exactly the pull of the later states:
    // see `pull`.
    template <class Form>
    void sweep(Form&& form, std::vector<double>& r, std::vector<double>& z) const {
        Tally tally;
        if (unit_diagonal) {
            // No state loops back to itself (the common case): no division.
            for (std::size_t j = 0; j < size(); ++j) {
                tally(2 + earlier.count(j));
                const double rj = r[j] = form(j);
                z[j] = rj + earlier.gather(j, z);
            }
            return;
        }
        for (std::size_t j = 0; j < size(); ++j) {
            tally(2 + earlier.count(j));
            const double rj = r[j] = form(j);
            z[j] = (rj + earlier.gather(j, z)) * inverse_diagonal[j];
        }
    }

    // The pull of the later states on each of the `pulled` states after a
    // sweep (into `left`), and summed by runs of `run` consecutive states
    // (into `sums`, zeroed first). Only the pulled states are visited.
    void pull(const std::vector<double>& z, std::size_t run, std::vector<double>& left,
              std::vector<double>& sums) const {
        std::fill(sums.begin(), sums.end(), 0.0);
        for (std::size_t q = 0; q < pulled.size(); ++q) {
            const auto j = static_cast<std::size_t>(pulled[q]);
            left[q] = later.gather(j, z);
            sums[j / run] += left[q];
        }
    }
};

// The whole part of 2 n^(1/3), in integers: a library's cbrt may land an ulp
// either side of a whole number, and the solver's figures must not depend on
// the platform.
std::size_t twice_cube_root(std::size_t n) {
    const std::size_t eight_n = 8 * n;
    auto w = static_cast<std::size_t>(std::cbrt(static_cast<double>(eight_n)));
    while (w > 0 && w * w * w > eight_n) --w;
    while ((w + 1) * (w + 1) * (w + 1) <= eight_n) ++w;
    return w;
}

// The coarse level: runs of consecutive states along the flow merged into
// one unknown each, (I - P^T) summed onto them and factorised densely. The
// balance wanders both ways by a few units per losing run, which a sweep
// along the flow cannot carry far; the coarse solve carries it across the
// whole play range at once.
class CoarseLevel {
public:
    explicit CoarseLevel(const FlowSystem& a) {
        const std::size_t n = a.size();
        // The dense factorisation costs size^3 / 3: keep it near the cost of
        // a few sweeps, and the runs short enough to follow the balance.
        const std::size_t wanted = twice_cube_root(n);
        size_ = std::min(n, std::clamp<std::size_t>(wanted, kSmallest, kLargest));
        chunk_ = (n + size_ - 1) / size_;
        size_ = (n + chunk_ - 1) / chunk_;
        lu_.assign(size_ * size_, 0.0);
        // Row j of (I - P^T) P: its coefficients summed by run, most of them
        // on the state's own run (kept apart, so that adding the rows back
        // is a plain pass). The coarse matrix sums these rows by run.
        own_.resize(n);
        std::vector<std::pair<std::size_t, double>> row_values;
        Tally tally;
        for (std::size_t j = 0; j < n; ++j) {
            tally(8);
            const std::size_t row = j / chunk_;
            row_values.assign(1, {row, a.diagonal[j]});
            auto add = [&](std::size_t run, double value) {
                for (auto& [r, v] : row_values) {
                    if (r == run) {
                        v += value;
                        return;
                    }
                }
                row_values.emplace_back(run, value);
            };
            for (const InEdges* edges : {&a.earlier, &a.later}) {
                for (auto e = static_cast<std::size_t>(edges->begin[j]); e < static_cast<std::size_t>(edges->begin[j + 1]); ++e) {
                    add(static_cast<std::size_t>(edges->from[e]) / chunk_, -edges->pockets[e] * kPocketShare);
                }
            }
            own_[j] = row_values[0].second;
            for (std::size_t e = 0; e < row_values.size(); ++e) {
                const auto [run, value] = row_values[e];
                at(row, run) += value;
                if (e > 0) cross_.push_back(Cross{static_cast<std::int32_t>(j), static_cast<std::int32_t>(run), value});
            }
        }
        factorise();
    }

    std::size_t size() const { return size_; }
    std::size_t run() const { return chunk_; }

    // z += P c and y = base + (I - P^T) P c, with c = Ac^-1 `sums` (the
    // residual summed by run), P spreading each coarse value over its run and
    // base(j) what the sweep left. Then each(j, y[j]) with the final y (the
    // caller's products ride on the pass). c is left in `sums` (zeros when
    // there is no coarse level); without `spread` z is left as it was, for
    // the caller to add P c where it passes over z anyway.
    template <class Base, class Each>
    void correct(std::vector<double>& sums, Base&& base, std::vector<double>& z, std::vector<double>& y,
                 Each&& each, bool spread) const {
        if (!usable_) {
            for (std::size_t j = 0; j < y.size(); ++j) each(j, y[j] = base(j));
            std::fill(sums.begin(), sums.end(), 0.0);
            return;
        }
        std::vector<double>& c = sums;
        for (std::size_t k = 0; k < size_; ++k) std::swap(c[k], c[pivot_[k]]);
        for (std::size_t k = 0; k < size_; ++k) {
            for (std::size_t j = 0; j < k; ++j) c[k] -= at(k, j) * c[j];
        }
        for (std::size_t k = size_; k-- > 0;) {
            for (std::size_t j = k + 1; j < size_; ++j) c[k] -= at(k, j) * c[j];
            c[k] /= at(k, k);
        }
        const Cross* cross = cross_.data();
        const Cross* const cross_end = cross + cross_.size();
        Tally tally;
        for (std::size_t k = 0, j = 0; j < z.size(); ++k) {
            tally(static_cast<std::int64_t>(2 * chunk_));
            for (const std::size_t end = std::min(z.size(), j + chunk_); j < end; ++j) {
                if (spread) z[j] += c[k];
                double yj = base(j) + own_[j] * c[k];
                for (; cross != cross_end && static_cast<std::size_t>(cross->row) == j; ++cross) {
                    yj += cross->value * c[static_cast<std::size_t>(cross->run)];
                }
                y[j] = yj;
                each(j, yj);
            }
        }
    }

private:
    static constexpr std::size_t kSmallest = 32;
    static constexpr std::size_t kLargest = 512;

    double& at(std::size_t row, std::size_t col) { return lu_[row * size_ + col]; }
    double at(std::size_t row, std::size_t col) const { return lu_[row * size_ + col]; }

    // LU with partial pivoting; row pivot_[k] was swapped into row k.
    void factorise() {
        pivot_.resize(size_);
        Tally tally;
        for (std::size_t k = 0; k < size_; ++k) {
            tally(static_cast<std::int64_t>((size_ - k) * (size_ - k)));
            std::size_t best = k;
            for (std::size_t i = k + 1; i < size_; ++i) {
                if (std::fabs(at(i, k)) > std::fabs(at(best, k))) best = i;
            }
            pivot_[k] = best;
            if (at(best, k) == 0.0) {
                usable_ = false;  // the sweeps alone still converge, only slower
                return;
            }
            if (best != k) {
                for (std::size_t j = 0; j < size_; ++j) std::swap(at(k, j), at(best, j));
            }
            for (std::size_t i = k + 1; i < size_; ++i) {
                const double f = at(i, k) /= at(k, k);
                if (f == 0.0) continue;
                for (std::size_t j = k + 1; j < size_; ++j) at(i, j) -= f * at(k, j);
            }
        }
    }

    std::size_t size_ = 0;
    std::size_t chunk_ = 1;
    std::vector<double> lu_;
    std::vector<std::size_t> pivot_;
    // (I - P^T) P: the coefficient of each row on its own run, and the
    // others (from states of other runs).
    struct Cross {
        std::int32_t row, run;
        double value;
    };
    std::vector<double> own_;
    std::vector<Cross> cross_;
    bool usable_ = true;
};

// Two-level preconditioner: the sweep along the flow, then the coarse
// correction of what it left. It also gives the product of the system with
// its result, at the price of the coarse part only: the sweep leaves r - left.
class Preconditioner {
public:
    explicit Preconditioner(const FlowSystem& a)
        : a_(a), coarse_(a), sums_(coarse_.size()), left_(a.pulled.size()) {}

    // r = form(.), z = M^-1 r and y = (I - P^T) z, then each(j, y[j]).
    // Without `spread`, z lacks the coarse part P c: c is `coarse()`.
    template <class Form, class Each>
    void operator()(Form&& form, std::vector<double>& r, std::vector<double>& z, std::vector<double>& y,
                    Each&& each, bool spread = true) const {
        a_.sweep(form, r, z);
        a_.pull(z, coarse_.run(), left_, sums_);
        // What the sweep left: r less the pull, which only the pulled states feel.
        std::size_t q = 0;
        const std::size_t pulls = left_.size();
        coarse_.correct(sums_, [&](std::size_t j) {
            if (q < pulls && static_cast<std::size_t>(a_.pulled[q]) == j) return r[j] - left_[q++];
            return r[j];
        }, z, y, each, spread);
    }

    // The coarse values of the last call, one per run of `run()` states.
    const std::vector<double>& coarse() const { return sums_; }
    std::size_t run() const { return coarse_.run(); }

private:
    const FlowSystem& a_;
    CoarseLevel coarse_;
    mutable std::vector<double> sums_;
    mutable std::vector<double> left_;
};

// r = b - (I - P^T) x, giving its 1-norm and that of x.
Restarted true_residual(const FlowSystem& a, const std::vector<double>& b, const std::vector<double>& x,
                        std::vector<double>& r) {
    a.apply(x, r);
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = b[i] - r[i];
    return {norm1(r), norm1(x)};
}

// (I - P^T) x = e_start with the two-level preconditioner, as BiCGSTAB takes
// it. A preconditioned vector is kept without its coarse part P c (and c
// apart): only the solution reads it, so the coarse parts are added to x
// alone, run by run (two passes over memory fewer per iteration).
class VisitSystem {
public:
    struct Hat {
        std::vector<double> fine, coarse;
    };

    VisitSystem(const FlowSystem& a, const Preconditioner& precondition, const std::vector<double>& b)
        : a_(a), precondition_(precondition), b_(b), coarse_x_(precondition.coarse().size()) {}

    Hat hat() const { return {std::vector<double>(a_.size()), std::vector<double>(coarse_x_.size())}; }

    template <class Form, class Each>
    void product(Form&& form, std::vector<double>& in, Hat& hat, std::vector<double>& out, Each&& each) const {
        precondition_(form, in, hat.fine, out, each, false);
        std::copy(precondition_.coarse().begin(), precondition_.coarse().end(), hat.coarse.begin());
    }

    template <class Each>
    void advance(std::vector<double>& x, double alpha, const Hat& p, double omega, const Hat& s, Each&& each) const {
        for (std::size_t k = 0; k < coarse_x_.size(); ++k) coarse_x_[k] = alpha * p.coarse[k] + omega * s.coarse[k];
        const std::size_t n = x.size();
        Tally tally;
        for (std::size_t k = 0, i = 0; i < n; ++k) {
            tally(static_cast<std::int64_t>(4 * precondition_.run()));
            for (const std::size_t end = std::min(n, i + precondition_.run()); i < end; ++i) {
                x[i] += alpha * p.fine[i] + omega * s.fine[i] + coarse_x_[k];
                each(i);
            }
        }
    }

    Restarted restart(const std::vector<double>& x, std::vector<double>& r) const {
        return true_residual(a_, b_, x, r);
    }

private:
    const FlowSystem& a_;
    const Preconditioner& precondition_;
    const std::vector<double>& b_;
    mutable std::vector<double> coarse_x_;
};

}  // namespace

struct StateVisits::Solver {
    explicit Solver(const StateChain& chain) : a(chain) {}
    FlowSystem a;
    std::unique_ptr<Preconditioner> precondition;  // once it is known that every state can leave play
};

StateVisits::StateVisits(const StateChain& chain) : chain_(chain), solver_(std::make_unique<Solver>(chain)) {
    absorbing_ = solver_->a.absorbing();
    if (absorbing_) solver_->precondition = std::make_unique<Preconditioner>(solver_->a);
}

StateVisits::~StateVisits() = default;

Iterated StateVisits::solve(const std::vector<double>* source, double tolerance) {
    const FlowSystem& a = solver_->a;
    const Preconditioner& precondition = *solver_->precondition;
    const std::size_t n = a.size();
    std::vector<double> x(n), r(n), b(n, 0.0);
    if (source == nullptr) {
        b[static_cast<std::size_t>(a.position[0])] = 1.0;
    } else {
        for (std::size_t i = 0; i < n; ++i) b[static_cast<std::size_t>(a.position[i])] = (*source)[i];
    }
    // From x = M^-1 b.
    precondition([&](std::size_t i) { return b[i]; }, b, x, r, [](std::size_t, double) {});
    const Iterated done = bicgstab(VisitSystem(a, precondition, b), x, r, true_residual(a, b, x, r), tolerance);
    x_.resize(n);
    Pace::step(static_cast<std::int64_t>(2 * n));
    for (std::size_t i = 0; i < n; ++i) x_[i] = x[static_cast<std::size_t>(a.position[i])];
    return done;
}

Solution solve_states(StateVisits& visits) {
    Solution out;
    if (!visits.absorbing()) {
        out.absorbing = false;
        return out;
    }
    const Iterated done = visits.solve(nullptr);
    Pace::step(static_cast<std::int64_t>(4 * visits.chain().size()));
    out.iterations = done.iterations;
    out.residual = done.residual;
    out.converged = done.converged();
    const StateChain& chain = visits.chain();
    const std::vector<double>& x = visits.x();
    for (std::size_t i = 0; i < chain.size(); ++i) {
        out.win += x[i] * chain.win[i];
        out.rounds += x[i] * chain.rounds[i];
        out.final_balance += x[i] * chain.final_balance[i];
    }
    for (const auto& [state, pockets] : chain.above) out.escape += x[static_cast<std::size_t>(state)] * pockets / 37.0;
    return out;
}

}  // namespace morvane::odds
