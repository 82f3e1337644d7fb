// The text mode picture against the page at B800h: which dots of which cell
// get which colour.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/screen/text_screen.h"

namespace {

struct Page {
    std::vector<uint8_t> cells = std::vector<uint8_t>(80 * 25 * 2);
    Page() {
        for (size_t i = 0; i < cells.size(); i += 2) {
            cells[i] = ' ';
            cells[i + 1] = 0x07;
        }
    }
    void put(int col, int row, uint8_t ch, uint8_t attr) {
        cells[2 * (row * 80 + col)] = ch;
        cells[2 * (row * 80 + col) + 1] = attr;
    }
};

uint8_t dot(const host::TextPicture& p, int col, int row, int x, int y) {
    return p.pixels[size_t(row * 16 + y) * 720 + size_t(col * 9 + x)];
}

// Colours of one cell's dots: the glyph's set dots in `fg`, the rest in `bg`.
void expect_cell(const host::TextPicture& p, int col, int row, uint8_t ch, uint8_t fg, uint8_t bg, bool ninth_copies) {
    const uint8_t* glyph = host::text_glyph(ch);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 9; ++x) {
            bool set = x < 8 ? (glyph[y] & (0x80 >> x)) : (ninth_copies && (glyph[y] & 1));
            ASSERT_EQ(dot(p, col, row, x, y), set ? fg : bg) << "char " << int(ch) << " dot " << x << "," << y;
        }
    }
}

}  // namespace

TEST(TextFont, GlyphsAreTheVgaShapesOfCodePage437) {
    // A few shapes whose dots are known: blank, full block, the upper and
    // lower half blocks, the single vertical line, a letter and an umlaut.
    const uint8_t* space = host::text_glyph(' ');
    const uint8_t* block = host::text_glyph(0xDB);
    for (int y = 0; y < 16; ++y) {
        EXPECT_EQ(space[y], 0);
        EXPECT_EQ(block[y], 0xFF);
        EXPECT_EQ(host::text_glyph(0xDF)[y], y < 7 ? 0xFF : 0x00) << y;   // upper half: rows 0-6
        EXPECT_EQ(host::text_glyph(0xDC)[y], y >= 7 ? 0xFF : 0x00) << y;  // lower half: rows 7-15
        EXPECT_EQ(host::text_glyph(0xB3)[y], 0x18) << y;                  // the vertical line
    }
    // 'A' and 'Ä' (8Eh) share their lower part; the umlaut has dots on top.
    const uint8_t* a = host::text_glyph('A');
    const uint8_t* ae = host::text_glyph(0x8E);
    EXPECT_EQ(a[0] | a[1], 0);
    EXPECT_NE(ae[0] | ae[1] | ae[2], 0);
    EXPECT_NE(std::memcmp(a, ae, 16), 0);
    // The smiley of 01h, not a blank control character.
    EXPECT_NE(host::text_glyph(0x01)[4], 0);
}

TEST(TextScreen, CharactersAndAttributesBecomeColouredDots) {
    struct Case {
        const char* what;
        uint8_t ch, attr;
        uint8_t fg, bg;
        bool ninth_copies;
        bool blink_on;
    };
    const Case cases[] = {
        {"grey on black", 'N', 0x07, 7, 0, false, true},
        {"bright white on blue", 'e', 0x1F, 15, 1, false, true},
        {"yellow on red", 0x84, 0x4E, 14, 4, false, true},
        {"line character repeats its last dot", 0xC4, 0x07, 7, 0, true, true},
        {"full block repeats its last dot", 0xDB, 0x2A, 10, 2, true, true},
        {"only C0h-DFh repeat: a corner outside them does not", 0xB4, 0x07, 7, 0, false, true},
        {"blinking character in its on phase", 'B', 0x87, 7, 0, false, true},
        {"bit 7 is blink, not a bright background", 'B', 0xF0, 0, 7, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page page;
        page.put(37, 12, c.ch, c.attr);
        host::TextCursor no_cursor;
        no_cursor.shown = false;
        host::TextPicture pic;
        host::render_text(page.cells.data(), no_cursor, nullptr, c.blink_on, pic);
        ASSERT_EQ(pic.width, 720);
        ASSERT_EQ(pic.height, 400);
        expect_cell(pic, 37, 12, c.ch, c.fg, c.bg, c.ninth_copies);
        // The cells around it stay blank grey on black.
        expect_cell(pic, 36, 12, ' ', 7, 0, false);
        expect_cell(pic, 37, 13, ' ', 7, 0, false);
    }
}

TEST(TextScreen, BlinkingCharactersAndTheCursorVanishInTheOffPhase) {
    Page page;
    page.put(0, 0, 'X', 0x8C);  // blinking light red on black
    page.put(5, 3, 'k', 0x1E);  // the cursor's cell: yellow on blue
    host::TextCursor cursor;
    cursor.column = 5;
    cursor.row = 3;
    cursor.first_line = 13;
    cursor.last_line = 14;
    host::TextPicture on, off;
    host::render_text(page.cells.data(), cursor, nullptr, true, on);
    host::render_text(page.cells.data(), cursor, nullptr, false, off);
    expect_cell(on, 0, 0, 'X', 12, 0, false);
    expect_cell(off, 0, 0, ' ', 12, 0, false);
    // The cursor covers lines 13 and 14 of its cell, all nine dots, in the
    // cell's foreground colour; the rest of the cell is the character.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 9; ++x) {
            bool glyph_dot = x < 8 && (host::text_glyph('k')[y] & (0x80 >> x));
            uint8_t plain = glyph_dot ? 14 : 1;
            EXPECT_EQ(dot(on, 5, 3, x, y), (y == 13 || y == 14) ? 14 : plain) << x << "," << y;
            EXPECT_EQ(dot(off, 5, 3, x, y), plain) << x << "," << y;
        }
    }
}

TEST(TextScreen, PictureOfATextScreenCarriesTheDacAndTheCursor) {
    Page page;
    page.put(0, 1, 'K', 0x07);
    std::vector<uint8_t> dac(768);
    for (size_t i = 0; i < dac.size(); ++i) dac[i] = uint8_t(i % 64);
    pc::Screen text;
    text.mode = 3;
    text.text = page.cells.data();
    text.dac = dac.data();
    text.cursor_column = 1;
    text.cursor_row = 1;
    text.cursor_first = 0;
    text.cursor_last = 15;
    host::TextPicture storage;
    pc::Screen shown = host::picture_of(text, storage);
    EXPECT_TRUE(shown.graphics);
    EXPECT_EQ(shown.width, 720);
    EXPECT_EQ(shown.height, 400);
    EXPECT_EQ(shown.pitch, 720);
    EXPECT_EQ(std::memcmp(shown.dac, dac.data(), 768), 0);
    expect_cell(storage, 0, 1, 'K', 7, 0, false);
    for (int y = 0; y < 16; ++y) EXPECT_EQ(dot(storage, 1, 1, 4, y), 7);  // a full-cell cursor
    // A graphics screen passes through untouched.
    pc::Screen graphics;
    graphics.graphics = true;
    graphics.width = 320;
    graphics.pixels = dac.data();
    EXPECT_EQ(host::picture_of(graphics, storage).pixels, dac.data());
}
