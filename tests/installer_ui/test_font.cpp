// The bitmap font: glyphs taken from the sheet, strings drawn in capitals.
#include "ui_fixture.h"

using namespace inst;
using uitest::Shot;
using uitest::UiTest;

class FontTest : public UiTest {};

// Both cases of a letter share one index, so 'a' and 'A' give 0, and the umlauts pair up the same
// way: \x84 and \x8E both give 41. A character without a glyph, the terminating zero included,
// gives -1.
TEST_F(FontTest, GlyphOrderIsTheFontStrip) {
    const std::pair<char, int> cases[] = {
        {'A', 0},  {'Z', 25},    {'0', 26},    {'9', 35},    {'-', 36},    {'\'', 37},   {'`', 38},    {'.', 39},
        {' ', 40}, {'\x8E', 41}, {'\x99', 42}, {'\x9A', 43}, {'!', 44},    {'?', 45},    {':', 46},    {'\\', 47},
        {',', 48}, {'_', 49},    {'a', 0},     {'z', 25},    {'\x84', 41}, {'\x94', 42}, {'\x81', 43}, {'/', -1},
        {'*', -1}, {'\xE1', -1}, {'(', -1},    {'#', -1},    {'~', -1},    {'\0', -1},
    };
    // The cast through uint8_t makes a failure print the code as 0 to 255, even where char is
    // signed.
    for (auto [c, z] : cases) EXPECT_EQ(glyph_index(c), z) << int(uint8_t(c));
}

TEST_F(FontTest, InitTakesEveryGlyphFromTheStrip) {
    start();
    // An assertion, because the loop below reads through this pointer.
    ASSERT_NE(zei2, nullptr);
    for (int z = 0; z < 50; ++z) {
        // A glyph takes 124 bytes: width and height as two little-endian words, then 8 * 15 = 120
        // pixels row by row. The last pixel of glyph 0 is at 4 + 14 * 8 + 7 = 123, and glyph 1
        // starts at 124.
        const uint8_t* b = zei2 + z * 124;
        EXPECT_EQ(b[0] | b[1] << 8, 8);
        EXPECT_EQ(b[2] | b[3] << 8, 15);
        for (int r = 0; r < 15; ++r)
            for (int c = 0; c < 8; ++c) ASSERT_EQ(b[4 + r * 8 + c], uitest::glyph_px(z, c, r)) << z;
    }
}

TEST_F(FontTest, LowerCaseAndUmlautsAreDrawnAsCapitals) {
    start();
    gr2str(16, 100, "Lesen Sie bitte auch die", kTextOpaque);
    EXPECT_TRUE(text_is(visible(), 16, 100, "LESEN SIE BITTE AUCH DIE"));
    gr2str(16, 140, "verf\x81gbar. \x84\x94 \x8E\x99\x9A", kTextOpaque);
    EXPECT_TRUE(text_is(visible(), 16, 140,
                        "VERF\x9A"
                        "GBAR. \x8E\x99 \x8E\x99\x9A"));
    // The caller's string is left as it was.
    char s[] = "abc";
    // A writable array, so capitals written back in place would show up in the comparison.
    gr2str(0, 0, s, kTextOpaque);
    EXPECT_STREQ(s, "abc");
}

TEST_F(FontTest, CharactersOutsideTheFontKeepTheirCell) {
    start();
    // The second and third characters have no glyph, yet each still moves the position on by 8: A
    // is at 200, the gap covers 208 to 223, and B lands at 224.
    gr2str(200, 50, "A\xE1/B", kTextOpaque);
    Shot s = visible();
    EXPECT_TRUE(cell_is(s, 200, 50, 0));
    for (int r = 0; r < 15; ++r)
        for (int c = 8; c < 24; ++c) ASSERT_EQ(at(s, 200 + c, 50 + r), uitest::backdrop(200 + c, 50 + r));
    EXPECT_TRUE(cell_is(s, 224, 50, 1));
}

TEST_F(FontTest, EmptyStringDrawsNothingAndBlanksEraseText) {
    start();
    gr2str(100, 100, "", kTextOpaque);
    EXPECT_EQ(visible(), before);
    gr2str(100, 100, "QUARVEL", kTextOpaque);
    // Seven blanks cover the same 7 * 8 = 56 columns as the word. In opaque mode a blank paints
    // its whole cell in the box colour, which is what erases the letters.
    gr2str(100, 100, "       ", kTextOpaque);
    Shot s = visible();
    for (int r = 0; r < 15; ++r)
        for (int c = 0; c < 56; ++c) ASSERT_EQ(at(s, 100 + c, 100 + r), uitest::kBox);
    // Column 156 and row 115 are the first ones outside the painted area.
    EXPECT_EQ(at(s, 156, 100), uitest::backdrop(156, 100));
    EXPECT_EQ(at(s, 100, 115), uitest::backdrop(100, 115));
}

TEST_F(FontTest, OtherModesLeaveTheBackgroundPixels) {
    start();
    gr2str(40, 60, "K", 0);
    Shot s = visible();
    for (int r = 0; r < 15; ++r)
        for (int c = 0; c < 8; ++c) {
            uint8_t g = uitest::glyph_px(10, c, r);
            // Without kTextOpaque a zero pixel of the glyph is skipped, so the backdrop shows
            // through there.
            ASSERT_EQ(at(s, 40 + c, 60 + r), g ? g : uitest::backdrop(40 + c, 60 + r));
        }
}

// Cells that would reach past the visible screen are left out, so text never
// lands in the sheet below it; the others keep their places.
TEST_F(FontTest, CellsOffTheVisibleScreenAreNotDrawn) {
    start();
    // A copy of the video memory from row 480 on, taken before drawing so that any stray write
    // below the screen is noticed.
    std::vector<uint8_t> sheet(machine->vga().vram().begin() + 640 * 480, machine->vga().vram().end());
    gr2str(624, 100, "ABC", kTextOpaque);  // C would start at 640
    gr2str(0, 470, "ABC", kTextOpaque);    // rows 470..484
    gr2str(-4, 200, "ABC", kTextOpaque);   // A would start left of the screen
    Shot s = visible();
    EXPECT_TRUE(cell_is(s, 624, 100, 0));
    EXPECT_TRUE(cell_is(s, 632, 100, 1));
    EXPECT_EQ(at(s, 0, 470), uitest::backdrop(0, 470));
    // A would cover columns -4 to 3. The cell is dropped whole, not clipped, so column 0 keeps its
    // backdrop while B still starts at 4.
    EXPECT_EQ(at(s, 0, 200), uitest::backdrop(0, 200));
    EXPECT_TRUE(cell_is(s, 4, 200, 1));
    EXPECT_TRUE(cell_is(s, 12, 200, 2));
    std::vector<uint8_t> after(machine->vga().vram().begin() + 640 * 480, machine->vga().vram().end());
    EXPECT_EQ(after, sheet);
}
