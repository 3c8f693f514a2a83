// The whole picture from the chain kept as bands: the visits, how sessions
// end and what they stake, and (when asked) the length and the exposure.
#pragma once
#include "odds/chain/bands.hpp"
#include "odds/picture/picture.hpp"

namespace morvane::odds {

// Touches no Python object. The parts asked for are found only when
// `go_on` takes the solution.
Picture band_picture(const BandChain& chain, const Facts& facts, Parts parts, const GoOn& go_on);

}  // namespace morvane::odds
