// The installer's bitmap font: 50 glyphs of 8 x 15 pixels, capitals only, cut
// at start-up out of the resource sheet in video memory, and gr2str, which
// draws a string with them one fixed cell per character.
#pragma once

#include <cstdint>

namespace inst {

constexpr int16_t kGlyphW = 8;
constexpr int16_t kGlyphH = 15;
constexpr int kGlyphCount = 50;
constexpr uint32_t kGlyphBytes = 124;  // picture block: 4 header bytes + 8 x 15
// Size of the glyph store block the start-up obtains.
constexpr uint32_t kGlyphStoreBytes = 10000;
// The font strip in video memory: glyph z at (z * 8, kFontRow).
constexpr int16_t kFontRow = 784;
// Line pitch of callers that write several lines.
constexpr int16_t kLinePitch = 17;
// Drawing mode the installer uses: glyphs opaque on B_COL.
constexpr int16_t kTextOpaque = 6;

// The characters of the font; a character's position is its glyph index.
extern const char zei_set[kGlyphCount + 1];

// Glyph store: glyph z is the picture block at zei2 + z * 124. Obtained by the
// start-up (kGlyphStoreBytes, conventional memory); init_font obtains it
// itself when it is still null.
extern uint8_t* zei2;

// Takes the 50 glyphs out of video memory into zei2.
void init_font();

// The glyph index of character `c` after the conversion to capitals (a-z,
// and the code page 437 umlauts), -1 when the font does not hold it.
int glyph_index(char c);

// Draws `str` with its first cell's top-left corner at (x, y). Mode 6 draws
// every glyph opaque, background pixels in B_COL; other modes leave the
// background pixels as they are. Characters outside the font keep their cell
// unchanged; every character advances the position by 8. Only cells that
// lie wholly on the visible screen are drawn. The string is not changed.
void gr2str(int16_t x, int16_t y, const char* str, int16_t p);

// Back to the state of a freshly loaded program (tests).
void font_reset_state();

}  // namespace inst
