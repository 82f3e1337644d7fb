// Start-up of the installer: XMS and memory checks, the memory blocks of the
// run, the VESA screen and the mouse, the shutdown routine, the break and
// critical-error handlers, the title music, the logo backdrop and the
// resource sheet below the screen with the pointer and the font taken from it.
#pragma once

#include <cstdint>

#include "pictures/pcx.h"

namespace inst {

constexpr uint16_t kMinXmsKb = 1000;
constexpr uint32_t kPbBufSize = 8192;
constexpr uint32_t kPppSize = 200u * 1024u;
constexpr int16_t kSheetY = 480;

// Copy buffer and progress text (8192 bytes).
extern uint8_t* pbBuf;
// Work buffer (200 KB): the row buffer of the palette fitting.
extern uint8_t* ppp;
// Screen palette and the resource sheet's palette.
extern uint8_t sys_pal[768];
extern uint8_t wpal[768];
// The line editor's cursor colour C_COL (installer/path.h) is chosen here.
// Picture record of the two loads.
extern pcx_o pcxis;

// Ends the program itself on every failure (console message before the
// screen is up, end_pb afterwards). 1 when start-up is complete.
int16_t init_ed(int16_t isc);
// Video mode and mouse; ends the program when mode 0x101 cannot be set.
void hw_init();
// Frees what init_ed obtained (each block once, XMS block included).
void free_blocks();

// Back to the state of a freshly loaded program (tests).
void startup_reset_state();

}  // namespace inst
