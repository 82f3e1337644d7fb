#include "pc/host_clock.h"

#include <time.h>

#include <cerrno>

namespace pc {

namespace {

class SystemClock final : public HostClock {
public:
    uint64_t now_ns() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
    }
    void sleep_until(uint64_t ns) override {
        // An absolute deadline: a signal that wakes us early sleeps on to the same moment.
        timespec ts{time_t(ns / 1000000000u), long(ns % 1000000000u)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
    }
};

}  // namespace

HostClock& system_clock() {
    static SystemClock clock;
    return clock;
}

}  // namespace pc
