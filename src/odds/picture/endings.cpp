/*
 * Gathers the balances at which sessions stop and turns them into one sorted distribution with its
 * figures. An exit on the grid is summed in the dense tally of its stop rule, and one between
 * cells goes to a list. The summary reads both without changing them, so it covers just the exits
 * added before the call, and a single walk in balance order then yields the figures.
 */
#include "odds/picture/endings.hpp"

#include <algorithm>

namespace morvane::odds {

namespace {

// Rounds toward minus infinity where plain division rounds toward zero: -7 by 2 gives -4, not -3.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

void Endings::add(std::int64_t cents, Stop stop, double probability) {
    const std::int64_t offset = cents - origin_;
    if (offset % grid_ != 0) {
        off_grid_.push_back(Ending{cents, stop, probability});
        return;
    }
    Tally& t = tallies_[static_cast<std::size_t>(stop)];
    const std::int64_t cell = floor_div(offset, grid_);
    if (t.values.empty()) {
        t.first = cell;
        t.values.assign(1, 0.0);
        t.seen.assign(1, 0);
    } else if (cell < t.first) {
        // Room below, with as much again to spare.
        const auto grow = static_cast<std::size_t>(t.first - cell) + t.values.size();
        // Values and seen must grow alike, and first must drop by the same count, or old entries
        // would change balance. With first 10, four values and cell 7, seven slots go in front,
        // first becomes 3 and the cell lands at index 4.
        t.values.insert(t.values.begin(), grow, 0.0);
        t.seen.insert(t.seen.begin(), grow, 0);
        t.first -= static_cast<std::int64_t>(grow);
    } else if (cell - t.first >= static_cast<std::int64_t>(t.values.size())) {
        const auto size = static_cast<std::size_t>(cell - t.first + 1);
        // At least doubling keeps the copying small when exits arrive in rising order.
        t.values.resize(std::max(size, 2 * t.values.size()), 0.0);
        t.seen.resize(t.values.size(), 0);
    }
    const auto at = static_cast<std::size_t>(cell - t.first);
    t.values[at] += probability;
    t.seen[at] = 1;
}

FinalBalances Endings::summary(std::int64_t start) const {
    FinalBalances out;
    std::vector<Ending>& all = out.endings;
    for (std::size_t s = 0; s < kStops; ++s) {
        const Tally& t = tallies_[s];
        for (std::size_t i = 0; i < t.values.size(); ++i) {
            if (!t.seen[i]) continue;
            all.push_back(Ending{origin_ + (t.first + static_cast<std::int64_t>(i)) * grid_, static_cast<Stop>(s),
                                 t.values[i]});
        }
    }
    all.insert(all.end(), off_grid_.begin(), off_grid_.end());
    // The merge below compares neighbours only, so equal balance and stop must end up side by
    // side.
    std::sort(all.begin(), all.end(), [](const Ending& a, const Ending& b) {
        return a.cents != b.cents ? a.cents < b.cents : a.stop < b.stop;
    });
    // One entry per balance and stop (the off-grid list may repeat them).
    std::size_t kept = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (kept > 0 && all[kept - 1].cents == all[i].cents && all[kept - 1].stop == all[i].stop) {
            all[kept - 1].probability += all[i].probability;
        } else {
            all[kept++] = all[i];
        }
    }
    all.resize(kept);
    // A balance reached only with a probability below the solver's accuracy
    // may come out a hair below 0: it is listed with 0.
    for (Ending& e : all) e.probability = std::max(e.probability, 0.0);

    std::size_t next = 0;
    double cumulative = 0.0;
    for (const Ending& e : all) {
        out.stops[static_cast<std::size_t>(e.stop)] += e.probability;
        if (e.cents < start) out.below_start += e.probability;
        cumulative += e.probability;
        // A loop, since one balance can pass several levels: a lone ending with probability 1 sets
        // all three percentiles.
        while (next < kBalancePercentiles.size() && cumulative >= kBalancePercentiles[next] / 100.0 - kDecided) {
            out.percentiles[next++] = e.cents;
        }
    }
    // Rounding short of the last percentile: the largest balance.
    for (; next < kBalancePercentiles.size(); ++next) out.percentiles[next] = all.empty() ? start : all.back().cents;
    return out;
}

}  // namespace morvane::odds
