// The two pictures of the installer: the logo backdrop and the resource sheet
// with the mouse pointer and the screen font.
#pragma once

#include <string>

#include "pcx_write.h"

namespace mkmedium {

// Resource sheet layout, in sheet coordinates (the installer loads the sheet
// at video memory row 480 and cuts the pointer and the glyphs out of it).
constexpr int kSheetWidth = 640;
constexpr int kSheetHeight = 319;  // rows 480..798 of video memory
constexpr int kPointerX = 579;
constexpr int kPointerY = 0;
constexpr int kPointerWidth = 15;
constexpr int kPointerHeight = 21;
constexpr int kFontX = 0;
constexpr int kFontY = 304;

// Colours of the sheet's own palette.
constexpr uint8_t kSheetText = 1;
constexpr uint8_t kSheetPointerEdge = 2;
constexpr uint8_t kSheetPointerFill = 3;

// The 640 x 480 logo with its palette. Besides the colours of the picture
// the palette holds the box background (5, 5, 27), the cursor red
// (63, 10, 10) and every colour the sheet uses, so that the installer's
// colour matching and palette fitting find them exactly.
Picture make_logo();

// The picture of the program icon, kIconArtSize pixels square, 8-bit RGB
// row by row: the right part of the logo's landscape (sky, moon, mountains,
// lake) behind the title's first letter in the title's gold.
constexpr int kIconArtSize = 400;
struct IconArt {
    std::vector<uint8_t> rgb;
};
IconArt make_icon_art();

// The same icon as SVG, kIconArtSize units square, from the same art: the
// sky's colour ramp, the stars, moon, ridges and pines, the lake as their
// darkened mirror image and the letter's font pixels as blocks.
std::string make_icon_svg();

// The 640 x 319 resource sheet: background 0, the pointer at (579, 0), the
// 50 glyphs side by side at (0, 304).
Picture make_sheet();

}  // namespace mkmedium
