// A host clock for tests of the real-time mode: time passes only when the
// machine reads or sleeps on it, every sleep wakes late by a seeded random
// 0 to 5 ms, every read finds a little time gone, and a stall can be planned.
#pragma once

#include <cstdint>
#include <random>

#include "pc/host_clock.h"

namespace testsupport {

class FakeHostClock final : public pc::HostClock {
public:
    explicit FakeHostClock(uint64_t seed) : rng_(seed) {}

    uint64_t now_ns() override {
        now_ += std::uniform_int_distribution<uint64_t>(0, 20'000)(rng_);  // the host's own work
        return now_;
    }
    void sleep_until(uint64_t ns) override {
        ++sleeps;
        if (ns > now_) now_ = ns;
        now_ += std::uniform_int_distribution<uint64_t>(0, 5'000'000)(rng_);
        if (stall_at_ && now_ >= stall_at_) {
            now_ += stall_length_;
            stall_at_ = 0;
        }
    }
    // The first sleep that ends at `at_ns` or later wakes `length_ns` later still
    // (the process was stopped, or the host was busy elsewhere).
    void stall(uint64_t at_ns, uint64_t length_ns) {
        stall_at_ = at_ns;
        stall_length_ = length_ns;
    }
    uint64_t peek() const { return now_; }

    int sleeps = 0;

private:
    std::mt19937_64 rng_;
    uint64_t now_ = 1'000'000'000;
    uint64_t stall_at_ = 0;
    uint64_t stall_length_ = 0;
};

}  // namespace testsupport
