// The distribution of the chips' result, level by level of the lead: where
// no outcome lowers the lead, it takes the values 0, u, 2u, ... (u the gcd
// of the leads), and the sessions at level l are found from those that
// entered it: x_l solves (I - P_0^T) x_l = s_l, P_0 the moves that keep the
// lead, s_0 the start and s_l what the moves that raise the lead brought
// into level l from the levels below. Each level is one solve of a chain
// like the session's own; its exits, shifted by l u, are the chips'
// results. The loop stops when the sessions still to place (those that
// entered levels not yet solved) are fewer than the solver's tolerance,
// and that remainder joins the residual.
#pragma once
#include "odds/chips/chips.hpp"
#include "odds/numeric/bicgstab.hpp"
#include "odds/pace.hpp"
#include "odds/plan/limits.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace morvane::odds {

// What the distribution may take beside the rest of the picture.
struct LevelBudget {
    const Limits* limits = nullptr;  // the memory available
    std::uint64_t used = 0;          // bytes taken by the rest of the picture
    // Level solves times the cells of each: beyond it the distribution is
    // refused before it starts (a level costs about a solve of the chain).
    double cell_levels = 0.0;
};

// Levels of the lead beyond its mean, in its standard deviations, that the
// work is estimated for: the lead's tail falls off geometrically with the
// rounds played, so far below the tolerance by then.
inline constexpr double kLevelDeviations = 40.0;

// How the lead moves: the gcd of its moves, the largest in those units,
// or why it cannot be taken level by level.
struct LeadSteps {
    std::int64_t unit = 0;  // 0: the lead never moves
    std::int64_t span = 0;
    bool falls = false;
};

template <class Model>
LeadSteps lead_steps(const Model& model) {
    LeadSteps out;
    std::int64_t largest = 0;
    model.each_lead([&](std::int64_t lead) {
        if (lead < 0) out.falls = true;
        if (lead > 0) {
            out.unit = std::gcd(out.unit, lead);
            largest = std::max(largest, lead);
        }
    });
    if (out.unit > 0) out.span = largest / out.unit;
    return out;
}

// Sets out.distribution (or out.refused) for the chain `model` stands for,
// with the lead's mean and standard deviation (cents) from the moments.
//
// Model: cells(); start() (the start's cell); bytes() (what its solves take
// beyond the levels' vectors); each_lead(f) (every lead an outcome of a
// playing state can bring, cents); solve(source, tolerance) -> Iterated,
// then x(); exits(x, f) calls f(books result + lead, cents; probability)
// for every way out of play; jumps(x, f) calls f(lead, cents; cell;
// probability) for every move that raises the lead and stays in play.
template <class Model>
void by_levels(Model& model, const LevelBudget& budget, double mean_lead, double sd_lead, Chips& out) {
    const LeadSteps steps = lead_steps(model);
    if (steps.falls) {
        out.refused =
            "a stake rounded to cents makes the chips' lead over the books fall as well as rise, which the "
            "level-by-level solve does not take";
        return;
    }
    const std::int64_t unit = std::max<std::int64_t>(steps.unit, 1);
    const auto slots = static_cast<std::size_t>(steps.span) + 1;
    const std::size_t cells = model.cells();
    const double estimate =
        steps.unit == 0 ? 1.0
                        : std::ceil((mean_lead + kLevelDeviations * sd_lead) / static_cast<double>(unit)) +
                              static_cast<double>(slots);
    const std::uint64_t bytes = model.bytes() + (slots + 1) * cells * sizeof(double);
    if (budget.limits == nullptr || !budget.limits->fits(budget.used + bytes)) {
        out.refused = "the chips' distribution needs more memory than is available (" + in_bytes(bytes) + ")";
        return;
    }
    if (estimate * static_cast<double>(cells) > budget.cell_levels) {
        out.refused = "the chips' lead spreads over about " + grouped(static_cast<std::int64_t>(estimate)) +
                      " levels, each a solve of " + grouped(static_cast<std::int64_t>(cells)) +
                      " states: too long to find";
        return;
    }
    const auto most = static_cast<std::int64_t>(2.0 * estimate) + 64;
    std::vector<std::vector<double>> pending(slots, std::vector<double>(cells, 0.0));
    std::vector<double> mass(slots, 0.0);
    pending[0][model.start()] = 1.0;
    mass[0] = 1.0;
    std::vector<std::pair<std::int64_t, double>> found;
    double residual = 0.0;
    bool converged = true;
    for (std::int64_t level = 0;; ++level) {
        if (level >= most) {
            out.refused = "the chips' lead spread over more than " + grouped(most) + " levels, more than estimated";
            return;
        }
        const auto slot = static_cast<std::size_t>(level % static_cast<std::int64_t>(slots));
        if (mass[slot] > 0.0) {
            const Iterated done = model.solve(pending[slot], kTolerance * mass[slot]);
            residual += done.residual;
            converged = converged && done.converged();
            const std::vector<double>& x = model.x();
            const std::int64_t shift = level * unit;
            model.exits(x, [&](std::int64_t cents, double p) { found.emplace_back(cents + shift, p); });
            model.jumps(x, [&](std::int64_t lead, std::size_t cell, double p) {
                const auto to = static_cast<std::size_t>((level + lead / unit) % static_cast<std::int64_t>(slots));
                pending[to][cell] += p;
                mass[to] += p;
            });
        }
        std::fill(pending[slot].begin(), pending[slot].end(), 0.0);
        mass[slot] = 0.0;
        double left = 0.0;
        for (double m : mass) left += m;
        Pace::at(Stage::Chips, 0.3 + 0.7 * std::min(1.0, static_cast<double>(level + 1) / estimate));
        if (left < kTolerance) {
            residual += std::max(left, 0.0);
            break;
        }
    }
    if (!converged) {
        out.refused = "a level of the chips' distribution did not converge";
        return;
    }
    out.residual += residual;
    out.distribution = summarise(std::move(found));
    out.has_distribution = true;
}

}  // namespace morvane::odds
