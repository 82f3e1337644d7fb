// The shipped songs, played through the kit, the timer service and the chip
// at the tick rate of the program that plays them.
#include <fstream>
#include <iterator>

#include "kit/song_format.h"
#include "render.h"
#include <gtest/gtest.h>

namespace {

// Each case pairs a song file with the timer divisor it is played at. One test works out the
// playing time from the song's header bytes alone, the other renders 20 seconds and checks levels
// overall and second by second.
struct SongCase {
    const char* file;
    uint16_t divisor;
};
void PrintTo(const SongCase& c, std::ostream* os) { *os << c.file; }


// A file that can't be opened yields an empty vector, which the size assertions in the tests catch
// before any byte is indexed.
std::vector<uint8_t> read_song(const std::string& name) {
    std::ifstream in(std::string(QUARVEL_SONG_DIR) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

class ShippedSongTest : public ::testing::TestWithParam<SongCase> {};

TEST_P(ShippedSongTest, LastsAboutAMinuteBeforeItLoops) {
    std::vector<uint8_t> song = read_song(GetParam().file);
    // 21 bytes is a song with no instruments, orders or events: a 17-byte header plus two 16-bit
    // counts.
    ASSERT_GT(song.size(), 21u);
    EXPECT_LE(song.size(), 20000u) << "the installer's song buffer";
    namespace fmt = kit::song;
    uint32_t n1 = song[fmt::kInstrumentCount];
    uint32_t orders = song[fmt::kInstruments + fmt::kInstrumentSize * n1];
    // A row byte of 0 means 256. A row lasts speed + 1 ticks, so 10 orders of 64 rows at speed 5
    // take 3840 ticks, about 60 seconds with divisor 0x4900.
    uint32_t rows = song[fmt::kRows] ? song[fmt::kRows] : 256;
    double ticks = double(orders) * rows * (song[fmt::kSpeed] + 1);
    double seconds = ticks * GetParam().divisor / 1193182.0;
    EXPECT_GT(seconds, 40);
    EXPECT_LT(seconds, 100);
}

TEST_P(ShippedSongTest, SoundsWithoutClipping) {
    std::vector<uint8_t> song = read_song(GetParam().file);
    ASSERT_FALSE(song.empty());
    songrender::Audio a = songrender::render(song, 20, GetParam().divisor, 22050);
    ASSERT_GE(a.count(), size_t(20 * 22050));
    songrender::Levels l = songrender::levels(a);
    EXPECT_GT(l.rms, 0.03) << "not silent";
    EXPECT_EQ(l.clipped, 0u);
    EXPECT_LT(l.peak, 30000);
    // Every second has sound in it: no long gaps.
    for (size_t s = 0; s < 20; ++s) {
        int peak = 0;
        // Samples are interleaved stereo, hence the factor 2: second 3 spans samples 132300 to
        // 176399.
        for (size_t i = s * 22050 * 2; i < (s + 1) * 22050 * 2; ++i) peak = std::max(peak, std::abs(int(a.frames[i])));
        EXPECT_GT(peak, 1000) << "second " << s;
    }
    // Kept for listening: sox <file> -n stat
    songrender::write_wav(std::string(GetParam().file) + ".wav", a);
}

INSTANTIATE_TEST_SUITE_P(Songs, ShippedSongTest,
                         ::testing::Values(SongCase{"titel.dat", 0x4900}, SongCase{"intro.dat", 0x4300}),
                         [](const ::testing::TestParamInfo<SongCase>& i) {
                             // Test names can't contain a dot, so the five-letter stem is kept.
                             return std::string(i.param.file).substr(0, 5);
                         });

}  // namespace
