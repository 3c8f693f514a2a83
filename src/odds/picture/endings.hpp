// How sessions end: every balance a session can stop at, with its
// probability, by the rule that stopped it, and the figures a player reads
// from that distribution. Both chain builds hand in their exits here.
#pragma once
#include "odds/plan/stop.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace morvane::odds {

struct Ending {
    std::int64_t cents;  // the final balance
    Stop stop;
    double probability;  // 0 to 1
};

// A percentile is the smallest value at which the cumulative probability
// reaches its level; within kDecided of the level counts as reaching it, so
// that both solvers (whose figures differ in the last digits) decide alike.
inline constexpr double kDecided = 1e-9;

// The percentiles of the final balance the figures give (in percent).
inline constexpr std::array<int, 3> kBalancePercentiles{5, 50, 95};

struct FinalBalances {
    std::vector<Ending> endings;  // by balance, then stop; each balance and stop once
    std::array<double, kStops> stops{};  // probability of each stop
    std::array<std::int64_t, kBalancePercentiles.size()> percentiles{};  // in cents
    double below_start = 0.0;  // probability of ending below the initial balance
};

// Collects exits as they are found, summed by balance and stop: on the grid
// of the chain in dense tallies that grow as needed, off it in a list.
class Endings {
public:
    Endings(std::int64_t origin, std::int64_t grid) : origin_(origin), grid_(grid > 0 ? grid : 1) {}

    void add(std::int64_t cents, Stop stop, double probability);
    // The distribution and its figures, for a session that starts at
    // `start` cents.
    FinalBalances summary(std::int64_t start) const;

private:
    struct Tally {
        std::int64_t first = 0;  // cell of values[0]
        std::vector<double> values;
        std::vector<std::uint8_t> seen;  // an exit was added there (a probability may round to 0)
    };
    std::int64_t origin_, grid_;
    std::array<Tally, kStops> tallies_;
    std::vector<Ending> off_grid_;
};



}  // namespace morvane::odds
