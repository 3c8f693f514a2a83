// How large a plan the solver takes: at most max_states states that a
// session can reach (counted, the same on both builds), and no more memory
// than this machine has. A plan beyond either is refused (PlanTooLarge) with
// its size in the message, before anything large is built.
#pragma once
#include "odds/plan/plan.hpp"

#include <cstdint>
#include <string>

namespace morvane::odds {

class Limits {
public:
    explicit Limits(std::int64_t max_states) : max_states(max_states) {}

    const std::int64_t max_states;

    // Past max_states the count goes on this far, to name the plan's size.
    std::int64_t counting_limit() const { return max_states < INT64_MAX / 2 ? 2 * max_states : INT64_MAX; }

    // Whether `bytes` fit in the memory available. Small needs are taken to
    // fit without asking the system (which takes longer than a small solve).
    bool fits(std::uint64_t bytes) const { return bytes <= kAlwaysFits || bytes <= memory(); }
    // The memory available, asked for once per call.
    std::uint64_t memory() const;

private:
    static constexpr std::uint64_t kAlwaysFits = std::uint64_t{64} << 20;
    mutable std::uint64_t memory_ = 0;
    mutable bool asked_ = false;
};

// More states than max_states: `states`, all of them when `counted_all`,
// else as many as were counted before counting stopped.
[[noreturn]] void refuse_states(const Plan& plan, const Limits& limits, std::int64_t states, bool counted_all);

// More memory than there is: `needed` bytes for `states` states (all of them
// when `counted_all`, else so far). `what` says what the memory is for
// ("solving them").
[[noreturn]] void refuse_memory(const Plan& plan, const Limits& limits, std::uint64_t needed, std::int64_t states,
                                bool counted_all, const char* what);

// More memory than there is before the count could go far: keeping track of
// the states reached over `cells` balances needs `needed` bytes; `states`
// were counted when it stopped.
[[noreturn]] void refuse_span(const Plan& plan, const Limits& limits, std::uint64_t needed, std::int64_t states,
                              std::int64_t cells);

// Refuses unless `needed` bytes fit in the memory available.
void check_memory(const Plan& plan, const Limits& limits, std::uint64_t needed, std::int64_t states,
                  const char* what);

// 26412345 as "26,412,345"; a size in bytes as "480 MiB" or "7.4 GiB".
std::string grouped(std::int64_t n);
std::string in_bytes(std::uint64_t bytes);

}  // namespace morvane::odds
