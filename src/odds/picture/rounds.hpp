// Sessions of limited length: where sessions stand after N rounds, from the
// chain played forward N rounds from the start (the machinery of the
// length's percentiles, length.hpp). With u_t the distribution over the
// states after t rounds, the sessions that have ended by round N are those
// of u_0 + ... + u_{N-1} that leave play in their round, and those of u_N at
// states that stop before their round (the stake check): so the stops come
// from the endings' own pass over X = u_0 + ... + u_{N-1} + (u_N where no
// round is played), and the sessions still playing are u_N where a round is.
// docs/solver.md, "Sessions of limited length".
#pragma once
#include "odds/pace.hpp"
#include "odds/picture/endings.hpp"
#include "odds/plan/stop.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace morvane::odds {

// The rounds a call may ask for, and the time they may take: the forward
// run costs about a step of a state per state and round, so states x rounds
// at the rate measured here for the build that plays them (the bands' runs
// touch only the cells that hold sessions, the states' every state) beyond
// kRoundsSeconds is refused before the solve.
inline constexpr std::int64_t kMostRounds = 1'000'000'000;
inline constexpr double kBandStateRoundsPerSecond = 1.0e9;
inline constexpr double kStateRoundsPerSecond = 1.5e8;
inline constexpr double kRoundsSeconds = 600.0;

// The memory a forward run takes beside the solve, per cell or state: two
// distributions, their sum and (state by state) each state's balance.
inline constexpr std::uint64_t kRoundsBytesPerCell = 32;

struct RoundsLimited {
    std::int64_t rounds = 0;
    std::array<double, kStops> stops{};  // ended by round N, by stop (0 to 1)
    double still_playing = 0.0;          // would play round N + 1
    // The balances of the sessions still playing (cents, share of all
    // sessions), by balance.
    std::vector<std::pair<std::int64_t, double>> balances;
    double expected_rounds = 0.0;  // E[min(T, N)]
    double ended_cents = 0.0;      // sum of balance x share over the sessions ended
    double playing_cents = 0.0;    // the same over those still playing
    double wagered = 0.0;          // expected total staked in the first N rounds, in units
    // The chips' lead over the books gathered in those rounds, expected
    // (cents): the rounds' leads weighted by the sessions that play them.
    double lead_cents = 0.0;
};

// Plays `rounds` forward `n` rounds from the start, adding each round's
// distribution to `x` (the chain's cells or states) and, after the last,
// the sessions at states where no round is played; `out` gets the rounds,
// the expected rounds and the sessions still playing. The build then hands
// `x` to its endings for the stops. `Rounds` as in length.hpp, and:
// add_to(x) adds the distribution now; add_stopped_to(x) only where no
// round is played; each_playing(f) calls f(cents, share) for every state
// that plays (shares may be 0).
template <class Rounds>
void play_rounds(Rounds& rounds, std::int64_t n, std::int64_t origin, std::int64_t grid, std::vector<double>& x,
                 RoundsLimited& out) {
    out.rounds = n;
    for (std::int64_t t = 0; t < n; ++t) {
        Pace::at(Stage::Rounds, static_cast<double>(t) / static_cast<double>(n));
        out.expected_rounds += rounds.playing();
        rounds.add_to(x);
        rounds.next();
    }
    rounds.add_stopped_to(x);
    out.still_playing = rounds.playing();
    // Summed by balance: on the grid in dense tallies (off it in a list).
    Endings by_balance(origin, grid);
    rounds.each_playing([&](std::int64_t cents, double share) {
        if (share != 0.0) by_balance.add(cents, Stop::Goal, share);
    });
    for (const Ending& e : by_balance.summary(origin).endings) {
        out.balances.emplace_back(e.cents, e.probability);
        out.playing_cents += static_cast<double>(e.cents) * e.probability;
    }
}

// What the endings' pass over X gives the limited figures: the stops, the
// ended sessions' balances and what was staked.
inline void add_ended(const FinalBalances& ended, double wagered, RoundsLimited& out) {
    out.stops = ended.stops;
    for (const Ending& e : ended.endings) out.ended_cents += static_cast<double>(e.cents) * e.probability;
    out.wagered = wagered;
}

}  // namespace morvane::odds
