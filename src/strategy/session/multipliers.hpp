// The step multipliers of live play and the simulator: the host's
// progressions, Spinwright.modified_fibonacci_1 (the dozen) and
// modified_fibonacci_2 (the column), asked afresh at every use.
#pragma once
#include "rules/amount.hpp"

#include <cstdint>

namespace morvane::strategy {

using rules::Amount;

Amount dozen_multiplier(std::int64_t step);
Amount column_multiplier(std::int64_t step);

// The multiplier source the money rules take.
struct HostMultipliers {
    Amount dozen(std::int64_t step) const { return dozen_multiplier(step); }
    Amount column(std::int64_t step) const { return column_multiplier(step); }
};

}  // namespace morvane::strategy
