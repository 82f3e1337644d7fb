// Palette fitting of a picture in video memory: maps each colour of the
// picture's palette to the nearest colour of the screen palette and rewrites
// the picture's pixels through that table, one row at a time.
#pragma once

#include <cstdint>

namespace inst {

// `bld` value for a picture that lies in video memory.
constexpr int32_t kFitVideoMemory = -4;

// The conversion table of the last r1lut call: picture index -> screen index.
extern uint8_t conv[256];

// Builds `conv` from the screen palette `palt` and the picture palette
// `pneu` (768 bytes each, 0..63) and, for bld = -4, rewrites the sx x sy
// picture at (x, y) in video memory through it, row by row through the row
// buffer `interc` (at least 4 + sx bytes). When entry 0 and entries 16..255
// of both palettes agree the picture is left alone. Other bld values only
// build the table. Returns `conv`.
uint8_t* r1lut(const uint8_t* palt, const uint8_t* pneu, int32_t bld, uint8_t* interc, int16_t x, int16_t y, int16_t sx,
               int16_t sy);

// Back to the state of a freshly loaded program (tests).
void fit_reset_state();

}  // namespace inst
