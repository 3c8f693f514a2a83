/*
 * Asks the host for a step's multiplier by passing the step as a Python int and sorting the answer
 * into an Amount, with the host function fixed at compile time.
 */
#include "strategy/session/multipliers.hpp"

#include "strategy/host/host.hpp"

namespace morvane::strategy {

using pycore::Ref;

namespace {
template <Ref (*Host)(PyObject*)>
Amount multiplier(std::int64_t step) {
    Ref s = Ref::steal(PyLong_FromLongLong(step));
    Ref m = Host(s.get());
    return Amount::of(m.get());
}
}  // namespace

Amount dozen_multiplier(std::int64_t step) { return multiplier<host::modified_fibonacci_1>(step); }
Amount column_multiplier(std::int64_t step) { return multiplier<host::modified_fibonacci_2>(step); }

}  // namespace morvane::strategy
