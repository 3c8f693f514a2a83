// A long solve kept answerable: to Ctrl-C, to the host's other threads and
// to whoever waits for it. Each exact_odds call makes one Pace for its
// thread; the loops of the builds and the solvers hand it their work
// (Pace::step, through a Tally in tight loops), which is cheap, and every
// kPoll of wall time the Pace takes the GIL for a moment, if the work runs
// without it, and
// - runs the signal handlers due: the exception one raises (Ctrl-C's
//   KeyboardInterrupt) ends the solve, and what it built is freed on the way
//   out;
// - tells the progress callback, when there is one, the share of the work
//   done (at most every kReport);
// - lets threads waiting for the GIL take it.
// Numeric work that touches no Python object runs inside a Pace::Released;
// what needs the interpreter in there goes through Pace::with_gil. On a
// thread without a Pace (no call under way) all of it does nothing. What a
// caller sees of it: docs/solver.md, "Progress, Ctrl-C and threads".
#pragma once
#include "pycore/ref.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace morvane::odds {

// The stages of a solve in order, each with its part of the share reported:
// the build of the states, the flow order and the preconditioner, the
// iterations of the visits' solve, then the chips' solves, the solves per
// step of the exposure, the length's second solve and rounds, and the rounds of a
// session of limited length, when asked for.
enum class Stage { Build, Prepare, Solve, Chips, Exposure, Length, Rounds };

class Pace {
public:
    // `progress`: a callable told progress(share), or null; borrowed, the
    // caller holds it for the solve. `exposure`, `length`, `rounds` and
    // `chips`: whether those stages come.
    Pace(PyObject* progress, bool exposure, bool length, bool rounds = false, bool chips = false);
    ~Pace();
    Pace(const Pace&) = delete;
    Pace& operator=(const Pace&) = delete;

    // Tells the callback 0.0 (made) and 1.0 (done); exceptions it raises
    // are thrown.
    void start();
    void finish();

    // `work` units done, each about a cell's worth of arithmetic. On a
    // thread of a crew (crew.hpp), which has no Pace, it looks at the
    // crew's halt instead, and throws Halted once it is set.
    static void step(std::int64_t work) {
        Pace* p = current_;
        if (p != nullptr) {
            if ((p->budget_ -= work) <= 0) p->poll();
        } else if (halt_ != nullptr && (halt_budget_ -= work) <= 0) {
            halted();
        }
    }

    // What a crew's thread throws when its crew is halted (the call it
    // works for is ending: Ctrl-C, an exception on another thread).
    struct Halted {};
    // Makes the current thread, while it lives, one that works for a crew
    // halted by `halt`.
    class Crewed {
    public:
        explicit Crewed(const std::atomic<bool>* halt) noexcept { halt_ = halt; }
        ~Crewed() { halt_ = nullptr; }
        Crewed(const Crewed&) = delete;
        Crewed& operator=(const Crewed&) = delete;
    };
    // How far `stage` is, 0 to 1 (told at the next poll). Stages only go
    // forward: a later one begins with this, and an earlier one (a solve
    // within the exposure reporting its iterations) is not heeded.
    static void at(Stage stage, double fraction) noexcept;

    // `body()` with the GIL held, taken back for it inside a Released. An
    // exception leaves the GIL held (the release is over: the exception
    // carries a Python error, and its way out needs the GIL).
    template <class Body>
    static void with_gil(Body&& body) {
        Pace* p = current_;
        if (p == nullptr || p->released_ == nullptr) return body();
        p->hold();
        body();
        p->release();
    }

    // The GIL released for the scope (nothing in it touches a Python
    // object but through with_gil), taken back at its end.
    class Released {
    public:
        Released() noexcept;
        ~Released();
        Released(const Released&) = delete;
        Released& operator=(const Released&) = delete;

    private:
        bool mine_ = false;
    };

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::int64_t kWork = std::int64_t{1} << 16;  // between two looks at the clock
    static constexpr auto kPoll = std::chrono::milliseconds(20);
    static constexpr auto kReport = std::chrono::milliseconds(100);
    static constexpr std::size_t kStages = 7;

    void poll();
    void hold() noexcept;
    void release() noexcept;
    void report(double share);

    static void halted();

    static inline thread_local Pace* current_ = nullptr;
    static inline thread_local const std::atomic<bool>* halt_ = nullptr;
    static inline thread_local std::int64_t halt_budget_ = kWork;

    PyObject* progress_;
    Pace* outer_;                        // the pace this one interrupts (a solve started from a callback)
    PyThreadState* released_ = nullptr;  // while the GIL is released
    std::int64_t budget_ = kWork;
    Clock::time_point next_poll_, next_report_;
    Stage stage_ = Stage::Build;
    double fraction_ = 0.0;
    double from_[kStages + 1];  // where each stage's share begins, and the last ends
    double told_ = -1.0;  // the last share told
};

// Work counted in a tight loop and handed to the Pace in chunks.
class Tally {
public:
    void operator()(std::int64_t work) {
        if ((pending_ += work) >= kChunk) {
            Pace::step(pending_);
            pending_ = 0;
        }
    }

private:
    static constexpr std::int64_t kChunk = 4096;
    std::int64_t pending_ = 0;
};

}  // namespace morvane::odds
