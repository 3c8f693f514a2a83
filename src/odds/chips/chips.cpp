/*
 * Works out the figures of the chips' result, the books' result R plus the lead L. The moments
 * need only the endings and three sums. The distribution merges equal results, then reads
 * percentiles and the chance of ending ahead in one rising walk.
 */
#include "odds/chips/chips.hpp"

#include <algorithm>
#include <utility>

namespace morvane::odds {

void set_moments(const FinalBalances& books, std::int64_t start, const LeadSums& sums, Chips& out) {
    double result = 0.0, result_square = 0.0;
    for (const Ending& e : books.endings) {
        const auto r = static_cast<double>(e.cents - start);
        result += e.probability * r;
        result_square += e.probability * r * r;
    }
    // E[R + L], then E[(R + L)^2] = E[R^2] + 2 E[R L] + E[L^2].
    out.mean = result + sums.lead;
    out.second = result_square + 2.0 * sums.result_lead + sums.lead_square;
}

void sum_same_results(std::vector<std::pair<std::int64_t, double>>& found) {
    std::sort(found.begin(), found.end());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (kept > 0 && found[kept - 1].first == found[i].first) {
            found[kept - 1].second += found[i].second;
        } else {
            // kept never passes i, so no unread entry is overwritten.
            found[kept++] = found[i];
        }
    }
    found.resize(kept);
}

ChipsDistribution summarise(std::vector<std::pair<std::int64_t, double>> found) {
    sum_same_results(found);
    ChipsDistribution out;
    out.results = std::move(found);
    // Below the solver's accuracy a probability may come out a hair below 0.
    for (auto& r : out.results) r.second = std::max(r.second, 0.0);
    std::size_t next = 0;
    double cumulative = 0.0;
    for (const auto& [cents, p] : out.results) {
        if (cents > 0) out.ahead += p;
        cumulative += p;
        // One result may settle several percentiles: -500 with probability 0.6 gives both the 5th
        // and the 50th.
        while (next < kChipsPercentiles.size() && cumulative >= kChipsPercentiles[next] / 100.0 - kDecided) {
            out.percentiles[next++] = cents;
        }
    }
    // Percentiles the total never reached take the highest result, or 0 without results.
    for (; next < kChipsPercentiles.size(); ++next) {
        out.percentiles[next] = out.results.empty() ? 0 : out.results.back().first;
    }
    return out;
}

}  // namespace morvane::odds
