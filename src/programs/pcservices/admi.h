// The mouse driver wrappers, the mouse event handler `xy`, the key test `hit`
// and the retrace wait `wsync` of the installer.
//
// The event handler writes the mouse words at interrupt time, that is inside
// any call into the machine; readers act only when `mflag` is nonzero, read
// the position right then and clear `mflag` afterwards.
#pragma once

#include <cstdint>

#include "pc/pc.h"

namespace inst {

// Mouse words, written whole by xy at every event.
extern uint16_t xlap;   // horizontal position in driver coordinates
extern uint16_t ylap;   // vertical position in driver coordinates
extern uint16_t qxlap;  // xlap >> 2: horizontal position in screen pixels
extern uint16_t qylap;  // ylap >> 2: vertical position in screen pixels
// Event word: bit 0 an event came since the last clearing; bits 1, 2, 3 the
// left, right and middle button down at that event.
extern uint16_t mflag;

constexpr uint16_t kMouseEvent = 0x01;
constexpr uint16_t kMouseLeft = 0x02;
constexpr uint16_t kMouseRight = 0x04;
constexpr uint16_t kMouseMiddle = 0x08;

// Event mask of the installer's handler: movement, left and right press and
// release.
constexpr uint16_t kXyMask = 0x1F;

// Register records of the driver calls (the handler's segment goes in
// inreg.es).
extern pc::Regs inreg, outreg;

// INT 33h 0000h: the number of buttons when the driver answers, else 0.
int16_t m_init();
// INT 33h 0004h: puts the mouse at (x, y) in driver coordinates.
void m_setpos(int16_t x, int16_t y);
// INT 33h 0007h / 0008h: horizontal and vertical range.
void m_horz(int16_t min, int16_t max);
void m_vert(int16_t min, int16_t max);
// INT 33h 000Ch: `handler` (a far address) is called for the events in `mask`.
void m_user1(pc::RealAddr handler, uint16_t mask);

// The mouse event handler, installed with m_user1(pc::far_proc(xy), kXyMask).
// Reads BX (buttons) and CX, DX (position) of the driver's call.
void xy();

// 1 when a key waits in the BIOS keyboard buffer, 0 otherwise; takes no key.
int16_t hit();

// Waits for the beginning of the next vertical retrace.
void wsync();

// Back to the state of a freshly loaded program (tests).
void admi_reset_state();

}  // namespace inst
