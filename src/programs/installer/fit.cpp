#include "installer/fit.h"

#include <algorithm>
#include <cstring>

#include "vesa/vesa.h"

namespace inst {

uint8_t conv[256] = {};

namespace {

// The screen palette split into its components, so that the distances of one
// picture colour to all 256 screen colours are taken in one plain loop.
struct Planes {
    int16_t r[256], g[256], b[256];
};

// Squared distances of `want` to every screen colour, as 16-bit sums.
void distances(const uint8_t* want, const Planes& p, int16_t (&d)[256]) {
    const int16_t wr = want[0], wg = want[1], wb = want[2];
    for (int c = 0; c < 256; ++c) {
        int16_t dr = int16_t(wr - p.r[c]), dg = int16_t(wg - p.g[c]), db = int16_t(wb - p.b[c]);
        d[c] = int16_t(dr * dr + dg * dg + db * db);
    }
}

void build_table(const uint8_t* palt, const uint8_t* pneu) {
    Planes p;
    for (int c = 0; c < 256; ++c) {
        p.r[c] = palt[3 * c];
        p.g[c] = palt[3 * c + 1];
        p.b[c] = palt[3 * c + 2];
    }
    int16_t d[256];
    for (int i = 1; i <= 253; ++i) {
        distances(pneu + 3 * i, p, d);
        int16_t dmin = std::min(d[i], d[0]);
        for (int c = 17; c <= 253; ++c) dmin = std::min(dmin, d[c]);
        // The picture's own index first, then 0 and 17..253; ties keep the
        // earlier candidate.
        int rmin = 0;
        if (d[i] == dmin) rmin = i;
        else if (d[0] != dmin) rmin = int(std::find(d + 17, d + 254, dmin) - d);
        conv[i] = uint8_t(rmin);
    }
}

}  // namespace

uint8_t* r1lut(const uint8_t* palt, const uint8_t* pneu, int32_t bld, uint8_t* interc, int16_t x, int16_t y, int16_t sx,
               int16_t sy) {
    for (int i = 0; i < 256; ++i) conv[i] = uint8_t(i);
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
