// A spin of the simulated wheel: random.randint(0, 36) on whatever the
// module's `random` is bound to right now.
#pragma once
#include <cstdint>

namespace morvane {

std::int64_t draw_pocket();

}  // namespace morvane
