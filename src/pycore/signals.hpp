// Long native loops under the GIL. The interpreter's own loop runs the
// Python handlers of the signals that arrived (Ctrl-C) and hands the GIL to
// threads waiting for it, but a native loop that calls no Python code never
// comes round to either: it calls a Pulse once per pass.
#pragma once
#include "pycore/error.hpp"
#include "pycore/gil.hpp"

namespace morvane::pycore {

// Runs the handlers of the signals that arrived meanwhile (on the main
// thread; elsewhere nothing happens) and throws the exception one raised,
// KeyboardInterrupt from the default SIGINT handler. Needs the GIL.
inline void check_signals() {
    if (PyErr_CheckSignals() != 0) raise();
}

// One per loop: every `Every`-th pass checks the signals (a loop of very
// short passes checks every few), every kYield-th also yields the GIL, as
// the interpreter's loop would between two of its instructions.
template <unsigned Every = 1>
class Pulse {
public:
    void operator()() {
        ++passes_;
        if (passes_ % Every == 0) check_signals();
        if (passes_ % kYield == 0) yield_gil();
    }

private:
    static constexpr unsigned kYield = 1024;
    unsigned passes_ = 0;
};

}  // namespace morvane::pycore
