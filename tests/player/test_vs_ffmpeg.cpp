// Files of our encoder, played by the player and by ffmpeg's flic decoder:
// both show exactly the frames that went in.
#include <random>

#include "flicheck/flicheck.h"
#include "flienc/fli_encoder.h"
#include "host/png_io.h"
#include "support/test_machine.h"

namespace {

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
