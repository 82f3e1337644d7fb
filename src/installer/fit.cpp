/*
 * Finds, for a picture drawn with the palette `pneu`, the nearest colours in `palt`, and can
 * recolour its pixels on the screen to match. r1lut builds the shared table conv and returns a
 * pointer to it. The next call or fit_reset_state therefore overwrites an earlier result.
 */
#include "installer/fit.h"

#include <cstring>

#include "vesa/vesa.h"

namespace inst {

uint8_t conv[256] = {};

namespace {

// Components up to 63 give at most 3 * 63 * 63 = 11907, which int16_t holds.
int16_t distance(const uint8_t* a, const uint8_t* b) {
    int16_t dr = int16_t(a[0] - b[0]), dg = int16_t(a[1] - b[1]), db = int16_t(a[2] - b[2]);
    return int16_t(dr * dr + dg * dg + db * db);
}

void build_table(const uint8_t* palt, const uint8_t* pneu) {
    for (int i = 1; i <= 253; ++i) {
        const uint8_t* want = pneu + 3 * i;
        // The picture's own index first, then 0 and 17..253; ties keep the
        // earlier candidate.
        int16_t dmin = distance(want, palt + 3 * i);
        int rmin = i;
        auto consider = [&](int c) {
            int16_t d = distance(want, palt + 3 * c);
            if (d < dmin) {
                dmin = d;
                rmin = c;
            }
        };
        consider(0);
        for (int c = 17; c <= 253; ++c) consider(c);
        conv[i] = uint8_t(rmin);
    }
}

}  // namespace

uint8_t* r1lut(const uint8_t* palt, const uint8_t* pneu, int32_t bld, uint8_t* interc, int16_t x, int16_t y,
               int16_t sx, int16_t sy) {
    for (int i = 0; i < 256; ++i) conv[i] = uint8_t(i);
    // Compares colours 0 and 16 to 255 (48 / 3 = 16, 720 / 3 = 240 colours); a difference in 1 to
    // 15 alone leaves the identity table.
    if (std::memcmp(pneu, palt, 3) == 0 && std::memcmp(pneu + 48, palt + 48, 720) == 0) return conv;
    build_table(palt, pneu);
    if (bld != kFitVideoMemory || !interc || sx < 1) return conv;
    // A row of the screen is at most 640 pixels.
    if (sx > 640) sx = 640;
    uint8_t* px = interc + 4;
    for (int r = 0; r < sy; ++r) {
        int16_t row = int16_t(y + r);
        gpic_vesa(x, row, sx, 1, interc);
        for (int i = 0; i < sx; ++i) px[i] = conv[px[i]];
        spic_vesa(x, row, interc);
    }
    return conv;
}

void fit_reset_state() { std::memset(conv, 0, sizeof conv); }

}  // namespace inst
