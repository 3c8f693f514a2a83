// A preconditioner for the backward solve of a ladder, (I - K) y = c, K the
// values read against the sweep as one homogeneous sweep makes them. Away
// from the floor and the target a session does the same from every
// balance, so K is a convolution there: measured once from a cell in the
// middle of each band it reads (one sweep each), and (I - K)^-1 applied
// frequency by frequency over a periodic range of cells (one small matrix
// per frequency). Only the bounds are left to the iteration.
#pragma once
#include "odds/numeric/fourier.hpp"

#include <complex>
#include <cstdint>
#include <functional>
#include <vector>

namespace morvane::odds {

class LadderPreconditioner {
public:
    // `respond(slot, cell, out)`: out = K e, e a unit at that cell of that
    // band, as `slots` x `cells` values (band by band).
    using Respond = std::function<void(std::int32_t slot, std::int64_t cell, std::vector<double>& out)>;
    LadderPreconditioner(std::int32_t slots, std::int64_t cells, const Respond& respond);

    // out = about (I - K)^-1 in, for `lanes` interleaved right-hand sides:
    // value j of cell c of band i at [(i * cells + c) * lanes + j].
    void apply(const double* in, double* out, int lanes) const;

private:
    std::size_t slots_;
    std::int64_t cells_;
    Fourier fourier_;
    // (I - K^(k))^-1 for every frequency k, slots x slots each, row major
    // (empty: too many bands to model, no preconditioning).
    std::vector<Complex> inverse_;
    mutable std::vector<Complex> spectra_, scratch_, mixed_, solved_;
};

}  // namespace morvane::odds
