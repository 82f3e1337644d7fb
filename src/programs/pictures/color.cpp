#include "pictures/color.h"

#include "pc/pc.h"

namespace inst {

namespace {

// The square of a difference as a 16-bit processor forms it: the difference
// and the low word of the product wrap.
uint16_t square16(int8_t have, int16_t want) {
    int16_t d = int16_t(uint16_t(int16_t(have)) - uint16_t(want));
    return uint16_t(int32_t(d) * int32_t(d));
}

}  // namespace

int16_t col_lut(int16_t wr, int16_t wg, int16_t wb, const uint8_t* pal) {
    int16_t best = 0;
    int16_t best_d = 12000;
    for (int n = 0; n < 256; ++n) {
        const uint8_t* e = pal + 3 * n;
        uint16_t sum = uint16_t(square16(int8_t(e[0]), wr) + square16(int8_t(e[1]), wg) + square16(int8_t(e[2]), wb));
        int16_t d = int16_t(sum);
        if (d < best_d) {
            best_d = d;
            best = int16_t(n);
        }
    }
    return best;
}

void set_pal(const uint8_t* lp) {
    pc::outp(0x3C8, 0);
    pc::outsb(0x3C9, lp, 768);
}

}  // namespace inst
