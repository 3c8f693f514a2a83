#include "odds/pace.hpp"

#include "pycore/call.hpp"
#include "pycore/gil.hpp"
#include "pycore/signals.hpp"
#include "pycore/values.hpp"

#include <algorithm>
#include <utility>

namespace morvane::odds {

namespace {

// The weight of each stage, from the times they take on plans of millions
// of states: the build some 5% of a solve, the preparation 10%, the
// iterations the rest; the exposure and the length about as much again
// each; the rounds of a limited session as much as the length; the chips
// a solve, and their distribution's levels about as much again.
constexpr double kWeight[] = {1.0, 2.0, 17.0, 20.0, 20.0, 20.0, 20.0};  // by Stage

}  // namespace

Pace::Pace(PyObject* progress, bool exposure, bool length, bool rounds, bool chips)
    : progress_(progress), outer_(current_) {
    const bool comes[kStages] = {true, true, true, chips, exposure, length, rounds};
    double total = 0.0;
    for (std::size_t s = 0; s < kStages; ++s) total += comes[s] ? kWeight[s] : 0.0;
    from_[0] = 0.0;
    for (std::size_t s = 0; s < kStages; ++s) from_[s + 1] = from_[s] + (comes[s] ? kWeight[s] / total : 0.0);
    const Clock::time_point now = Clock::now();
    next_poll_ = now + kPoll;
    next_report_ = now + kReport;
    current_ = this;
}

Pace::~Pace() { current_ = outer_; }

void Pace::start() { report(0.0); }

void Pace::finish() { report(1.0); }

void Pace::at(Stage stage, double fraction) noexcept {
    Pace* p = current_;
    if (p == nullptr || stage < p->stage_) return;
    p->stage_ = stage;
    p->fraction_ = fraction;
}

void Pace::poll() {
    budget_ = kWork;
    const Clock::time_point now = Clock::now();
    if (now < next_poll_) return;
    next_poll_ = now + kPoll;
    const bool was_released = released_ != nullptr;
    if (was_released) hold();
    // Either may throw: the GIL then stays held for the way out.
    pycore::check_signals();
    if (now >= next_report_) {
        next_report_ = now + kReport;
        const auto s = static_cast<std::size_t>(stage_);
        report(from_[s] + (from_[s + 1] - from_[s]) * std::clamp(fraction_, 0.0, 1.0));
    }
    if (was_released) {
        release();
    } else {
        pycore::yield_gil();  // held all along (the build asks the progressions)
    }
}

void Pace::halted() {
    halt_budget_ = kWork;
    if (halt_->load(std::memory_order_relaxed)) throw Halted{};
}

void Pace::hold() noexcept { pycore::take_gil(std::exchange(released_, nullptr)); }

void Pace::release() noexcept { released_ = pycore::give_gil(); }

// The share never goes back (a build may start over on a finer grid).
void Pace::report(double share) {
    if (progress_ == nullptr) return;
    told_ = std::max(told_, share);
    pycore::Ref value = pycore::real(told_);
    pycore::call(progress_, value.get());
}

Pace::Released::Released() noexcept {
    Pace* p = current_;
    if (p != nullptr && p->released_ == nullptr) {
        p->release();
        mine_ = true;
    }
}

Pace::Released::~Released() {
    // Not released any more when an exception left the GIL held.
    Pace* p = current_;
    if (mine_ && p != nullptr && p->released_ != nullptr) p->hold();
}

}  // namespace morvane::odds
