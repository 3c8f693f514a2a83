/*
 * Splits a books outcome into pocket classes by what the table pays, and gives each the chips'
 * move less the books' offset. The mean, square and share kept are then sums over those classes,
 * weighted by pockets out of 37.
 */
#include "odds/chips/lead.hpp"

namespace morvane::odds {

namespace {

struct Pockets {
    int pockets;
    bool dozen, column;
};

// The table's classes behind each books outcome at step 2 or below.
constexpr Pockets kLowDozen[] = {{4, true, true}, {8, true, false}};
// With the 12 pockets above, these 25 make up the 37.
constexpr Pockets kLowLoss[] = {{8, false, true}, {17, false, false}};

// Stakes of 100 and 200 move by 0 when the dozen alone wins, by 600 when both do.
std::int64_t chips_move(const StepStakes& s, bool dozen, bool column) {
    return -(s.dozen + s.column) + (dozen ? 3 * s.dozen : 0) + (column ? 3 * s.column : 0);
}

}  // namespace

double LeadClasses::mean() const {
    double sum = 0.0;
    for (int i = 0; i < count; ++i) sum += of[i].pockets / 37.0 * static_cast<double>(of[i].lead);
    return sum;
}

double LeadClasses::square() const {
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        const auto lead = static_cast<double>(of[i].lead);
        sum += of[i].pockets / 37.0 * lead * lead;
    }
    return sum;
}

double LeadClasses::keeps() const {
    int pockets = 0;
    for (int i = 0; i < count; ++i) pockets += of[i].lead == 0 ? of[i].pockets : 0;
    return pockets / 37.0;
}

LeadClasses lead_classes(const StepStakes& stakes, std::int64_t step, std::size_t k, std::int64_t offset) {
    LeadClasses out;
    auto add = [&](const Pockets& p) {
        const std::int64_t lead = chips_move(stakes, p.dozen, p.column) - offset;
        out.of[static_cast<std::size_t>(out.count++)] = LeadClass{p.pockets, lead};
    };
    if (step <= 2) {
        // Outcome 0 is the dozen win, any other k the loss; both fill the two places of `of`.
        for (const Pockets& p : k == 0 ? kLowDozen : kLowLoss) add(p);
    } else {
        // k must be a valid index into kHigh.
        const Outcome& o = kHigh[k];
        add(Pockets{o.pockets, o.dozen, o.column});
    }
    return out;
}

}  // namespace morvane::odds
