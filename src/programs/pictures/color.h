// Colour matching and palette loading for the installer's 256-colour screen.
// A palette is 768 bytes: 256 x (red, green, blue), each 0..63.
#pragma once

#include <cstdint>

namespace inst {

// The index of the palette entry nearest to (wr, wg, wb): squared distance,
// entries read as signed bytes, summed in 16-bit signed arithmetic; the
// lowest index wins among equals. 0 when nothing comes nearer than 12000.
int16_t col_lut(int16_t wr, int16_t wg, int16_t wb, const uint8_t* pal);

// Loads all 256 DAC colour registers from the palette `lp`.
void set_pal(const uint8_t* lp);

}  // namespace inst
