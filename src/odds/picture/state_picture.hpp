// The whole picture from the chain built state by state: the same figures
// as from the bands (band_picture.hpp), each computed on its own, so that
// the two cross-check each other.
#pragma once
#include "odds/chain/state_chain.hpp"
#include "odds/picture/picture.hpp"

namespace morvane::odds {

// Touches no Python object. When some session never ends, only
// `solution.absorbing` (false) is set; the parts asked for are found only
// when `go_on` takes the solution.
Picture state_picture(const StateChain& chain, const Facts& facts, Parts parts, const GoOn& go_on);

}  // namespace morvane::odds
