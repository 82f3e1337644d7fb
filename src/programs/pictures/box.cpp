#include "pictures/box.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "pc/pc.h"
#include "pcservices/xms.h"
#include "pictures/color.h"
#include "vesa/vesa.h"

namespace inst {

int32_t woff[kBoxSlots] = {-1, -1, -1, -1, -1};
uint32_t wlen[kBoxSlots] = {};
int16_t B_COL = 0;
uint8_t stdpal[768] = {};

namespace {

// The XMS moves reach their conventional-memory side by real-mode address, so
// the row buffer (a one-row picture block: 4 header bytes and up to 640
// pixels) and a word for the saved position live in the program's data
// segment.
constexpr uint32_t kRowBufSize = 644;
struct Scratch {
    uint8_t row[kRowBufSize];
    uint8_t word[2];
};
Scratch* scratch = nullptr;

Scratch* area() {
    if (!scratch) scratch = static_cast<Scratch*>(pc::static_data(&scratch, sizeof(Scratch)));
    return scratch;
}

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

void save_word(uint16_t h, uint32_t pos, uint16_t v) {
    Scratch* s = area();
    if (!s) return;
    put16(s->word, v);
    sicher_xms(h, s->word, pos, 2);
}

// A refused fetch reads as 0.
uint16_t fetch_word(uint16_t h, uint32_t pos) {
    Scratch* s = area();
    if (!s) return 0;
    put16(s->word, 0);
    hole_xms(h, s->word, pos, 2);
    return get16(s->word);
}

uint16_t even(uint16_t n) { return uint16_t((n + 1) & ~1); }

}  // namespace

void gpic_xms(int16_t x, int16_t y, int16_t sx, int16_t sy, uint32_t pos, uint16_t h) {
    Scratch* s = area();
    if (!s) return;
    sx = std::clamp<int16_t>(sx, 1, kScreenW);
    uint16_t m = even(uint16_t(sx));
    save_word(h, pos, uint16_t(sx));
    save_word(h, pos + 2, uint16_t(sy));
    for (int i = 0; i < sy; ++i) {
        gpic_vesa(x, int16_t(y + i), sx, 1, s->row);
        // For an odd width the extra byte lands on the next row's first byte,
        // which that row's move overwrites.
        sicher_xms(h, s->row + 4, pos + 4 + uint32_t(i) * uint32_t(sx), m);
    }
}

void spic_xms(int16_t x, int16_t y, uint32_t pos, uint16_t h) {
    Scratch* s = area();
    if (!s) return;
    uint16_t w = fetch_word(h, pos);
    int16_t rows = int16_t(fetch_word(h, pos + 2));
    // Only what gpic_xms can have saved fits the row buffer.
    if (w < 1 || w > kScreenW) return;
    put16(s->row, w);
    put16(s->row + 2, 1);
    uint16_t m = even(w);
    for (int i = 0; i < rows; ++i) {
        hole_xms(h, s->row + 4, pos + 4 + uint32_t(i) * w, m);
        spic_vesa(x, int16_t(y + i), s->row);
    }
}

int16_t o_box(int16_t x, int16_t y, int16_t sx, int16_t sy) {
    // Cut the box to the visible screen; the frame follows the cut edges.
    int x0 = std::max<int>(x, 0), y0 = std::max<int>(y, 0);
    int x1 = std::min<int>(int(x) + sx, kScreenW), y1 = std::min<int>(int(y) + sy, kScreenH);
    if (x1 <= x0 || y1 <= y0) return -1;
    x = int16_t(x0);
    y = int16_t(y0);
    sx = int16_t(x1 - x0);
    sy = int16_t(y1 - y0);

    int k = 0;
    while (k < kBoxSlots && woff[k] != -1) ++k;
    if (k == kBoxSlots) return -1;  // all slots open
    int32_t at = k == 0 ? kBoxAreaStart : woff[k - 1] + int32_t(wlen[k - 1]);
    uint32_t len = uint32_t(sx) * uint32_t(sy) + 8;
    // The area and the spare byte of an odd row move stay inside the store;
    // a box that would not fit is not opened.
    if (uint32_t(at) + len + 1 > kBoxStoreBytes) return -1;
    woff[k] = at;
    wlen[k] = len;
    save_word(ehand, uint32_t(woff[k]), uint16_t(x));
    save_word(ehand, uint32_t(woff[k]) + 2, uint16_t(y));
    gpic_xms(x, y, sx, sy, uint32_t(woff[k]) + 4, ehand);

    for (int i = 0; i < sy; ++i) lineh_v(x, int16_t(y + i), sx, B_COL);
    // A box narrower or lower than 3 pixels has no room for the frame.
    if (sx >= 3 && sy >= 3) {
        auto shade = [](int16_t g) { return col_lut(g, g, g, stdpal); };
        lineh_v(x, y, int16_t(sx - 1), shade(30));
        linev_v(x, y, int16_t(sy - 1), shade(30));
        lineh_v(int16_t(x + 1), int16_t(y + 1), int16_t(sx - 3), shade(35));
        linev_v(int16_t(x + 1), int16_t(y + 1), int16_t(sy - 3), shade(35));
        linev_v(int16_t(x + sx - 2), int16_t(y + 1), int16_t(sy - 2), shade(20));
        lineh_v(int16_t(x + 1), int16_t(y + sy - 2), int16_t(sx - 2), shade(20));
        linev_v(int16_t(x + sx - 1), y, sy, shade(10));
        lineh_v(x, int16_t(y + sy - 1), sx, shade(10));
    }
    return int16_t(k);
}

void s_box(int16_t nam) {
    if (nam < 0 || nam >= kBoxSlots || woff[nam] == -1) return;
    uint32_t at = uint32_t(woff[nam]);
    int16_t x = int16_t(fetch_word(ehand, at));
    int16_t y = int16_t(fetch_word(ehand, at + 2));
    spic_xms(x, y, at + 4, ehand);
    woff[nam] = -1;
}

void box_reset_state() {
    std::fill(std::begin(woff), std::end(woff), -1);
    std::fill(std::begin(wlen), std::end(wlen), 0u);
    B_COL = 0;
    std::memset(stdpal, 0, sizeof stdpal);
    scratch = nullptr;
}

}  // namespace inst
