// Message and confirmation boxes and the installer's software mouse pointer.
//
// Pointer protocol of the dialogs that take mouse input (get1ok and the line
// editor): show_mp draws the pointer at the mouse position and clears mflag;
// move_mp waits for the retrace, hides it and shows it again; hide_mp puts
// the saved screen area back. Whatever is drawn while the pointer is shown
// must stay clear of it, or the pointer is hidden around the drawing.
#pragma once

#include <cstdint>

namespace inst {

// Result flag of the last message box: err stores its first argument here
// (0 = success message, 1 = failure message); the closing text depends on it.
extern int16_t errv;

// The pointer image (15 x 21 picture block, colour 0 transparent, hot spot
// at its top-left corner) and the screen area under the drawn pointer; both
// in the program's data segment, where the block operations reach them.
constexpr int16_t kPointerW = 15;
constexpr int16_t kPointerH = 21;
constexpr uint32_t kPointerBytes = 350;
extern uint8_t* mp;
extern uint8_t* smp;
// Where the pointer is drawn.
extern int16_t mpx, mpy;
// 1 while the pointer is on the screen.
extern int16_t mp_on;

// Where the start-up finds the pointer image in video memory.
constexpr int16_t kPointerSrcX = 579;
constexpr int16_t kPointerSrcY = 480;

// Takes the pointer image out of video memory into mp.
void init_mp();

// Saves the screen under (mpx, mpy) into smp and draws mp there.
void dl_m();
// Pointer protocol.
void show_mp();
void hide_mp();
void move_mp();

// Shows the present ones of t .. t3 (null = absent) as the lines of a message
// box and waits for a key; sets errv = a first. Without any line nothing is
// shown and no key is awaited.
void err(int16_t a, const char* t, const char* t1, const char* t2, const char* t3);

// Asks question t in a 184 x 80 box at (x, y), 21 characters a line.
// 0 = OK (y, Y, j, J, Enter or a left click on OK), 1 = CANCEL (ESC or a
// left click on CANCEL).
int16_t get1ok(int16_t x, int16_t y, const char* t);

// Reads one key without echo; an extended key's second code is read too.
// Returns the first code.
int wait_key();

// Back to the state of a freshly loaded program (tests).
void msgbox_reset_state();

}  // namespace inst
