/*
 * Settles the thread count once per process, from the environment or else the machine.
 */
#include "odds/crew.hpp"

#include <cstdlib>
#include <string>

namespace morvane::odds {

namespace {

constexpr unsigned kMostThreads = 256;

unsigned from_environment() {
    if (const char* text = std::getenv("MORVANE_ODDS_THREADS")) {
        const std::string value(text);
        // Three digits at most, so stoul cannot overflow; 0 or 300 falls through to the core
        // count.
        if (!value.empty() && value.size() <= 3 && value.find_first_not_of("0123456789") == std::string::npos) {
            const auto n = static_cast<unsigned>(std::stoul(value));
            if (n >= 1 && n <= kMostThreads) return n;
        }
    }
    // hardware_concurrency may return 0 when unknown, raised here to 1.
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMostThreads);
}

}  // namespace

unsigned crew_size() {
    static const unsigned size = from_environment();
    return size;
}

}  // namespace morvane::odds
