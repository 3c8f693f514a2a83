/*
 * Looks up time.sleep afresh on each call, so a replacement made in the time module takes effect.
 */
#include "installer/pause.hpp"

#include "pycore/call.hpp"

namespace morvane::installer {

void pause(double seconds) {
    pycore::Ref time = pycore::Ref::steal(PyImport_ImportModule("time"));
    pycore::Ref duration = pycore::Ref::steal(PyFloat_FromDouble(seconds));
    pycore::call_method(time.get(), PYCORE_NAME(sleep), duration.get());
}

}  // namespace morvane::installer
