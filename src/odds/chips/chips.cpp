#include "odds/chips/chips.hpp"

#include <algorithm>

namespace morvane::odds {

void set_moments(const FinalBalances& books, std::int64_t start, const LeadSums& sums, Chips& out) {
    double result = 0.0, result_square = 0.0;
    for (const Ending& e : books.endings) {
        const auto r = static_cast<double>(e.cents - start);
        result += e.probability * r;
        result_square += e.probability * r * r;
    }
    out.mean = result + sums.lead;
    out.second = result_square + 2.0 * sums.result_lead + sums.lead_square;
}

ChipsDistribution summarise(std::vector<std::pair<std::int64_t, double>> found) {
    std::sort(found.begin(), found.end());
    ChipsDistribution out;
    for (const auto& [cents, p] : found) {
        if (!out.results.empty() && out.results.back().first == cents) {
            out.results.back().second += p;
        } else {
            out.results.emplace_back(cents, p);
        }
    }
    // Below the solver's accuracy a probability may come out a hair below 0.
    for (auto& r : out.results) r.second = std::max(r.second, 0.0);
    std::size_t next = 0;
    double cumulative = 0.0;
    for (const auto& [cents, p] : out.results) {
        if (cents > 0) out.ahead += p;
        cumulative += p;
        while (next < kChipsPercentiles.size() && cumulative >= kChipsPercentiles[next] / 100.0 - kDecided) {
            out.percentiles[next++] = cents;
        }
    }
    for (; next < kChipsPercentiles.size(); ++next) {
        out.percentiles[next] = out.results.empty() ? 0 : out.results.back().first;
    }
    return out;
}

}  // namespace morvane::odds
