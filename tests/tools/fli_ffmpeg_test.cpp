// Our files as another reader sees them: FFmpeg's FLIC decoder.
#include "flienc/fli_encoder.h"
#include "host/record/png_io.h"
#include "run_command.h"
#include "support/test_machine.h"
#include "test_frames.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using flienc::Frame;
using testframes::Rng;

bool have_ffmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

// FFmpeg's pal8 raw video: per picture the 64000 indices, then 256 palette
// entries as 32-bit words 0xAARRGGBB in host order, the 6-bit values widened
// as (v << 2) | (v >> 4).
constexpr size_t kPictureBytes = 64000 + 1024;

// Encodes the frames, lets ffmpeg turn the file into raw pictures on standard output and compares
// them byte by byte. Its messages go to a file, since mixed into the output they would shift the
// picture offsets.
void expect_ffmpeg_sees(const std::vector<Frame>& frames, const std::string& name) {
    testsupport::TempDir dir;
    auto fli = dir.write(name + ".fli", flienc::encode_fli(frames, 5));
    auto errors = dir.path() / "errors.txt";
    auto result = testrun::run("ffmpeg -nostdin -v error -f flic -i " + testrun::quote(fli) +
                               " -f rawvideo -pix_fmt pal8 - 2>" + testrun::quote(errors));
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(testsupport::read_file(errors), "") << "ffmpeg complained about " << name;

    // FFmpeg shows the ring frame as one more picture.
    ASSERT_EQ(result.output.size(), (frames.size() + 1) * kPictureBytes);
    // The index one past the last frame wraps to frame 0, because the ring frame leads back to the
    // start: with 12 frames, picture 12 is compared with frame 0.
    for (size_t i = 0; i <= frames.size(); ++i) {
        const Frame& want = frames[i % frames.size()];
        const auto* pic = reinterpret_cast<const uint8_t*>(result.output.data()) + i * kPictureBytes;
        EXPECT_TRUE(std::equal(want.pixels.begin(), want.pixels.end(), pic)) << name << ": pixels of picture " << i;
        const uint8_t* pal = pic + 64000;
        int wrong = 0;
        for (int k = 0; k < 256; ++k) {
            // Putting the word together from the lowest byte up matches a little-endian host. The
            // top byte is widened first, since 0xFF << 24 does not fit a signed int.
            uint32_t argb = pal[4 * k] | pal[4 * k + 1] << 8 | pal[4 * k + 2] << 16 | uint32_t(pal[4 * k + 3]) << 24;
            uint32_t expected = 0xFF000000u | host::dac_to_8bit(want.palette[3 * k]) << 16 |
                                host::dac_to_8bit(want.palette[3 * k + 1]) << 8 |
                                host::dac_to_8bit(want.palette[3 * k + 2]);
            wrong += argb != expected;
        }
        EXPECT_EQ(wrong, 0) << name << ": palette entries that differ in picture " << i;
    }
}

TEST(FliWithFfmpeg, VariedSequenceDecodesTheSame) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not on PATH";
    expect_ffmpeg_sees(testframes::varied_sequence(), "varied");
}

TEST(FliWithFfmpeg, MovingBlocksAndCycledPaletteDecodeTheSame) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not on PATH";
    Rng rng{77};
    std::vector<Frame> frames;
    // f is not cleared between rounds, so each picture is the one before plus new drawing.
    Frame f = testframes::gradient(0);
    for (int i = 0; i < 12; ++i) {
        testframes::fill_rect(f, 10 + 20 * i, 30 + 5 * i, 40, 30, uint8_t(i * 20));
        testframes::noise(f, rng, 300 - 15 * i, 150, 12, 12);
        // Moves just the green values of entries 16 to 31. The mask keeps them within 6 bits: with
        // k = 31 and i = 11, 31 + 33 = 64 becomes 0.
        for (int k = 16; k < 32; ++k) f.palette[3 * k + 1] = uint8_t((k + i * 3) & 63);
        frames.push_back(f);
    }
    expect_ffmpeg_sees(frames, "moving");
}

TEST(FliWithFfmpeg, SingleBlackFrameDecodesTheSame) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not on PATH";
    std::vector<Frame> frames(1);
    // Gives entry 1 full red. The lone frame must come back twice, as itself and as the ring
    // frame.
    frames[0].palette[3] = 63;
    expect_ffmpeg_sees(frames, "black");
}

}  // namespace
