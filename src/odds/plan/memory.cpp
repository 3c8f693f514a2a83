/*
 * Estimates the memory the process can still take by collecting several independent readings and
 * keeping the smallest. On Linux these come from /proc, the control group files and the resource
 * limits, while Windows answers with one system call. A reading that fails becomes kUnknown and
 * drops out of the minimum, so no single source has to exist.
 */
#include "odds/plan/memory.hpp"

#include <algorithm>
#include <limits>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#endif

namespace morvane::odds {

namespace {

// Being the largest value, it leaves std::min unchanged. Code that subtracts must test for it
// first, as headroom() does.
constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();

#ifndef _WIN32

// The first number in a file (or on the line starting with `key`), times `scale`.
std::uint64_t read_number(const std::string& path, const char* key = nullptr, std::uint64_t scale = 1) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return kUnknown;
    char line[512];
    std::uint64_t value = kUnknown;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        const char* at = line;
        if (key != nullptr) {
            // With a key, other lines are skipped until one matches; without one, the first line
            // decides.
            if (std::strncmp(line, key, std::strlen(key)) != 0) continue;
            at += std::strlen(key);
        }
        unsigned long long v = 0;
        // The scale turns the kB figures of /proc into bytes: "MemAvailable: 2048 kB" with scale
        // 1024 gives 2097152.
        if (std::sscanf(at, " %llu", &v) == 1) value = static_cast<std::uint64_t>(v) * scale;
        break;  // "max" (no limit) leaves it unknown
    }
    std::fclose(file);
    return value;
}

// Usage can exceed a limit, and unsigned subtraction would then wrap to a huge room: limit 100
// with 130 used gives 0.
std::uint64_t headroom(std::uint64_t limit, std::uint64_t used) {
    if (limit == kUnknown || used == kUnknown) return kUnknown;
    return limit > used ? limit - used : 0;
}

// The room left in the process's memory control group (v2, or v1's memory
// controller), where the group's files are visible.
std::uint64_t control_group_room() {
    std::FILE* file = std::fopen("/proc/self/cgroup", "r");
    if (file == nullptr) return kUnknown;
    char line[1024];
    std::uint64_t room = kUnknown;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        std::string entry(line);
        // The path runs to the end of the line, so a newline left on it would spoil the file names
        // built below.
        if (!entry.empty() && entry.back() == '\n') entry.pop_back();
        // Entries have the form id:controllers:path. If the first colon is missing, first + 1
        // wraps to 0, which is harmless because the next line skips the entry.
        const auto first = entry.find(':'), second = entry.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = entry.substr(first + 1, second - first - 1);
        const std::string path = entry.substr(second + 1);
        // An empty controller list marks the v2 entry, as in "0::/app".
        if (controllers.empty()) {
            // The process's own group is tried first, then the mount root, since inside a
            // container the listed path may not exist there. The first directory with a known room
            // ends the search.
            for (const std::string& dir : {"/sys/fs/cgroup" + path, std::string("/sys/fs/cgroup")}) {
                const std::uint64_t r = headroom(read_number(dir + "/memory.max"), read_number(dir + "/memory.current"));
                if (r != kUnknown) {
                    room = std::min(room, r);
                    break;
                }
            }
        } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            // The commas added around the list make "memory" match as a whole name, also in
            // "cpu,memory".
            for (const std::string& dir : {"/sys/fs/cgroup/memory" + path, std::string("/sys/fs/cgroup/memory")}) {
                const std::uint64_t r = headroom(read_number(dir + "/memory.limit_in_bytes"),
                                                 read_number(dir + "/memory.usage_in_bytes"));
                if (r != kUnknown) {
                    room = std::min(room, r);
                    break;
                }
            }
        }
    }
    std::fclose(file);
    return room;
}

// Uses the soft limit, which is the one enforced. A 4 GiB limit with 1048576 kB in use leaves 3
// GiB.
std::uint64_t limit_room(int resource, const char* status_key) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnknown;
    return headroom(static_cast<std::uint64_t>(limit.rlim_cur), read_number("/proc/self/status", status_key, 1024));
}

#endif

}  // namespace

std::uint64_t available_memory() {
#ifdef _WIN32
    MEMORYSTATUSEX status{};
    // Windows requires the structure's size to be set before the call, which otherwise fails.
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return kUnknown;
    return std::min<std::uint64_t>(status.ullAvailPhys, status.ullAvailVirtual);
#else
    std::uint64_t room = read_number("/proc/meminfo", "MemAvailable:", 1024);
#ifdef _SC_AVPHYS_PAGES
    if (room == kUnknown) {
        // A fallback for when MemAvailable cannot be read. sysconf returns -1 on failure, so both
        // values are tested before the unsigned casts.
        const long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
        if (pages > 0 && size > 0) room = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
    }
#endif
    room = std::min(room, control_group_room());
    room = std::min(room, limit_room(RLIMIT_AS, "VmSize:"));
#ifdef RLIMIT_DATA
    room = std::min(room, limit_room(RLIMIT_DATA, "VmData:"));
#endif
    return room;
#endif
}

}  // namespace morvane::odds
