// The BIOS text mode as a VGA shows it: 80 x 25 cells of 9 x 16 dots, a
// picture of 720 x 400 pixels whose values index the DAC. No window code:
// the window, the capture and recordings all take their text screens here.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "pc/frontend.h"

namespace host {

constexpr int kTextColumns = 80;
constexpr int kTextRows = 25;
constexpr int kCellWidth = 9;
constexpr int kCellHeight = 16;
constexpr int kTextWidth = kTextColumns * kCellWidth;  // 720
constexpr int kTextHeight = kTextRows * kCellHeight;   // 400

struct TextCursor {
    int column = 0, row = 0;
    int first_line = 13, last_line = 14;  // scan lines of the cell it covers
    bool shown = true;
};

// The 16 rows of code page 437 character `c`, the leftmost dot in bit 7.
const uint8_t* text_glyph(uint8_t c);

struct TextPicture {
    int width = kTextWidth, height = kTextHeight;
    std::vector<uint8_t> pixels = std::vector<uint8_t>(size_t(kTextWidth) * kTextHeight);
    std::array<uint8_t, 768> palette{};  // the DAC, 6-bit values
};

// Draws the page `cells` (80 x 25 pairs of character and attribute, as at
// B800h) and its cursor the way a VGA does in mode 3: attribute bits 0-3 are
// the foreground colour, bits 4-6 the background, bit 7 makes the character
// blink; the line-drawing characters C0h-DFh repeat their eighth dot in the
// ninth column. `blink_on` is the phase of blinking characters and of the
// cursor (false: both are off). Colour n shows DAC entry n.
void render_text(const uint8_t* cells, const TextCursor& cursor, const uint8_t* dac, bool blink_on, TextPicture& out);

// A front end's view of any screen as pixels: graphics screens as they are,
// a text screen drawn into `storage` (cursor and blinking characters shown).
pc::Screen picture_of(const pc::Screen& screen, TextPicture& storage, bool blink_on = true);

}  // namespace host
