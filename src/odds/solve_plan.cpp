#include "odds/solve_plan.hpp"

#include "odds/chain/state_chain.hpp"
#include "odds/crew.hpp"
#include "odds/figures.hpp"
#include "odds/pace.hpp"
#include "odds/picture/band_picture.hpp"
#include "odds/picture/state_picture.hpp"
#include "odds/plan/top.hpp"
#include "odds/solve/band_solve.hpp"
#include "rules/endless.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <type_traits>

namespace morvane::odds {

namespace {

// The chips' distribution is refused (the rest kept) where its levels
// would take more than kChipsSeconds: a level costs about a solve of the
// chain, measured here at these rates (cells solved a second).
constexpr double kChipsSeconds = 120.0;
constexpr double kBandLevelCellsPerSecond = 5e6;
constexpr double kStateLevelCellsPerSecond = 2e6;

[[noreturn]] void refuse_unconverged(const Plan& plan, const Solution& s) {
    char residual[32];
    std::snprintf(residual, sizeof residual, "%.1e", s.residual);
    pycore::raise_format(plan.refusals.not_converged,
                         "the solver did not converge on this plan: after %lld iterations the residual is still %s, "
                         "so its probability could be off by that much (as a share)",
                         static_cast<long long>(s.iterations), residual);
}

// Sessions of limited length cost about a step of a state per state and
// round, at the rate of the build that plays them (`per_state`): a forward
// run beyond kRoundsSeconds is refused once the states are counted, before
// the solve.
void check_rounds(const Plan& plan, const Options& options, std::size_t states, bool per_state) {
    const std::int64_t n = options.parts.rounds;
    const double rate = per_state ? kStateRoundsPerSecond : kBandStateRoundsPerSecond;
    const double seconds = static_cast<double>(states) * static_cast<double>(n) / rate;
    if (n == 0 || seconds <= kRoundsSeconds) return;
    const auto most = static_cast<long long>(kRoundsSeconds * rate / static_cast<double>(states));
    char text[32];
    std::snprintf(text, sizeof text, seconds < 36000.0 ? "%.0f minutes" : "%.0f hours",
                  seconds < 36000.0 ? seconds / 60.0 : seconds / 3600.0);
    pycore::raise_format(plan.refusals.too_large,
                         "rounds=%lld is too many for this plan: playing its %s states forward that many rounds "
                         "would take about %s here, more than the %lld minutes allowed; at most %s rounds are taken "
                         "for it",
                         static_cast<long long>(n), grouped(static_cast<std::int64_t>(states)).c_str(), text,
                         static_cast<long long>(kRoundsSeconds / 60.0), grouped(most).c_str());
}

// The memory the parts of the picture take beside the solve, for a chain
// of `cells` cells or states: the length's and the rounds' vectors, and
// the exposure's solves, `solve` bytes each, `threads` at a time.
std::uint64_t parts_bytes(const Options& options, std::size_t cells, std::uint64_t solve, unsigned threads) {
    std::uint64_t per_cell = 0;
    if (options.parts.length) per_cell += 24;  // the second solve's source, two distributions
    if (options.parts.rounds > 0) per_cell += kRoundsBytesPerCell;
    // The chips' moments: the visits kept, the source and a solve of their own.
    if (options.parts.chips) per_cell += 16;
    return per_cell * static_cast<std::uint64_t>(cells) + (options.parts.exposure ? solve * threads : 0) +
           (options.parts.chips ? solve : 0);
}

// The options for the picture of a chain of `cells` cells or states whose
// solve takes `solve` bytes (as does each of the exposure's solves): as
// many threads as the machine has, fewer while the exposure's solves side
// by side would not fit in the memory available; refused when one does
// not.
// The chips' distribution, weighed once the rest is: the memory the rest
// leaves, and the level solves it may take at `rate` (cells a second).
Options on_cores(const Plan& plan, const Options& options, std::size_t cells, std::uint64_t solve,
                 std::size_t states, const char* what, double rate) {
    auto needed = [&](unsigned threads) { return solve + parts_bytes(options, cells, solve, threads); };
    Options out = options;
    out.parts.threads = crew_size();
    while (out.parts.threads > 1 && !options.limits.fits(needed(out.parts.threads))) --out.parts.threads;
    check_memory(plan, options.limits, needed(out.parts.threads), static_cast<std::int64_t>(states), what);
    out.parts.chips_budget = LevelBudget{&options.limits, needed(out.parts.threads), rate * kChipsSeconds};
    return out;
}

Options on_cores(const Plan& plan, const Options& options, const BandChain& chain) {
    return on_cores(plan, options, chain.cells, solve_bytes(chain), chain.states, "solving them",
                    kBandLevelCellsPerSecond);
}

Options on_cores(const Plan& plan, const Options& options, const StateChain& chain) {
    return on_cores(plan, options, chain.size(), state_chain_bytes(static_cast<std::int64_t>(chain.size())),
                    chain.size(), "solving them state by state", kStateLevelCellsPerSecond);
}

// A chain's picture, drawn with the GIL released: the solves touch no
// Python object.
template <class Chain>
Picture drawn(const Plan& plan, const Chain& chain, const Options& options, const GoOn& go_on) {
    const Facts f = facts(plan);
    const Pace::Released unlocked;
    if constexpr (std::is_same_v<Chain, BandChain>) {
        return band_picture(chain, f, options.parts, go_on);
    } else {
        return state_picture(chain, f, options.parts, go_on);
    }
}

// The picture of a chain built state by state, once it is known that every
// session ends.
Picture pictured(const Plan& plan, const StateChain& chain, const Options& options, const GoOn& go_on) {
    Picture p = drawn(plan, chain, options, go_on);
    if (!p.solution.absorbing) {
        pycore::raise(plan.refusals.never_ends,
                      "with these stakes a session can go on for ever (some balances are never moved towards the "
                      "goal or the loss limit), so it has no probability of ending");
    }
    return p;
}

// The solves tried on one chain, keeping the closest for a refusal.
struct Attempts {
    std::optional<Solution> best;
    void note(const Solution& s) {
        if (!best || s.residual < best->residual) best = s;
    }
};

// Where the stakes have settled, for a merged top: from `from` to `asked`.
struct Settled {
    std::int64_t from, asked;
};

// What a pass up to one top gives: the picture, or why to build again.
struct Pass {
    enum class Next { Picture, LookHigher, Merge } next = Next::Picture;
    std::optional<Answer> answer;
    std::optional<Settled> settled;  // for Merge
};

// Sessions climb past a top that is not merged: a look at the steps above
// it. Stakes settled from a step low enough make a merged top no higher
// than this one.
std::optional<Settled> settled_below(Plan& plan, const Top& top) {
    const std::int64_t asked = top.step + kMergeDepth + kAhead;
    const std::optional<std::int64_t> from = plan.settled_from(asked);
    if (!from || *from + kMergeDepth - 1 > top.step) return std::nullopt;
    return Settled{*from, asked};
}

// Before a chain is solved: nothing it reaches moves the balance (its solve
// would say nothing: look higher), or its top is better merged.
std::optional<Pass> before_solving(Plan& plan, const Top& top, bool climbs) {
    if (plan.nothing_moves()) return Pass{Pass::Next::LookHigher, std::nullopt, std::nullopt};
    if (!top.merged && climbs) {
        if (auto settled = settled_below(plan, top)) return Pass{Pass::Next::Merge, std::nullopt, settled};
    }
    return std::nullopt;
}

Pass pictured(Picture p, std::size_t states, std::int64_t grid) {
    return Pass{Pass::Next::Picture, Answer{std::move(p), states, grid}, std::nullopt};
}

// The chain up to `top`, built and solved; the parts of its picture asked
// for are found if `go_on` takes its solution.
Pass solve_up_to(Plan& plan, const Options& options, const Top& top, const GoOn& go_on) {
    const Limits& limits = options.limits;
    Attempts attempts;
    if (!options.per_state) {
        const Built<BandChain> bands = build_bands(plan, options.reduce_grid, limits, top);
        if (const auto* chain = std::get_if<BandChain>(&bands)) {
            if (auto again = before_solving(plan, top, chain->climbs)) return *again;
            const auto states = static_cast<std::int64_t>(chain->states);
            const std::uint64_t per_state_bytes = state_chain_bytes(states);
            const bool per_state_fits =
                limits.fits(per_state_bytes + parts_bytes(options, chain->states, per_state_bytes, 1));
            const bool bands_first = suits_bands(*chain) || !per_state_fits;
            check_rounds(plan, options, chain->states, !bands_first);
            auto on_bands = [&]() -> std::optional<Pass> {
                Picture p = drawn(plan, *chain, on_cores(plan, options, *chain), go_on);
                if (p.converged()) return pictured(std::move(p), chain->states, chain->grid);
                attempts.note(p.solution);
                return std::nullopt;
            };
            if (bands_first) {
                if (auto pass = on_bands()) return *pass;
                if (!per_state_fits) refuse_unconverged(plan, *attempts.best);
            }
            const StateChain per_state = build_state_chain(plan, options.reduce_grid, limits, top);
            Picture p = pictured(plan, per_state, on_cores(plan, options, per_state), go_on);
            if (p.converged()) return pictured(std::move(p), per_state.size(), per_state.grid);
            attempts.note(p.solution);
            if (!bands_first) {
                if (auto pass = on_bands()) return *pass;
            }
            refuse_unconverged(plan, *attempts.best);
        }
        // Otherwise some move depends on the balance: state by state below.
    }
    const StateChain chain = build_state_chain(plan, options.reduce_grid, limits, top);
    if (auto again = before_solving(plan, top, !chain.above.empty())) return *again;
    check_rounds(plan, options, chain.size(), true);
    Picture p = pictured(plan, chain, on_cores(plan, options, chain), go_on);
    if (!p.converged()) refuse_unconverged(plan, p.solution);
    return pictured(std::move(p), chain.size(), chain.grid);
}

// The first step that moves the balance, asked for in turn. A plan in which
// nothing moves it by rules::endless::kSteps was refused before (the never-ending
// rule): the look stops there.
std::int64_t first_motion(Plan& plan) {
    std::int64_t step = plan.steps_asked();
    while (plan.nothing_moves() && step < rules::endless::kSteps) plan.step(step++);
    return step - 1;
}

[[noreturn]] void refuse_climb(const Plan& plan, double escape) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1e", escape);
    pycore::raise_format(plan.refusals.too_large,
                         "the state space is too large: sessions climb beyond step %lld too often to leave out "
                         "(with probability %s)",
                         static_cast<long long>(kHighestTop), text);
}

}  // namespace

Answer solve_plan(Plan& plan, const Options& options) {
    Top top;
    std::optional<Settled> settled;
    // The error the top leaves: the escape, or the merged step's bound.
    auto error = [&](const Solution& s) {
        return top.merged ? s.escape * merge_error(top.step, settled->from, settled->asked) : s.escape;
    };
    const GoOn stands = [&](const Solution& s) { return s.converged && error(s) <= kEscapeTolerance; };
    for (;;) {
        Pass pass = solve_up_to(plan, options, top, stands);
        if (pass.next == Pass::Next::LookHigher) {
            top = Top{first_motion(plan) + kFirstTop};
            settled.reset();
            continue;
        }
        if (pass.next == Pass::Next::Merge) {
            settled = pass.settled;
            top = Top{std::max(settled->from + kMergeDepth - 1, std::int64_t{3}), true};
            continue;
        }
        Solution& s = pass.answer->picture.solution;
        const double left_out = error(s);
        if (left_out <= kEscapeTolerance) {
            s.residual += left_out;
            return *std::move(pass.answer);
        }
        if (top.merged) {
            // Each step more shrinks the bound by kDescend at least; the
            // stakes must stay settled up to kAhead steps above the new top.
            const std::int64_t higher = top.step + factors_to_tolerance(left_out, kDescend) + 1;
            if (plan.settled_from(higher + kAhead) == settled->from) {
                top.step = higher;
                settled->asked = higher + kAhead;
                continue;
            }
            top = Top{higher};
            settled.reset();
            continue;
        }
        top.step = next_top(top.step, s.escape);
        if (top.step > kHighestTop) refuse_climb(plan, s.escape);
    }
}

}  // namespace morvane::odds
