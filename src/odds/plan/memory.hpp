// How much memory this process can still take: the least of the physical
// memory the system has available and the limits set on the process (an
// address-space or data limit, a Linux control group; on Windows, the
// physical memory available). The solver weighs a plan's needs against it
// before building anything large.
#pragma once
#include <cstdint>

namespace morvane::odds {

// Bytes; UINT64_MAX when nothing can be learnt about it.
std::uint64_t available_memory();

}  // namespace morvane::odds
