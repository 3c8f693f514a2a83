// What a solve of the session's chain gives: its figures from the expected
// number of visits to each state, and how far the solve got.
#pragma once
#include <cstdint>

namespace morvane::odds {

struct Solution {
    double win = 0.0;            // probability of the goal, 0 to 1
    double rounds = 0.0;         // expected rounds
    double final_balance = 0.0;  // expected final balance
    // Sum of |e_start - (I - P^T) v|: since every probability lies in [0, 1],
    // it also bounds the error of `win`.
    double residual = 0.0;
    // The probability that a session climbs past the top step the chain
    // holds (it leaves the chain there): the figures leave those sessions
    // out, so the probability of the goal may be short by this much.
    double escape = 0.0;
    std::int64_t iterations = 0;
    bool converged = false;
    // False when some state can never leave play: some session goes on for
    // ever and the system has no solution (nothing else is set).
    bool absorbing = true;
};

}  // namespace morvane::odds
