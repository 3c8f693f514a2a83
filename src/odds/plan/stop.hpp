// The rules that end a session, as the chain builds record its exits and
// the figures name them.
#pragma once
#include <cstddef>
#include <cstdint>

namespace morvane::odds {

// The rule that ended a session.
enum class Stop : std::uint8_t {
    Goal,       // the balance reached the goal
    LossLimit,  // the next round's stakes would take the balance below the loss limit
    Other,      // the balance fell below the loss limit in a round, or was there before the first
};
inline constexpr std::size_t kStops = 3;

}  // namespace morvane::odds
