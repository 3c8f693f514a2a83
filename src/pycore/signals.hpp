// Long native loops under the GIL. The interpreter's own loop runs the
// Python handlers of the signals that arrived (Ctrl-C) and hands the GIL to
// threads waiting for it, but a native loop that calls no Python code never
// comes round to either: it calls a Pulse once per pass.
#pragma once
#include "pycore/error.hpp"
#include "pycore/gil.hpp"

#include <chrono>

namespace morvane::pycore {

// Runs the handlers of the signals that arrived meanwhile (on the main
// thread; elsewhere nothing happens) and throws the exception one raised,
// KeyboardInterrupt from the default SIGINT handler. Needs the GIL.
inline void check_signals() {
    if (PyErr_CheckSignals() != 0) raise();
}

// One per loop: every `Every`-th pass checks the signals (a loop of very
// short passes checks every few), and the GIL is yielded about every
// kYieldAfter, as the interpreter's loop would between two instructions.
//
// Not more often: a thread waiting for the GIL asks for it only when a whole
// switch interval (5 ms by default) passed without the GIL changing hands,
// and once it has asked, the next release hands the GIL to it. Releases every
// few hundred microseconds reset its count each time, and it gets the GIL
// only if it wins the race to retake it, which on a busy machine it may not
// do for seconds (a Ctrl-C delivered by such a thread then waits as long).
// See docs/development.md, "Native loops and the GIL".
template <unsigned Every = 1>
class Pulse {
public:
    void operator()() {
        ++passes_;
        if (passes_ % Every == 0) check_signals();
        if (passes_ % kClockEvery == 0) {
            const auto now = std::chrono::steady_clock::now();
            if (now - last_yield_ >= kYieldAfter) {
                yield_gil();
                last_yield_ = now;
            }
        }
    }

private:
    static constexpr unsigned kClockEvery = 1024;
    static constexpr std::chrono::milliseconds kYieldAfter{10};
    unsigned passes_ = 0;
    std::chrono::steady_clock::time_point last_yield_ = std::chrono::steady_clock::now();
};

}  // namespace morvane::pycore
