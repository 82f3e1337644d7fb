// The host's own time, which paces the real-time clock mode. Emulated time is
// never taken from it: the machine runs its events in order and only asks the
// host clock how long to sleep before the next one.
#pragma once

#include <cstdint>

namespace pc {

class HostClock {
public:
    virtual ~HostClock() = default;
    // Monotonic nanoseconds from an arbitrary start.
    virtual uint64_t now_ns() = 0;
    // Sleeps until now_ns() reaches `ns` or a little later.
    virtual void sleep_until(uint64_t ns) = 0;
};

// The system's monotonic clock.
HostClock& system_clock();

}  // namespace pc
