// The installer's 640 x 480 x 256 screen in VESA mode 0x101: mode set-up,
// bank windows, block transfers and lines.
//
// Address model: pixel (x, y) lies at linear address 640 * y + x of the video
// memory; the high word of that address is the bank, the low word the offset
// within segment A000h while the bank is selected. Rows past 479 continue at
// the same pitch as off-screen storage (the installer uses them up to row
// 798).
//
// Nothing here writes outside the first kVideoBytes of video memory or
// touches picture blocks outside conventional memory, whatever the arguments;
// see the notes at each operation for what happens to arguments the
// installer never passes.
#pragma once

#include <cstdint>

#include "pc/pc.h"

namespace inst {

constexpr int16_t kScreenW = 640;
constexpr int16_t kScreenH = 480;
// The video memory the installer requires and relies on: 512 KB, rows 0 to
// 818 whole (640 * 819 = 524160 bytes). Pixels beyond it are never written.
constexpr uint32_t kVideoBytes = 512u * 1024u;

// Picture block: 16-bit width, 16-bit height, then width * height colour
// indices row by row. Blocks live in conventional memory (farmalloc).
struct pic_blk {
    int16_t width;
    int16_t height;
};
static_assert(sizeof(pic_blk) == 4);
constexpr uint32_t pic_blk_bytes(int16_t w, int16_t h) { return 4u + uint32_t(w) * uint32_t(h); }

// ---- module state (filled by set_640_480, read-only afterwards) ----------
extern uint8_t VESA_BUF[512];  // mode information of mode 0x101
extern pc::RealAddr WIN_FUNC;  // the BIOS's window function, 0 = none
extern int16_t VESA_RD_WIN;    // window for reading: 0 = A, 1 = B, 2 = none
extern int16_t VESA_WR_WIN;    // window for writing, same coding
extern int16_t VESA_GRAN;      // window positions per 64 KB bank
// Clip window: columns x_winn .. sx_winn - 1, rows y_winn .. sy_winn - 1.
extern int16_t x_winn, sx_winn, y_winn, sy_winn;

// Back to the state before set_640_480 (a freshly loaded program).
void reset_state();

// Switches mode 0x101 on and fills the module state. 1 = done; 0 = no VESA
// BIOS, no mode 0x101, a window granularity that is not 1, 2, 4, 8, 16, 32 or
// 64 KB, windows smaller than 64 KB, or the mode switch refused. On every 0 but the last the
// screen mode, WIN_FUNC, VESA_GRAN and the window numbers are unchanged.
// A window whose segment is not A000h is not chosen.
int16_t set_640_480();

// ---- bank windows --------------------------------------------------------
// INT 10h 4F05h: selects `position` (in granularity units) for `window`.
// Window number 2 (none) selects nothing.
void set_win(int16_t window, uint16_t position);
// position += VESA_GRAN, then set_win(window, position).
void next_win(int16_t window, uint16_t& position);
// position += VESA_GRAN, then selects it for the write and then the read
// window through the window function (through INT 10h when the BIOS gave
// none).
void inc_win(uint16_t& position);

// ---- block transfers -----------------------------------------------------
// Colour 0 transparent; clipped on all sides to the clip window.
void ppic_vesa(int16_t x, int16_t y, const uint8_t* blk);
// Every pixel stored; clipped at the left and top edges. Rows reach the
// off-screen rows. Columns past 639 and rows past the video memory are cut.
void spic_vesa(int16_t x, int16_t y, const uint8_t* blk);
// Colour 0 stored as the low byte of bg. Meant for x >= 0, y >= 0; other
// positions are cut as by spic_vesa.
void spic_vesa_as1(int16_t x, int16_t y, const uint8_t* blk, int16_t bg);
// Takes the w x h rectangle at (x, y) into blk (4 + w * h bytes), header
// included. Block pixels of columns and rows cut off at the left and top
// (and past column 639 or the video memory) are left as they were.
void gpic_vesa(int16_t x, int16_t y, int16_t w, int16_t h, uint8_t* blk);

// ---- lines ---------------------------------------------------------------
// Sets (x, y) .. (x + len - 1, y). Meant for x >= 0, y >= 0, len >= 0,
// x + len <= 640; a run outside that is cut to the row's columns 0 .. 639,
// and rows above 0 or past the video memory are not drawn.
void lineh_v(int16_t x, int16_t y, int16_t len, int16_t colour);
// A line between two points, clipped to the clip window.
void line_v(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t colour);
// line_v from (x, y) to (x, y + len - 1) for len > 0, to (x, y + len + 1)
// otherwise.
void linev_v(int16_t x, int16_t y, int16_t len, int16_t colour);

}  // namespace inst
