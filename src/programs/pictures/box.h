// Framed boxes: o_box parks the screen area a box will cover in the XMS box
// store (block `ehand`), fills it with the box colour and draws a two-pixel
// frame; s_box puts the area back. Up to five boxes stack; close them in the
// reverse order of opening.
#pragma once

#include <cstdint>

namespace inst {

constexpr int kBoxSlots = 5;
// Where slot 0's saved area begins in the box store; the areas of all open
// boxes together take at most one full screen from there.
constexpr int32_t kBoxAreaStart = 153600;

// Slot table: offset of each slot's saved area in `ehand` (-1 = free) and its
// length, width x height + 8.
extern int32_t woff[kBoxSlots];
extern uint32_t wlen[kBoxSlots];

// Box background colour, chosen by the start-up.
extern int16_t B_COL;
// Palette the frame shades are looked up in; all zero, so every frame line
// comes out in colour 0.
extern uint8_t stdpal[768];

// Opens a box at (x, y), sx x sy pixels, and returns its number 0..4. A box
// reaching off the visible screen is cut to it; with all five slots open,
// nothing of the box on the screen, or no room left for its area in the box
// store, nothing happens and the result is -1.
int16_t o_box(int16_t x, int16_t y, int16_t sx, int16_t sy);
// Closes box `nam`, putting its saved area back. A free or unknown number
// does nothing.
void s_box(int16_t nam);

// Saves the screen rectangle (x, y, sx x sy) at offset pos of block h as
// width, height and the rows; sx is limited to 1..640.
void gpic_xms(int16_t x, int16_t y, int16_t sx, int16_t sy, uint32_t pos, uint16_t h);
// Puts a rectangle saved by gpic_xms at offset pos of block h back on the
// screen with its top-left pixel at (x, y).
void spic_xms(int16_t x, int16_t y, uint32_t pos, uint16_t h);

// Back to the state of a freshly loaded program (tests).
void box_reset_state();

}  // namespace inst
