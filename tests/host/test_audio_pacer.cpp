#include <gtest/gtest.h>

#include <cmath>

#include "host/window/sdl_frontend.h"

namespace {

constexpr int kRate = 44100;

// The chip's sound in 5 ms pieces into a device that plays 10 ms pieces at
// its own clock, `drift` faster than the host's. Returns the queue lengths
// (ms) seen after the first second and whether the device ever ran dry then.
struct Outcome {
    double lowest_ms = 1e9, highest_ms = 0;
    bool ran_dry = false;
    double played_s = 0;
};

Outcome run_device(double drift, double seconds) {
    host::AudioPacer pacer(kRate);
    std::vector<int16_t> chip(size_t(kRate / 200) * 2), out;
    double queued = 0, device_owed = 0;
    Outcome o;
    for (size_t i = 0; i < chip.size(); ++i) chip[i] = int16_t(1000 * std::sin(double(i / 2) / 20));
    for (int step = 0; step < int(seconds * 200); ++step) {
        pacer.push(chip.data(), chip.size() / 2, uint32_t(queued), out);
        queued += double(out.size() / 2);
        // Half a device period passes.
        device_owed += kRate / 200.0 * (1 + drift);
        while (device_owed >= kRate / 100.0) {
            device_owed -= kRate / 100.0;
            double take = std::min(queued, kRate / 100.0);
            if (step > 200 && take < kRate / 100.0) o.ran_dry = true;
            queued -= take;
            o.played_s += take / kRate;
        }
        if (step > 200) {
            o.lowest_ms = std::min(o.lowest_ms, queued * 1000 / kRate);
            o.highest_ms = std::max(o.highest_ms, queued * 1000 / kRate);
        }
    }
    return o;
}

TEST(AudioPacer, HoldsAShortLeadAgainstTheDevicesDrift) {
    for (double drift : {-0.005, -0.001, 0.0, 0.001, 0.005}) {
        SCOPED_TRACE(drift);
        // Uncorrected, half a percent would empty or overfill the queue within 20 s.
        Outcome o = run_device(drift, 20);
        EXPECT_FALSE(o.ran_dry);
        EXPECT_GT(o.lowest_ms, 0.0);
        EXPECT_LT(o.highest_ms, 50.0);
        // Nothing was dropped: the device played all the time, at its own pace.
        EXPECT_NEAR(o.played_s, 20.0 * (1 + drift), 0.05);
    }
}

TEST(AudioPacer, StartsAndRestartsALeadAheadAndDropsAFarTooLongQueue) {
    host::AudioPacer pacer(kRate);
    std::vector<int16_t> chip(220 * 2, 100), out;
    pacer.push(chip.data(), 220, 0, out);
    EXPECT_NEAR(double(out.size() / 2), 1323 + 220, 2) << "30 ms of silence ahead of the first piece";
    EXPECT_EQ(out[0], 0);
    pacer.push(chip.data(), 220, 1300, out);
    EXPECT_NEAR(double(out.size() / 2), 220, 3);
    pacer.push(chip.data(), 220, kRate, out);  // a second queued: the device stalled
    EXPECT_TRUE(out.empty());
    pacer.push(chip.data(), 220, 0, out);  // ran dry: a lead again
    EXPECT_GT(out.size() / 2, 1323u);
}

}  // namespace
