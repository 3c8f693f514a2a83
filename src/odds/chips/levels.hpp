// The distribution of the chips' result, level by level of the lead: it
// takes the values l u (u the gcd of the leads' sizes), and the sessions at
// level l are found from those that entered it: x_l solves
// (I - P_0^T) x_l = s_l, P_0 the moves that keep the lead, s_0 the start
// and s_l what the moves that change the lead brought into level l. Each
// level is one solve of a chain like the session's own; its exits, shifted
// by l u, are the chips' results. Where the lead only rises the levels go
// up, each solved once; where it also falls, in passes up the levels until
// no sessions are left to place (docs/solver.md, "The chips"). Either way
// the loop stops when the sessions still to place are fewer than the
// solver's tolerance, and that remainder joins the residual.
#pragma once
#include "odds/chips/chips.hpp"
#include "odds/numeric/bicgstab.hpp"
#include "odds/pace.hpp"
#include "odds/plan/limits.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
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

// How the lead moves: the gcd of its moves, the largest rise and the
// largest fall in those units.
struct LeadSteps {
    std::int64_t unit = 0;  // 0: the lead never moves
    std::int64_t rise = 0;
    std::int64_t fall = 0;
    bool falls() const { return fall > 0; }
};

template <class Model>
LeadSteps lead_steps(const Model& model) {
    LeadSteps out;
    std::int64_t highest = 0, lowest = 0;
    model.each_lead([&](std::int64_t lead) {
        if (lead != 0) out.unit = std::gcd(out.unit, lead < 0 ? -lead : lead);
        highest = std::max(highest, lead);
        lowest = std::min(lowest, lead);
    });
    if (out.unit > 0) {
        out.rise = highest / out.unit;
        out.fall = -lowest / out.unit;
    }
    return out;
}

namespace levels_detail {

// One level's solve: its exits into `found`, shifted by the level, and the
// moves that change the lead handed to `to(level, cell, probability)`.
template <class Model, class To>
bool solve_level(Model& model, std::vector<double>& source, double mass, std::int64_t level, std::int64_t unit,
                 std::vector<std::pair<std::int64_t, double>>& found, double& residual, To&& to) {
    const Iterated done = model.solve(source, kTolerance * mass);
    residual += done.residual;
    const std::vector<double>& x = model.x();
    const std::int64_t shift = level * unit;
    model.exits(x, [&](std::int64_t cents, double p) { found.emplace_back(cents + shift, p); });
    model.jumps(x, [&](std::int64_t lead, std::size_t cell, double p) { to(level + lead / unit, cell, p); });
    return done.converged();
}

// Where the lead only rises: the levels in order, each solved once, those
// still to come kept in a ring of rise + 1 vectors.
template <class Model>
bool rising(Model& model, const LeadSteps& steps, double estimate, std::vector<std::pair<std::int64_t, double>>& found,
            double& residual, std::string& refused) {
    const std::int64_t unit = std::max<std::int64_t>(steps.unit, 1);
    const auto slots = static_cast<std::size_t>(steps.rise) + 1;
    const std::size_t cells = model.cells();
    const auto most = static_cast<std::int64_t>(2.0 * estimate) + 64;
    std::vector<std::vector<double>> pending(slots, std::vector<double>(cells, 0.0));
    std::vector<double> mass(slots, 0.0);
    pending[0][model.start()] = 1.0;
    mass[0] = 1.0;
    bool converged = true;
    for (std::int64_t level = 0;; ++level) {
        if (level >= most) {
            refused = "the chips' lead spread over more than " + grouped(most) + " levels, more than estimated";
            return converged;
        }
        const auto slot = static_cast<std::size_t>(level % static_cast<std::int64_t>(slots));
        if (mass[slot] > 0.0) {
            converged = solve_level(model, pending[slot], mass[slot], level, unit, found, residual,
                                    [&](std::int64_t into, std::size_t cell, double p) {
                                        const auto to = static_cast<std::size_t>(into % static_cast<std::int64_t>(slots));
                                        pending[to][cell] += p;
                                        mass[to] += p;
                                    }) &&
                        converged;
        }
        std::fill(pending[slot].begin(), pending[slot].end(), 0.0);
        mass[slot] = 0.0;
        double left = 0.0;
        for (double m : mass) left += m;
        Pace::at(Stage::Chips, 0.3 + 0.7 * std::min(1.0, static_cast<double>(level + 1) / estimate));
        if (left < kTolerance) {
            residual += std::max(left, 0.0);
            return converged;
        }
    }
}

// A share of the sessions as a percent, to two significant figures.
inline std::string share(double p) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2g%%", 100.0 * p);
    return text;
}

// Sessions that entered a level and are still to be placed from it.
struct Pending {
    std::vector<double> sessions;
    double mass = 0.0;
};

// Where the lead falls as well as rises: sweeps up the levels, each
// solving every level that holds sessions, lowest first, so that what a
// level sends up is taken in the same sweep and what it sends down in the
// next. The system is linear, so the levels may be solved in any order and
// as often as sessions come back to them: the exits found are exact for
// the sessions placed, and those placed plus those pending are all of them.
template <class Model>
bool sweeps(Model& model, const LeadSteps& steps, const LevelBudget& budget,
            std::vector<std::pair<std::int64_t, double>>& found, double& residual, std::string& refused) {
    const std::int64_t unit = std::max<std::int64_t>(steps.unit, 1);
    const std::size_t cells = model.cells();
    std::map<std::int64_t, Pending> pending;
    std::vector<std::vector<double>> spare;  // vectors of levels solved, for the next ones
    std::size_t held = 1;                    // vectors allocated
    const auto room = [&](std::size_t vectors) {
        return budget.limits->fits(budget.used + model.bytes() + (vectors + 1) * cells * sizeof(double));
    };
    pending[0].sessions.assign(cells, 0.0);
    pending[0].sessions[model.start()] = 1.0;
    pending[0].mass = 1.0;
    double left = 1.0, work = 0.0, shown = 0.0;
    std::int64_t sweep = 0, solves = 0;
    std::size_t merged = 0;  // results found when last summed
    bool converged = true;
    // Levels holding few sessions wait for a later sweep, where they may
    // hold more: the lead's tails hold ever fewer, and a sweep that chased
    // them up would take a solve each for next to nothing. Few: under a
    // millionth of the average level's, or so few that all of them
    // together are under half the tolerance (then the sweeps are done);
    // lowered when a sweep finds none above it.
    double least = 0.5 * kTolerance;
    const auto too_long = [&](const std::string& what) {
        refused = "the chips' lead over the books falls as well as rises, and its distribution " + what +
                  ": too long to find";
    };
    while (true) {
        if (left < kTolerance) {  // sessions so few that none of their levels was worth a solve
            residual += std::max(left, 0.0);
            return converged;
        }
        ++sweep;
        std::int64_t solved = 0;
        const double left_before = left, work_before = work;
        const auto levels = static_cast<double>(pending.size());
        const double skip = std::max(least, 1e-6 * left) / levels;
        for (auto at = pending.begin(); at != pending.end();) {
            const std::int64_t level = at->first;
            if (at->second.mass < skip) {
                ++at;
                continue;
            }
            ++solved;
            Pending here = std::move(at->second);
            pending.erase(at);
            if (here.mass > 0.0) {
                work += static_cast<double>(cells);
                if (work > budget.cell_levels) {
                    too_long("took " + grouped(solves) + " solves of " + grouped(static_cast<std::int64_t>(cells)) +
                             " states in " + grouped(sweep) + " passes over its levels and still had " + share(left) +
                             " of the sessions to place");
                    return converged;
                }
                ++solves;
                bool fits = true;
                converged = solve_level(model, here.sessions, here.mass, level, unit, found, residual,
                                        [&](std::int64_t into, std::size_t cell, double p) {
                                            auto [to, made] = pending.try_emplace(into);
                                            if (made) {
                                                if (!spare.empty()) {
                                                    to->second.sessions = std::move(spare.back());
                                                    spare.pop_back();
                                                } else if (fits && room(held + 1)) {
                                                    ++held;
                                                    to->second.sessions.assign(cells, 0.0);
                                                } else {
                                                    fits = false;
                                                    pending.erase(to);
                                                    return;
                                                }
                                            }
                                            to->second.sessions[cell] += p;
                                            to->second.mass += p;
                                        }) &&
                            converged;
                if (!fits) {
                    refused = "the chips' lead over the books falls as well as rises, and the levels holding sessions "
                              "at once need more memory than is available (" +
                              in_bytes((held + 1) * cells * sizeof(double)) + " and more)";
                    return converged;
                }
            }
            std::fill(here.sessions.begin(), here.sessions.end(), 0.0);
            spare.push_back(std::move(here.sessions));
            left = 0.0;
            for (const auto& [l, p] : pending) left += p.mass;
            // The share still to place falls from 1 to the tolerance: its
            // logarithm tells how far the levels are.
            shown = std::max(shown, std::log(std::max(left, kTolerance)) / std::log(kTolerance));
            Pace::at(Stage::Chips, 0.3 + 0.7 * std::min(1.0, shown));
            if (left < kTolerance) {
                residual += std::max(left, 0.0);
                return converged;
            }
            // The same results come back from level after level: summed
            // as they pile up, they take no more than the distinct ones.
            if (found.size() > 2 * merged + (1U << 20)) {
                sum_same_results(found);
                merged = found.size();
            }
            at = pending.upper_bound(level);
        }
        if (solved == 0) least = skip * levels / 16.0;
        // The share still to place falls by about the same ratio each sweep:
        // what the sweeps still to come would take, refused as soon as known.
        const double ratio = left / left_before;
        if (solved > 0 && ratio < 1.0) {
            const double more = std::ceil(std::log(kTolerance / left) / std::log(ratio));
            if (work + more * (work - work_before) > budget.cell_levels) {
                too_long("would take about " + grouped(static_cast<std::int64_t>(more) + sweep) + " passes over " +
                         grouped(static_cast<std::int64_t>((work - work_before) / static_cast<double>(cells))) +
                         " levels, each a solve of " + grouped(static_cast<std::int64_t>(cells)) +
                         " states (a pass leaves " + share(ratio) + " of the sessions to the next)");
                return converged;
            }
        }
    }
}

}  // namespace levels_detail

// Sets out.distribution (or out.refused) for the chain `model` stands for,
// with the lead's mean and standard deviation (cents) from the moments.
//
// Model: cells(); start() (the start's cell); bytes() (what its solves take
// beyond the levels' vectors); each_lead(f) (every lead an outcome of a
// playing state can bring, cents); solve(source, tolerance) -> Iterated,
// then x(); exits(x, f) calls f(books result + lead, cents; probability)
// for every way out of play; jumps(x, f) calls f(lead, cents; cell;
// probability) for every move that changes the lead and stays in play.
template <class Model>
void by_levels(Model& model, const LevelBudget& budget, double mean_lead, double sd_lead, Chips& out) {
    const LeadSteps steps = lead_steps(model);
    const std::int64_t unit = std::max<std::int64_t>(steps.unit, 1);
    const std::size_t cells = model.cells();
    // The levels over which the lead spreads: from 0 up to its mean plus
    // kLevelDeviations standard deviations, or where it falls as much below
    // its mean (at least once each).
    const double spread = steps.unit == 0 ? 0.0
                          : steps.falls() ? 2.0 * kLevelDeviations * sd_lead
                                          : mean_lead + kLevelDeviations * sd_lead;
    const double estimate = steps.unit == 0 ? 1.0
                                            : std::ceil(spread / static_cast<double>(unit)) +
                                                  static_cast<double>(steps.rise + steps.fall + 1);
    // Where it rises only, the ring of levels to come; else at least the
    // levels one solve reaches.
    const std::uint64_t bytes =
        model.bytes() + static_cast<std::uint64_t>(steps.rise + steps.fall + 2) * cells * sizeof(double);
    if (budget.limits == nullptr || !budget.limits->fits(budget.used + bytes)) {
        out.refused = "the chips' distribution needs more memory than is available (" + in_bytes(bytes) + ")";
        return;
    }
    if (estimate * static_cast<double>(cells) > budget.cell_levels) {
        out.refused = "the chips' lead spreads over about " + grouped(static_cast<std::int64_t>(estimate)) +
                      " levels, each a solve of " + grouped(static_cast<std::int64_t>(cells)) + " states" +
                      (steps.falls() ? " at least once" : "") + ": too long to find";
        return;
    }
    std::vector<std::pair<std::int64_t, double>> found;
    double residual = 0.0;
    std::string refused;
    const bool converged = steps.falls() ? levels_detail::sweeps(model, steps, budget, found, residual, refused)
                                         : levels_detail::rising(model, steps, estimate, found, residual, refused);
    if (!refused.empty()) {
        out.refused = std::move(refused);
        return;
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
