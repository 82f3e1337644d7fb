// The playback loop: fixtures from another program, play-once and loop
// modes, the ring frame, frame pacing, keys, and files that lie.
#include <random>

#include "host/record/png_io.h"
#include "player_fixture.h"

using namespace flitest;

namespace {
// These tests put FLI byte streams, built in memory from frames and chunks or read from the
// fixture folder, through the player on a simulated machine. They then check its result code, the
// screen pixels, the DAC colours and the machine's clock. Keys are either pressed at once or
// queued with a time in nanoseconds, at which the running playback meets them. Playback leaves a
// key in the buffer, so tests that play several files in a row must take it out between runs. The
// later tests feed in short, contradictory or randomly damaged files and check that the guard
// around the player's memory still holds.
const std::filesystem::path kFixtures = QUARVEL_TEST_DATA "/fli";

Bytes read_bytes(const std::filesystem::path& p) {
    std::string s = testsupport::read_file(p);
    return Bytes(s.begin(), s.end());
}
}  // namespace

class PlaybackTest : public PlayerTest {
protected:
    void SetUp() override { start_playback_machine(); }
};

TEST_F(PlaybackTest, ForeignFliFilesPlayAsTheirReferencePicture) {
    host::IndexedImage ref;
    std::string err;
    ASSERT_TRUE(host::read_indexed_png(kFixtures / "hopper-frame0.png", ref, &err)) << err;
    ASSERT_EQ(ref.width, 128);
    for (const char* name : {"hopper-af11.fli", "hopper-af11-palette-last.fli"}) {
        SCOPED_TRACE(name);
        // 0xEE marks the screen beforehand, so a pixel the player never wrote can be told from one
        // it drew.
        std::memset(player::screen_base(), 0xEE, player::kScreenBytes);
        EXPECT_EQ(play(read_bytes(kFixtures / name)), player::kPlayedOrKey);
        int wrong = 0;
        for (int y = 0; y < 128; ++y) {
            // Mismatches are counted and checked once after the loops, so a wrong picture gives
            // one failure instead of up to 16384.
            for (int x = 0; x < 128; ++x) wrong += pixel(x, y) != ref.pixels[size_t(y * 128 + x)];
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(pixel(128, 0), 0xEE) << "the rest of the screen is untouched";
        EXPECT_EQ(pixel(0, 128), 0xEE);
        for (int i = 0; i < ref.palette_size * 3; ++i) {
            // The DAC value is widened to 8 bits first, because the PNG's palette holds 8-bit
            // values.
            ASSERT_EQ(host::dac_to_8bit(dac()[i]), ref.palette[size_t(i)]) << "palette byte " << i;
        }
    }
}

TEST_F(PlaybackTest, TheFlcVariantIsNotAnFliOfThisPlayer) {
    std::memset(player::screen_base(), 0xEE, player::kScreenBytes);
    EXPECT_EQ(play(read_bytes(kFixtures / "hopper-flc.fli")), player::kNotFli);
    // The marker still stands at the first pixel, so the file was refused before anything was
    // drawn.
    EXPECT_EQ(pixel(0, 0), 0xEE);
}

TEST_F(PlaybackTest, MissingFileAndBadFrameMagic) {
    EXPECT_EQ(player::play_fli(0, 0, "nothere.fli", 0), player::kCannotOpen);
    Bytes bad = frame({brun_fill(1, 4, 3)});
    // Byte 4 comes right after the record's four-byte size and is the low byte of the frame magic.
    // The damaged frame is the second one, so the first has already been drawn when the error is
    // found.
    bad[4] = 0x12;
    EXPECT_EQ(play(file(2, {frame({brun_fill(1, 4, 5)}), bad})), player::kNotFli);
    EXPECT_EQ(pixel(0, 0), 5) << "what was drawn stays";
}

TEST_F(PlaybackTest, PlayOnceShowsEveryFrameAndLeavesTheLastOnScreen) {
    // The header counts three frames but four records follow; the fourth is the ring frame, which
    // leads from the last picture back to the first. Had it been played, the pixel would be 1
    // instead of 3.
    Bytes f = file(3, {frame({brun_fill(1, 1, 1)}), frame({brun_fill(1, 1, 2)}), frame({brun_fill(1, 1, 3)}),
                       frame({brun_fill(1, 1, 1)})});
    EXPECT_EQ(play(f, 0), player::kPlayedOrKey);
    EXPECT_EQ(pixel(0, 0), 3) << "the ring frame is not played once through";
}

TEST_F(PlaybackTest, FramesArePacedOnTheTickCounter) {
    // Ten frames of 7 ticks at 1193182 / 17152 ticks a second: about 1.006 s.
    std::vector<Bytes> frames(10, frame({}));
    frames.push_back(frame({}));
    uint64_t t0 = machine->now();
    EXPECT_EQ(play(file(10, frames, 7)), player::kPlayedOrKey);
    double seconds = double(machine->now() - t0) / pc::kPitHz;
    // One tick is 17152 / 1193182 s, about 14.4 ms, so the tolerance of 20 ms lets through an
    // error of one tick but not of two, and a frame too many or too few (7 ticks, about 0.1 s)
    // fails clearly.
    EXPECT_NEAR(seconds, 70.0 * 17152 / 1193182, 0.02);
}

TEST_F(PlaybackTest, LoopModeRepeatsThroughTheRingFrameUntilAKeyAndLeavesTheKey) {
    // Frame 0 draws colour 1 at x=0; frame 1 colour 2 at x=1; the ring frame
    // turns x=1 back; each frame also bumps a counter pixel at x=10 by drawing.
    Bytes f = file(2,
                   {frame({brun_fill(1, 1, 1)}), frame({chunk(12, {0, 0, 1, 0, 1, 1, 1, 2})}),
                    frame({chunk(12, {0, 0, 1, 0, 1, 1, 1, 0})})},
                   2);
    fe.keys.push_back({2'000'000'000ull, 0x39, ' '});
    EXPECT_EQ(play(f, player::kModeLoop), player::kPlayedOrKey);
    EXPECT_GE(machine->now_ns(), 2'000'000'000ull);
    // A frame lasts 2 ticks, about 29 ms, so playback has to notice the key within three frames or
    // so.
    EXPECT_LT(machine->now_ns(), 2'100'000'000ull);
    EXPECT_TRUE(pc::dos_kbhit()) << "the key stays in the buffer";
    EXPECT_EQ(pixel(0, 0), 1);
}

TEST_F(PlaybackTest, OneFrameFileInLoopModeShowsTheRingFrameOverAndOver) {
    Bytes f = file(1, {frame({brun_fill(1, 2, 4)}), frame({chunk(12, {0, 0, 1, 0, 1, 1, 1, 6})})}, 1);
    fe.keys.push_back({500'000'000ull, 0x1C, '\r'});
    EXPECT_EQ(play(f, player::kModeLoop), player::kPlayedOrKey);
    EXPECT_EQ(pixel(0, 0), 4);
    // Only the ring frame draws colour 6, at x=1; the 4 at x=0 shows it was laid over frame 0 and
    // did not replace it.
    EXPECT_EQ(pixel(1, 0), 6);
}

TEST_F(PlaybackTest, LoopsThatNeverReachAKeyTestStillEndOnAKey) {
    struct Case {
        const char* what;
        Bytes file;
    } cases[] = {
        {"no frames at all", file(0, {frame({brun_fill(1, 1, 1)})}, 3)},
        {"frames without chunks at speed 0", file(2, {frame({}), frame({}), frame({})}, 0)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The clock runs on from one case to the next, so the key is timed from now and not from
        // zero.
        fe.keys.push_back({machine->now_ns() + 300'000'000ull, 0x01, 0x1B});
        EXPECT_EQ(play(c.file, player::kModeLoop), player::kPlayedOrKey);
        uint16_t k;
        // This also takes the key out of the buffer; left there, it would end the next case
        // straight away.
        ASSERT_TRUE(machine->keyboard().buffer_get(k));
    }
}

TEST_F(PlaybackTest, AKeyWaitingBeforePlaybackEndsBeforeTheFirstChunkAfterTheFirstDelay) {
    machine->key_event(0x39, ' ');
    uint64_t t0 = machine->now();
    std::memset(player::screen_base(), 0xEE, 10);
    EXPECT_EQ(play(file(1, {frame({brun_fill(1, 1, 1)})}, 20)), player::kPlayedOrKey);
    EXPECT_EQ(pixel(0, 0), 0xEE);
    // Twenty ticks are about 0.29 s: exactly one frame delay passes before the waiting key is
    // seen.
    EXPECT_NEAR(double(machine->now() - t0) / pc::kPitHz, 20.0 * 17152 / 1193182, 0.02);
}

TEST_F(PlaybackTest, AFileThatEndsBeforeItsFrameCountEndsWithAnError) {
    Bytes f = file(5, {frame({brun_fill(1, 1, 3)}), frame({brun_fill(1, 1, 4)})});
    // Frames missing from the count are an error, yet the second and last one present stays on
    // screen. The cut file below differs: its only frame is there but lacks its last 200 bytes,
    // and that counts as played.
    EXPECT_EQ(play(f), player::kNotFli);
    EXPECT_EQ(pixel(0, 0), 4);
    Bytes cut = file(1, {frame({chunk(16, Bytes(3200, 7))})});
    cut.resize(cut.size() - 200);  // the frame's data end early
    EXPECT_EQ(play(cut), player::kPlayedOrKey);
    EXPECT_EQ(pixel(0, 0), 7);
    EXPECT_TRUE(guard_intact());
}

TEST_F(PlaybackTest, DataReachingOutsideTheScreenOrItsChunkIsCut) {
    struct Case {
        const char* what;
        Bytes file;
    } cases[] = {
        {"byte run of 400 rows", file(1, {frame({brun_fill(400, 320, 1)})}, 0, 320, 400)},
        {"line delta past row 199", file(1, {frame({chunk(12, {198, 0, 3, 0, 1, 0, 0x80, 2, 1, 0, 0x80, 2, 1, 0, 0x80, 2})})})},
        {"line delta skips far past the end", file(1, {frame({chunk(12, {0, 0, 1, 0, 255, 255, 127, 255, 0x81, 3})})})},
        {"copy chunk for a 640 x 480 frame", file(1, {frame({chunk(16, Bytes(64000, 3))})}, 0, 640, 480)},
        {"black frame larger than the screen", file(1, {frame({chunk(13, {})})}, 0, 1000, 1000)},
        {"chunk larger than its frame", [] {
             Bytes fr = frame({brun_fill(1, 320, 5)});
             // A frame header takes 16 bytes, so bytes 16 and 17 are the low half of the first
             // chunk's size, which now claims at least 65535 bytes.
             fr[16] = 0xFF;
             fr[17] = 0xFF;
             return file(1, {fr});
         }()},
        {"chunk size below its header", [] {
             Bytes fr = frame({brun_fill(1, 320, 5), brun_fill(1, 320, 6)});
             // A chunk's size includes its own 6-byte header, so a step of 2 would land inside
             // that header instead of on the second chunk.
             fr[16] = 2;
             return file(1, {fr});
         }()},
        {"chunk count past the data", file(1, {frame({brun_fill(1, 3, 5)}, 500)})},
        {"palette packets past colour 255", [] {
             Bytes d;
             put16(d, 3);
             // Each packet skips 200 colours and then gives a count of 0, which means 256, hence
             // the 768 bytes. The first packet alone would run from colour 200 to 455.
             for (int i = 0; i < 3; ++i) {
                 d.push_back(200);
                 d.push_back(0);
                 d.insert(d.end(), 768, 1);
             }
             return file(1, {frame({chunk(11, d)})});
         }()},
        {"frame larger than the frame buffer", file(2, {frame({brun_fill(1, 320, 5), chunk(16, Bytes(80000, 1))}),
                                                      frame({brun_fill(1, 1, 8)})})},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        int16_t r = play(c.file);
        // Either result will do here; what matters is that playback ends and writes nothing over
        // the guard.
        EXPECT_TRUE(r == player::kPlayedOrKey || r == player::kNotFli);
        EXPECT_TRUE(guard_intact());
    }
    // This looks at the screen left by the last case, so the oversized frame must stay at the end
    // of the table.
    EXPECT_EQ(pixel(0, 0), 8) << "after an oversized frame the next one plays";
}

TEST_F(PlaybackTest, RandomlyDamagedFilesEndWithAResult) {
    Bytes good = file(3,
                      {frame({palette64(0, 0, 10, 20, 30), brun_fill(200, 320, 4)}),
                       frame({chunk(12, {0, 0, 2, 0, 1, 5, 3, 1, 2, 3, 1, 0, 0xFE, 9})}), frame({chunk(13, {})}),
                       frame({chunk(16, Bytes(64000, 2))})},
                      0);
    // The fixed seed makes the same damaged files on every run, so a round number in a failure
    // message is enough to find the file again.
    std::mt19937 rng(1234);
    for (int round = 0; round < 300; ++round) {
        Bytes f = good;
        int flips = 1 + int(rng() % 40);
        // Damage starts at byte 128, behind the file header, so the frame count, size and speed
        // stay as built and the frame records take the hits.
        for (int i = 0; i < flips; ++i) f[128 + rng() % (f.size() - 128)] = uint8_t(rng());
        // Every third round also cuts the file, at the shortest to its bare header.
        if (round % 3 == 0) f.resize(128 + rng() % (f.size() - 128));
        // A loop that would play on for ever is stopped by a key.
        uint16_t k;
        // A key left over from the round before would stop this one at its first delay, before its
        // damaged data were read.
        while (machine->keyboard().buffer_get(k)) {
        }
        fe.keys.push_back({machine->now_ns() + 200'000'000ull, 0x01, 0x1B});
        int16_t r = play(f, round % 2 ? player::kModeLoop : 0);
        ASSERT_TRUE(r == player::kPlayedOrKey || r == player::kNotFli) << "round " << round;
        ASSERT_TRUE(guard_intact()) << "round " << round;
    }
}
