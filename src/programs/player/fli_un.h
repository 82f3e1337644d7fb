// The hardware-near routines of the player: the line-delta decoder, the
// palette upload to the DAC and the retrace sync that restarts the timer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace player {

constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 200;
constexpr int32_t kScreenBytes = kScreenWidth * kScreenHeight;

// The mode-13h frame buffer at A000:0000.
uint8_t* screen_base();

// Applies a line-delta chunk's `len` data bytes at frame corner (x, y).
// Nothing is read past the data or written outside the 64000-byte screen.
void dec_lc(int16_t x, int16_t y, const uint8_t* data, size_t len);

// Sends 768 DAC values (0..63) for colours 0..255.
void set_pal(const uint8_t* pal);

// Masks the timer and keyboard requests, waits for the vertical retrace and
// reloads timer channel 0 with `divisor` there. The low byte of the result is
// the mask from before; the caller writes it back to port 21h.
uint16_t sync_t(uint16_t divisor);

}  // namespace player
