// Colour matching, palette loading and the blank-removal routine.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "common/text.h"
#include "pictures/color.h"
#include "pictures_fixture.h"

namespace pictest {
namespace {

using Pal = std::array<uint8_t, 768>;

// Entries not listed stay black and still compete as candidates. Each tuple is index, red, green,
// blue; index 7 fills bytes 21 to 23.
Pal with(std::initializer_list<std::tuple<int, int, int, int>> entries) {
    Pal p{};
    for (auto [n, r, g, b] : entries) {
        p[size_t(3 * n)] = uint8_t(r);
        p[size_t(3 * n + 1)] = uint8_t(g);
        p[size_t(3 * n + 2)] = uint8_t(b);
    }
    return p;
}

TEST(ColLut, NearestEntryLowestIndexAmongEquals) {
    struct Case {
        const char* what;
        Pal pal;
        int r, g, b;
        int want;
    };
    // Each grey level takes four entries in a row, so level 20 first appears at 80 and level 63 at
    // 252.
    Pal ramp{};
    for (int n = 0; n < 256; ++n)
        ramp[size_t(3 * n)] = ramp[size_t(3 * n + 1)] = ramp[size_t(3 * n + 2)] = uint8_t(n / 4);
    // Distance is the sum of squared component differences. For target 63, 10, 10, entry 4 gives 9
    // + 4 + 4 = 17, entry 9 gives 0 + 100 + 100 = 200, and a black entry gives 3969 + 100 + 100 =
    // 4169.
    const Case cases[] = {
        {"exact match", with({{7, 1, 2, 3}, {9, 1, 2, 4}}), 1, 2, 3, 7},
        {"same colour twice", with({{7, 40, 41, 42}, {200, 40, 41, 42}}), 40, 41, 42, 7},
        {"all zero", Pal{}, 63, 63, 63, 0},
        {"distances 17, 200, 4169", with({{4, 60, 12, 8}, {9, 63, 0, 0}}), 63, 10, 10, 4},
        {"first of a run of equals", ramp, 20, 20, 20, 80},
        {"white among the greys", ramp, 63, 63, 63, 252},
        // Entries are signed bytes: 200 reads as -56, farther from 63 than 0 is.
        {"signed entries", with({{0, 0, 0, 0}, {1, 200, 0, 0}}), 63, 0, 0, 0},
        // 128 reads as -128: 3 x 128^2 = 49152 wraps to -16384 in 16 bits,
        // below every real distance.
        {"16-bit sum wraps", with({{3, 128, 128, 128}}), 0, 0, 0, 3},
        // Nothing nearer than 12000: the answer stays 0 although entry 5 is
        // the nearest.
        {"none below 12000",
         [] {
             Pal p;
             p.fill(100);
             p[15] = 101;
             return p;
         }(),
         0, 0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(inst::col_lut(int16_t(c.r), int16_t(c.g), int16_t(c.b), c.pal.data()), c.want) << c.what;
}

class SetPalTest : public PicturesTest {};

TEST_F(SetPalTest, LoadsAllColourRegistersFromIndexZero) {
    start();
    pc::outp(0x3C8, 77);  // a write index left elsewhere
    // With one of three components written, the DAC expects green of register 77 next. Unless
    // set_pal writes the index again, its first byte lands there.
    pc::outp(0x3C9, 1);
    uint8_t* p = far(768);
    // The DAC keeps six bits per component, so the mask lets the bytes read back unchanged.
    for (int i = 0; i < 768; ++i) p[i] = uint8_t((i * 11 + i / 3) & 63);
    inst::set_pal(p);
    EXPECT_EQ(std::vector<uint8_t>(machine->vga().dac(), machine->vga().dac() + 768), std::vector<uint8_t>(p, p + 768));
}

TEST(FreeS, RemovesBlanksTabsLineAndFormFeedsOnly) {
    struct Case {
        std::string in, out;
    };
    // Unlike C's isspace, the routine must leave carriage return and vertical tab in place.
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"C:\\QUARVEL", "C:\\QUARVEL"},
        {" c: \\ spiele\t\\quar vel \n", "c:\\spiele\\quarvel"},
        {"a\fb\rc\vd", "ab\rc\vd"},
        {"\t\t x", "x"},
    };
    for (const Case& c : cases) {
        // The terminator has to move down with the shortened text, and bytes behind it must not be
        // pulled forward: an empty input must not turn into "tail".
        std::string buf = c.in + '\0' + "tail";
        inst::free_s(buf.data());
        EXPECT_EQ(std::string(buf.c_str()), c.out) << '"' << c.in << '"';
    }
    // A null pointer must be accepted; returning at all is the check.
    inst::free_s(nullptr);
}

}  // namespace
}  // namespace pictest
