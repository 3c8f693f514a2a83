/*
 * Words the refusals for plans that are too large and holds the memory reading they are measured
 * against. check_memory() compares a need with that reading through Limits::fits() and hands over
 * to refuse_memory() when it does not fit. The refuse functions end by raising the plan's
 * too_large exception, so control does not come back from them.
 */
#include "odds/plan/limits.hpp"

#include "odds/plan/memory.hpp"

#include <cstdio>

namespace morvane::odds {

// A separate flag records the query, since 0 is a possible reading. Keeping the first answer also
// means a refusal quotes the same figure that the need was compared with.
std::uint64_t Limits::memory() const {
    if (!asked_) {
        memory_ = available_memory();
        asked_ = true;
    }
    return memory_;
}

std::string grouped(std::int64_t n) {
    std::string digits = std::to_string(n < 0 ? -n : n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever a multiple of three digits is left. For 1234567 that is before
        // index 1 (six left) and index 4 (three left), giving 1,234,567. The i > 0 test keeps 123
        // from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return n < 0 ? "-" + out : out;
}

std::string in_bytes(std::uint64_t bytes) {
    char text[32];
    const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
    if (mib < 1024.0) {
        // Sizes under one MiB are shown as 1 MiB, so a need never reads as zero.
        std::snprintf(text, sizeof text, "%.0f MiB", mib < 1.0 ? 1.0 : mib);
    } else {
        std::snprintf(text, sizeof text, "%.1f GiB", mib / 1024.0);
    }
    return text;
}

void refuse_states(const Plan& plan, const Limits& limits, std::int64_t states, bool counted_all) {
    const std::string count = (counted_all ? "" : "more than ") + grouped(states);
    pycore::raise_format(plan.refusals.too_large,
                         "the state space is too large: sessions of this plan reach %s states, more than "
                         "max_states (%s)",
                         count.c_str(), grouped(limits.max_states).c_str());
}

void refuse_memory(const Plan& plan, const Limits& limits, std::uint64_t needed, std::int64_t states,
                   bool counted_all, const char* what) {
    const std::string count = (counted_all ? "" : "more than ") + grouped(states);
    // The need grows with the states counted, so a count that stopped early gives only a lower
    // bound for both.
    const std::string amount = (counted_all ? "about " : "more than ") + in_bytes(needed);
    pycore::raise_format(plan.refusals.too_large,
                         "the state space is too large: sessions of this plan reach %s states, and %s needs %s, more "
                         "than the %s of memory available",
                         count.c_str(), what, amount.c_str(), in_bytes(limits.memory()).c_str());
}

void refuse_span(const Plan& plan, const Limits& limits, std::uint64_t needed, std::int64_t states,
                 std::int64_t cells) {
    // A zero count means tracking did not fit even at the start, which gets its own wording.
    const std::string stopped = states > 0 ? "at " + grouped(states) + " states" : "before its first state";
    pycore::raise_format(plan.refusals.too_large,
                         "the state space is too large: its balances span %s steps of the grid between the floor and "
                         "the target, and keeping track of the states reached over them needs more than %s, more than "
                         "the %s of memory available (the count of states stopped there, %s)",
                         grouped(cells).c_str(), in_bytes(needed).c_str(), in_bytes(limits.memory()).c_str(),
                         stopped.c_str());
}

void check_memory(const Plan& plan, const Limits& limits, std::uint64_t needed, std::int64_t states,
                  const char* what) {
    // Passes true for counted_all, so `states` must be the finished count when this is called.
    if (!limits.fits(needed)) refuse_memory(plan, limits, needed, states, true, what);
}

}  // namespace morvane::odds
