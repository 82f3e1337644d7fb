// The installer's 8 x 15 screen font: 50 glyphs, capitals, digits and a few
// marks, drawn for the resource sheet.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace mkmedium {

constexpr int kGlyphWidth = 8;
constexpr int kGlyphHeight = 15;
constexpr int kGlyphCount = 50;

// The order in which the installer expects the glyphs on the sheet, as code
// page 437 bytes (0x8E, 0x99, 0x9A are the umlauts A, O, U).
constexpr std::string_view kGlyphOrder = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-'`. \x8E\x99\x9A!?:\\,_";
static_assert(kGlyphOrder.size() == kGlyphCount);

// One glyph, row by row: 1 where the glyph is inked, 0 for background.
using Glyph = std::array<uint8_t, kGlyphWidth * kGlyphHeight>;

// The glyph of a code page 437 character of the font; false when the font
// does not hold the character.
bool glyph_of(unsigned char c, Glyph& out);

}  // namespace mkmedium
