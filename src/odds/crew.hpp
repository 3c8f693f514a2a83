// Independent pieces of work run side by side on the machine's cores: the
// exposure's solves per step, and the bands of each round the chain is
// played forward. The calling thread takes its share and answers for the
// call (its Pace polls: Ctrl-C, the progress callback); the other threads
// have no Pace and stop at their next step once the crew is halted. Every
// thread started ends before side_by_side returns or throws. Each piece
// writes only its own results, so the figures do not depend on the number
// of threads. docs/solver.md, "Progress, Ctrl-C and threads".
#pragma once
#include "odds/pace.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace morvane::odds {

// The threads a call may run side by side: MORVANE_ODDS_THREADS when it is
// set to a whole number from 1 to 256 (read once, at the first call), else
// as many as the machine has cores.
unsigned crew_size();

// task(i) for every i in [0, count), on up to `threads` threads (the
// calling one among them), in no set order. With `stage`, the calling
// thread tells its Pace the share of the pieces done. An exception from a
// piece (or from the calling thread's Pace) halts the others, and is
// thrown once every thread has ended.
template <class Task>
void side_by_side(std::size_t count, unsigned threads, std::optional<Stage> stage, Task&& task) {
    const auto crew = static_cast<std::size_t>(std::min<std::size_t>(threads, count));
    auto tell = [&](std::size_t done) {
        if (stage) Pace::at(*stage, static_cast<double>(done) / static_cast<double>(count));
    };
    if (crew <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            task(i);
            tell(i + 1);
        }
        return;
    }
    std::atomic<std::size_t> next{0}, done{0};
    std::atomic<bool> halt{false};
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t running = 0;
    std::exception_ptr failure;
    auto work = [&] {
        const Pace::Crewed crewed(&halt);
        try {
            for (std::size_t i; !halt.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < count;) {
                task(i);
                done.fetch_add(1);
            }
        } catch (const Pace::Halted&) {
        } catch (...) {
            const std::lock_guard<std::mutex> lock(mutex);
            if (!failure) failure = std::current_exception();
            halt.store(true);
        }
        const std::lock_guard<std::mutex> lock(mutex);
        --running;
        ended.notify_all();
    };
    std::vector<std::thread> others;
    // Ends every thread started, on every way out.
    struct Joined {
        std::vector<std::thread>& others;
        std::atomic<bool>& halt;
        ~Joined() {
            halt.store(true);
            for (std::thread& t : others) t.join();
        }
    } joined{others, halt};
    for (std::size_t t = 1; t < crew; ++t) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            ++running;
        }
        try {
            others.emplace_back(work);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(mutex);
            --running;  // no thread: the others share its pieces
            break;
        }
    }
    for (std::size_t i; !halt.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < count;) {
        task(i);
        tell(done.fetch_add(1) + 1);
    }
    // The others' last pieces: answer for the call meanwhile.
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (ended.wait_for(lock, std::chrono::milliseconds(10), [&] { return running == 0; })) break;
        }
        tell(done.load());
        Pace::step(std::int64_t{1} << 20);
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace morvane::odds
