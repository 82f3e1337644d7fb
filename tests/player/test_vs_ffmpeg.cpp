// Files of our encoder, played by the player and by ffmpeg's flic decoder:
// both show exactly the frames that went in.
#include <filesystem>
#include <random>

#include "flicheck/flicheck.h"
#include "fli_builder.h"
#include "flienc/fli_encoder.h"
#include "host/record/png_io.h"
#include "support/test_machine.h"

namespace {

namespace fs = std::filesystem;

bool have_ffmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

std::vector<flienc::Frame> moving_scene(int count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<flienc::Frame> frames;
    flienc::Frame f;
    for (int i = 0; i < 256; ++i) {
        f.palette[size_t(3 * i)] = uint8_t(i / 4);
        f.palette[size_t(3 * i + 1)] = uint8_t((i * 7) % 64);
        f.palette[size_t(3 * i + 2)] = uint8_t(63 - i / 4);
    }
    for (int n = 0; n < count; ++n) {
        // A block moves, noise flickers in a corner, the palette turns every
        // fourth frame, and every fifth frame repeats the one before.
        if (n % 5 != 4) {
            int bx = (n * 13) % 280, by = (n * 7) % 170;
            for (int y = 0; y < 200; ++y) {
                for (int x = 0; x < 320; ++x) {
                    uint8_t& p = f.pixels[size_t(y * 320 + x)];
                    if (x >= bx && x < bx + 40 && y >= by && y < by + 30) p = uint8_t(200 + n % 50);
                    else if (x < 32 && y < 20) p = uint8_t(rng());
                    else p = uint8_t((x + y + n) / 3);
                }
            }
            if (n % 4 == 3) std::rotate(f.palette.begin(), f.palette.begin() + 3, f.palette.end());
        }
        frames.push_back(f);
    }
    return frames;
}

}  // namespace

TEST(PlayerAndFfmpeg, OurEncodersFilesShowTheSamePicturesInBoth) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not on PATH";
    testsupport::TempDir dir;
    struct Case {
        const char* name;
        std::vector<flienc::Frame> frames;
        uint16_t speed;
    } cases[] = {
        {"moving", moving_scene(24, 5), 3},
        {"one frame", moving_scene(1, 6), 0},
        {"all black", std::vector<flienc::Frame>(3), 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = dir.write(std::string(c.name) + ".fli", flienc::encode_fli(c.frames, c.speed));
        auto result = flicheck::compare(path);
        EXPECT_TRUE(result.same) << result.detail;

        // And the player shows the very frames that went in.
        std::string err;
        auto shown = flicheck::player_pictures(path, &err);
        std::vector<flicheck::Picture> want;
        for (auto& f : c.frames) {
            flicheck::Picture p;
            p.pixels = f.pixels;
            for (int i = 0; i < 768; ++i) p.rgb[size_t(i)] = host::dac_to_8bit(f.palette[size_t(i)]);
            if (want.empty() || !(want.back() == p)) want.push_back(p);
        }
        ASSERT_EQ(shown.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(shown[i] == want[i]) << "picture " << i;
    }
}

namespace {

// 4.6 KB that claim 65535 frames at the slowest speed: 150 one-pixel line
// deltas in turn of colours 1 and 2, so every frame is a new picture.
std::vector<uint8_t> hostile_fli(uint16_t header_frames) {
    std::vector<flitest::Bytes> frames;
    for (int i = 0; i < 150; ++i) {
        flitest::Bytes lc;
        flitest::put16(lc, 0);  // no lines skipped
        flitest::put16(lc, 1);  // one line
        lc.insert(lc.end(), {1, 0, 1, uint8_t(1 + i % 2)});  // one packet: skip 0, copy 1 pixel
        frames.push_back(flitest::frame({flitest::chunk(12, lc)}));
    }
    return flitest::file(header_frames, frames, 0xFFFF);
}

uint32_t le32(const std::vector<uint8_t>& d, size_t at) {
    return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24;
}

// The encoder's 64-level palette chunks (type 11) rewritten as 256-level ones
// (type 4) with every value v as 4v + k, k = 0..3 by entry: the player's DAC
// holds v again, ffmpeg shows 4v + k.
std::vector<uint8_t> with_256_level_palettes(std::vector<uint8_t> fli) {
    size_t frame = 128;
    while (frame + 16 <= fli.size()) {
        const uint32_t frame_size = le32(fli, frame);
        const int chunks = fli[frame + 6] | fli[frame + 7] << 8;
        size_t chunk = frame + 16;
        for (int c = 0; c < chunks && chunk + 6 <= fli.size(); ++c) {
            const uint32_t size = le32(fli, chunk);
            if ((fli[chunk + 4] | fli[chunk + 5] << 8) == 11) {
                fli[chunk + 4] = 4;
                const int packets = fli[chunk + 6] | fli[chunk + 7] << 8;
                size_t at = chunk + 8;
                for (int p = 0; p < packets; ++p) {
                    int count = fli[at + 1] == 0 ? 256 : fli[at + 1];
                    at += 2;
                    for (int e = 0; e < count * 3; ++e, ++at) fli[at] = uint8_t(fli[at] * 4 + (e / 3) % 4);
                }
            }
            chunk += size;
        }
        frame += frame_size;
    }
    return fli;
}

}  // namespace

// Both sides of the check end, within their limits, and say which limit it was.
TEST(PlayerAndFfmpeg, CheckOfAHostileFileIsBoundedAndNamesWhatStoppedIt) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not on PATH";
    testsupport::TempDir dir;
    auto path = dir.write("hostile.fli", hostile_fli(0xFFFF));
    ASSERT_LT(fs::file_size(path), 5000u);
    struct Case {
        const char* what;
        flicheck::Limits limits;
        bool stopped;
        std::vector<std::string> reasons;
    } cases[] = {
        {"default limits: every picture, slow speed or not", {}, false, {}},
        {"more pictures than allowed", {20, 60}, true,
         {"the player: more than 20 pictures (the limit)", "ffmpeg: more than 20 pictures (the limit)"}},
        {"no host time at all", {2000, 0}, true,
         {"the player: still playing after 0 s (the limit)", "ffmpeg: still decoding after 0.001 s (the limit)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = flicheck::compare(path, c.limits);
        EXPECT_EQ(r.verdict == flicheck::Verdict::Stopped, c.stopped) << r.detail;
        for (const std::string& reason : c.reasons) EXPECT_NE(r.detail.find(reason), std::string::npos) << r.detail;
        if (!c.stopped) {
            EXPECT_EQ(r.player_count, 150u) << r.detail;
            EXPECT_EQ(r.ffmpeg_count, 150u) << r.detail;
        } else {
            EXPECT_LE(r.player_count, c.limits.max_pictures);
            EXPECT_LE(r.ffmpeg_count, c.limits.max_pictures);
            EXPECT_FALSE(r.same);
            EXPECT_STREQ(flicheck::verdict_text(r.verdict), "STOPPED");
        }
    }
}

TEST(PlayerAndFfmpeg, CheckerComparesPalettesAtDacPrecisionAndNamesFilesItCannotCheck) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not on PATH";
    testsupport::TempDir dir;
    auto fli = flienc::encode_fli(moving_scene(8, 3), 2);
    auto path256 = dir.write("levels256.fli", with_256_level_palettes(fli));
    ASSERT_NE(testsupport::read_file(path256), std::string(fli.begin(), fli.end())) << "no palette chunk rewritten";
    auto same = flicheck::compare(path256);
    EXPECT_EQ(same.verdict, flicheck::Verdict::Same) << same.detail;
    EXPECT_TRUE(same.same);

    // The case is one: exact 8-bit colours differ, ffmpeg keeping 4v + k.
    std::string err;
    auto ours = flicheck::player_pictures(path256, &err);
    auto theirs = flicheck::ffmpeg_pictures(path256, &err);
    ASSERT_FALSE(ours.empty());
    ASSERT_FALSE(theirs.empty());
    EXPECT_NE(ours[0].rgb, theirs[0].rgb);
    EXPECT_EQ(ours[0].pixels, theirs[0].pixels);

    struct Case {
        const char* what;
        std::filesystem::path path;
        flicheck::Verdict verdict;
    } cases[] = {
        {"missing file", dir.path() / "none.fli", flicheck::Verdict::NotFound},
        {"a folder", dir.path(), flicheck::Verdict::NotFound},
        {"a text file", dir.write("notes.fli", std::string(300, 'x')), flicheck::Verdict::NotFli},
        {"a short file", dir.write("short.fli", std::string(20, '\0')), flicheck::Verdict::NotFli},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = flicheck::compare(c.path);
        EXPECT_EQ(r.verdict, c.verdict) << r.detail;
        EXPECT_FALSE(r.same);
    }
    EXPECT_STREQ(flicheck::verdict_text(flicheck::Verdict::NotFound), "not found");
}
