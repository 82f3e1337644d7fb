// Palette fitting: the conversion table's candidate order and ties, the
// shortcut for equal palettes, and the rewrite of the sheet in video memory.
#include <gtest/gtest.h>

#include <array>

#include "installer/fit.h"
#include "pictures_fixture.h"

namespace pictest {
namespace {

using Pal = std::array<uint8_t, 768>;

void set(Pal& p, int n, int r, int g, int b) {
    p[size_t(3 * n)] = uint8_t(r);
    p[size_t(3 * n + 1)] = uint8_t(g);
    p[size_t(3 * n + 2)] = uint8_t(b);
}

// A screen palette of distinct colours, far from those the cases place.
Pal screen_palette() {
    Pal p{};
    for (int n = 0; n < 256; ++n) set(p, n, n % 8 * 8 + 1, n / 8 % 8 * 8 + 1, n / 64 * 16 + 3);
    return p;
}

TEST(FitTable, CandidatesAreOwnIndexThenZeroThen17To253) {
    Pal palt = screen_palette();
    Pal pneu = palt;
    // 5: equals screen 20 and 30, its own entry is far: the first of them.
    set(pneu, 5, 10, 10, 10);
    set(palt, 20, 10, 10, 10);
    set(palt, 30, 10, 10, 10);
    // 6: equals screen 0 and 40: 0 comes before 17..253.
    set(pneu, 6, 50, 50, 50);
    set(palt, 0, 50, 50, 50);
    set(palt, 40, 50, 50, 50);
    // 7: equals screen 7 and 45: its own index stays.
    set(pneu, 7, 60, 2, 60);
    set(palt, 7, 60, 2, 60);
    set(palt, 45, 60, 2, 60);
    // 8: equals screen 16 only; 16 is never a candidate, 12 and 254 neither
    // (8 goes to the nearest of its own, 0, 17..253).
    set(pneu, 8, 33, 44, 55);
    set(palt, 16, 33, 44, 55);
    set(palt, 12, 33, 44, 55);
    set(palt, 254, 33, 44, 55);
    set(palt, 8, 33, 44, 50);    // distance 25
    set(palt, 100, 33, 44, 51);  // distance 16: strictly nearer
    // 9: a candidate exactly as near as its own index does not win.
    set(pneu, 9, 20, 30, 40);
    set(palt, 9, 20, 30, 43);
    set(palt, 50, 20, 33, 40);
    // 254 and 255 keep their own index whatever they hold.
    set(pneu, 254, 1, 1, 3);
    set(pneu, 255, 1, 1, 3);
    set(palt, 17, 1, 1, 3);

    const uint8_t* conv = inst::r1lut(palt.data(), pneu.data(), 0, nullptr, 0, 0, 0, 0);
    EXPECT_EQ(conv, inst::conv);
    EXPECT_EQ(conv[5], 20);
    EXPECT_EQ(conv[6], 0);
    EXPECT_EQ(conv[7], 7);
    EXPECT_EQ(conv[8], 100);
    EXPECT_EQ(conv[9], 9);
    EXPECT_EQ(conv[0], 0);
    EXPECT_EQ(conv[254], 254);
    EXPECT_EQ(conv[255], 255);
    // No index other than itself ever maps to 1..16, 254 or 255.
    for (int i = 0; i < 256; ++i) {
        int c = conv[i];
        if (c != i) {
            EXPECT_TRUE(c == 0 || (c >= 17 && c <= 253)) << i << " -> " << c;
        }
    }
}

TEST(FitTable, PalettesDifferingOnlyIn1To15TakeTheShortcut) {
    Pal palt = screen_palette();
    set(palt, 17, 63, 0, 0);
    Pal pneu = palt;
    for (int n = 1; n <= 15; ++n) set(pneu, n, 63, 0, 0);
    const uint8_t* conv = inst::r1lut(palt.data(), pneu.data(), 0, nullptr, 0, 0, 0, 0);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(conv[i], i);
    // Entry 16 is compared: the same change there builds a table.
    set(pneu, 16, 63, 0, 0);
    conv = inst::r1lut(palt.data(), pneu.data(), 0, nullptr, 0, 0, 0, 0);
    EXPECT_EQ(conv[16], 17);
    EXPECT_EQ(conv[3], 17);
}

class FitOnCards : public PicturesTest, public ::testing::WithParamInterface<Card> {};

// The installer's call: the 640 x 319 sheet at row 480 is rewritten through
// the table; the visible screen and the rows below the sheet stay.
TEST_P(FitOnCards, RewritesTheSheetRowByRow) {
    start(GetParam());
    paint(0, 480 + 319 + 2, [](int x, int y) { return (x * 3 + y * 7) & 0xFF; });
    auto visible = rows(0, 480);
    auto below = rows(480 + 319, 2);
    auto sheet = rows(480, 319);

    Pal palt = screen_palette(), pneu{};
    // The sheet's colours are the screen's shifted by one index (away from
    // 1..16 and 254, 255), so every colour has one exact partner.
    for (int n = 0; n < 256; ++n) {
        int m = n >= 17 && n <= 252 ? n + 1 : n;
        for (int c = 0; c < 3; ++c) pneu[size_t(3 * n + c)] = palt[size_t(3 * m + c)];
    }
    uint8_t* ppp = far(204800);
    const uint8_t* conv = inst::r1lut(palt.data(), pneu.data(), inst::kFitVideoMemory, ppp, 0, 480, 640, 319);
    for (int n = 17; n <= 252; ++n) ASSERT_EQ(conv[n], n + 1) << n;

    EXPECT_EQ(rows(0, 480), visible);
    EXPECT_EQ(rows(480 + 319, 2), below);
    auto now = rows(480, 319);
    for (size_t i = 0; i < now.size(); ++i) ASSERT_EQ(now[i], conv[sheet[i]]) << i % 640 << "," << 480 + i / 640;
}

INSTANTIATE_TEST_SUITE_P(Cards, FitOnCards, ::testing::ValuesIn(cards()), card_name);

TEST_F(FitOnCards, OnlyTheRectangleChangesAndZeroStaysZero) {
    start();
    paint(0, 480, [](int x, int y) { return (x + y) % 5 == 0 ? 0 : (x * 3 + y) & 0xFF; });
    auto before = rows(0, 480);
    // The sheet's colour n is the screen's 255 - n: the table reverses the
    // indices 2..238, while 0 stays 0 although its colours differ.
    Pal palt = screen_palette(), pneu{};
    for (int n = 0; n < 256; ++n)
        for (int c = 0; c < 3; ++c) pneu[size_t(3 * n + c)] = palt[size_t(3 * (255 - n) + c)];
    uint8_t* buf = far(4 + 101);
    const uint8_t* conv = inst::r1lut(palt.data(), pneu.data(), inst::kFitVideoMemory, buf, 37, 100, 101, 30);
    ASSERT_EQ(conv[0], 0);
    for (int n = 2; n <= 238; ++n) ASSERT_EQ(conv[n], 255 - n) << n;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            uint8_t b = before[size_t(y * 640 + x)];
            bool inside = x >= 37 && x < 138 && y >= 100 && y < 130;
            ASSERT_EQ(px(x, y), inside ? conv[b] : b) << x << "," << y;
            if (b == 0) {
                ASSERT_EQ(px(x, y), 0);
            }
        }
}

}  // namespace
}  // namespace pictest
