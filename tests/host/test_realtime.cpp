// The real-time mode runs the very event sequence of the virtual clock; the
// host clock only paces it. Played through the runner as a user starts it,
// with a host clock whose sleeps wake late at random.
#include <gtest/gtest.h>

#include <sstream>

#include "host/run/runner.h"
#include "pc/pc.h"
#include "player/fli_dat.h"
#include "support/fake_clock.h"
#include "support/test_machine.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

struct Played {
    int status = -1;
    std::vector<std::pair<std::string, std::string>> pictures;  // name, bytes
    std::string wav;
    std::string err;
};

Played play(const fs::path& out, const std::vector<std::string>& mode, pc::HostClock* clock) {
    host::Environment env;
    env.cwd = QUARVEL_INTRO;
    env.xdg_data_home = (out / "xdg").string();
    env.host_clock = clock;
    std::vector<std::string> args = mode;
    for (const std::string& a :
         {std::string("--capture"), (out / "cap").string(), std::string("--audio-out"), (out / "sound.wav").string(),
          std::string("--"), std::string("intro.dat"), std::string("akt1.fli")})
        args.push_back(a);
    std::ostringstream err;
    Played r;
    r.status = host::run(args,
                         host::Program{.host_name = "quarvel-fli", .dos_name = "FLI.EXE", .dos_main = player::fli_main},
                         env, err);
    r.err = err.str();
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(out / "cap")) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) r.pictures.emplace_back(f.filename().string(), testsupport::read_file(f));
    r.wav = testsupport::read_file(out / "sound.wav");
    return r;
}

uint64_t emulated_ns_of(const std::string& wav) {
    // 44-byte header, then stereo 16-bit frames at 44100 Hz.
    return uint64_t(wav.size() - 44) / 4 * 1'000'000'000ull / 44100;
}

class RealTimeTest : public ::testing::Test {
protected:
    TempDir dir;
    Played virtual_run() {
        static Played r = play(dir.path() / "virtual", {"--headless"}, nullptr);
        return r;
    }
};

TEST_F(RealTimeTest, LateWakingHostGivesThePicturesAndSoundOfTheVirtualClock) {
    Played v = virtual_run();
    ASSERT_EQ(v.status, 1) << v.err;
    ASSERT_GT(v.pictures.size(), 40u);
    for (uint64_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        testsupport::FakeHostClock clock(seed);
        uint64_t start = clock.peek();
        Played r = play(dir.path() / ("real" + std::to_string(seed)), {"--headless", "--realtime"}, &clock);
        EXPECT_EQ(r.status, 1) << r.err;
        ASSERT_EQ(r.pictures.size(), v.pictures.size());
        for (size_t i = 0; i < v.pictures.size(); ++i) {
            EXPECT_EQ(r.pictures[i].first, v.pictures[i].first);
            EXPECT_TRUE(r.pictures[i].second == v.pictures[i].second) << r.pictures[i].first;
        }
        EXPECT_TRUE(r.wav == v.wav) << "sound differs";
        // Paced: the host's time went by as the emulated time did, the last
        // sleep's lateness at most.
        uint64_t emulated = emulated_ns_of(r.wav);
        uint64_t host = clock.peek() - start;
        EXPECT_GE(host + 2'000'000, emulated);
        EXPECT_LE(host, emulated + 60'000'000);
        EXPECT_GT(clock.sleeps, 100);
    }
}

TEST_F(RealTimeTest, AHostStallIsDroppedNotPlayedOutAsABurst) {
    Played v = virtual_run();
    testsupport::FakeHostClock clock(7);
    uint64_t start = clock.peek();
    const uint64_t stall = 3'000'000'000;
    clock.stall(start + 1'000'000'000, stall);
    Played r = play(dir.path() / "stalled", {"--headless", "--realtime"}, &clock);
    EXPECT_EQ(r.status, 1) << r.err;
    ASSERT_EQ(r.pictures.size(), v.pictures.size());
    for (size_t i = 0; i < v.pictures.size(); ++i) EXPECT_TRUE(r.pictures[i].second == v.pictures[i].second) << i;
    EXPECT_TRUE(r.wav == v.wav);
    // The three seconds were lost but for a short catch-up: the run ended
    // about that much later on the host than its emulated length.
    uint64_t emulated = emulated_ns_of(r.wav);
    uint64_t late = clock.peek() - start - emulated;
    EXPECT_GT(late, stall - 60'000'000);
    EXPECT_LT(late, stall + 10'000'000);
}

// A program that polls a port without ever waiting still runs at the host's
// pace, not as fast as the host can call.
TEST(RealTimePace, AProgramThatNeverWaitsKeepsTheHostsPace) {
    testsupport::FakeHostClock clock(11);
    pc::MachineConfig cfg;
    cfg.clock = pc::ClockMode::RealTime;
    cfg.host_clock = &clock;
    testsupport::RecordingFrontend fe;
    pc::Machine m(cfg, &fe);
    const uint64_t start = clock.peek();
    while (m.now_ns() < 500'000'000) pc::inp(0x60);
    EXPECT_GE(clock.peek() - start + 2'000'000, m.now_ns());
    EXPECT_GT(clock.sleeps, 10);
}

}  // namespace
