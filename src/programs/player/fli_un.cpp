/*
 * Decodes line-delta chunks onto the mode 13h screen and drives the DAC, the timer and the
 * interrupt mask for the player. dec_lc walks the packets and hands each run to fill_run or
 * copy_run, which cut it to the screen. The caller uses sync_t before set_pal and then writes the
 * returned mask back.
 */
#include "player/fli_un.h"

#include <algorithm>
#include <cstring>

#include "pc/pc.h"

namespace player {

// Mode 13h has no banks: the window's bytes stay where they are for the mode.
uint8_t* screen_base() { return pc::video_window() + 0; }

namespace {

// Fills or copies a run at a screen offset, cut to the screen.
void fill_run(uint8_t* screen, int64_t off, int64_t n, uint8_t value) {
    int64_t from = std::max<int64_t>(off, 0), to = std::min<int64_t>(off + n, kScreenBytes);
    if (from < to) std::memset(screen + from, value, size_t(to - from));
}

void copy_run(uint8_t* screen, int64_t off, const uint8_t* src, int64_t n) {
    // Bytes cut off at the front are skipped in src too: off = -3 and n = 5 store src[3] and
    // src[4] at offsets 0 and 1.
    int64_t from = std::max<int64_t>(off, 0), to = std::min<int64_t>(off + n, kScreenBytes);
    if (from < to) std::memcpy(screen + from, src + (from - off), size_t(to - from));
}

}  // namespace

void dec_lc(int16_t x, int16_t y, const uint8_t* data, size_t len) {
    if (len < 4) return;
    uint8_t* screen = screen_base();
    uint16_t first = uint16_t(data[0] | (data[1] << 8));
    uint16_t lines = uint16_t(data[2] | (data[3] << 8));
    size_t rp = 4;
    int64_t row = int64_t(kScreenWidth) * (int64_t(y) + first) + x;
    for (uint16_t l = 0; l < lines; ++l, row += kScreenWidth) {
        if (rp >= len || row >= kScreenBytes) return;  // data or screen used up
        uint8_t packets = data[rp++];
        int64_t wp = row;
        for (uint8_t p = 0; p < packets; ++p) {
            if (rp + 2 > len) return;
            wp += data[rp++];
            // The signs work the other way round from brun_chunk: positive copies, negative
            // repeats one byte. At x = 0, skip 2, size FDh and value 9 set columns 2 to 4 to 9.
            // Size 0 only skips.
            int8_t size = int8_t(data[rp++]);
            if (size > 0) {
                int64_t n = std::min<int64_t>(size, int64_t(len - rp));
                copy_run(screen, wp, data + rp, n);
                rp += size_t(n);
                wp += size;
            } else if (size < 0) {
                if (rp >= len) return;
                fill_run(screen, wp, -int64_t(size), data[rp++]);
                wp -= size;
            }
        }
    }
}

void set_pal(const uint8_t* pal) {
    pc::outp(0x3C8, 0);
    pc::outsb(0x3C9, pal, 768);
}

uint16_t sync_t(uint16_t divisor) {
    uint8_t mask = pc::inp(0x21);
    pc::outp(0x21, uint8_t(mask | 0x03));
    while (!(pc::inp(0x3DA) & 0x08)) {
    }
    // 36h selects channel 0 with the low byte first, so the two writes below must keep their
    // order.
    pc::outp(0x43, 0x36);
    pc::outp(0x40, uint8_t(divisor & 0xFF));
    pc::outp(0x40, uint8_t(divisor >> 8));
    return mask;
}

}  // namespace player
