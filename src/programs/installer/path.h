// Destination path entry: the one-line editor get2str, the prompt box aska2,
// the destination dialog get_path and the directory creation make_path.
#pragma once

#include <cstdint>

namespace inst {

// Cursor colour of the line editor, chosen by the start-up.
extern int16_t C_COL;
// The key that ended the last edit: scan code * 256 + character code;
// 1C0Dh Enter (or a left click), 011Bh ESC (or a right click).
extern uint16_t del_str;

constexpr uint16_t kKeyEnter = 0x1C0D;
constexpr uint16_t kKeyEsc = 0x011B;

// Terminator list of aska2: pairs of (character code, scan code), Enter and
// ESC.
extern const char DELL[5];
// Characters the path editor accepts.
extern const char path_chars[];

// Size of the path buffers (pfad and the copies made here).
constexpr int kPathBuf = 96;
// Longest text the prompt box edits and longest destination path.
constexpr int16_t kAskMax = 60;
constexpr int16_t kPathMax = 56;

// Edits `text` in place at (x, y) in overwrite mode, at most `len`
// characters (the buffer holds at least len + 1 bytes), cursor starting at
// `coff`. Keys in `del_set` end the edit, characters of `use_set` are typed;
// a left click ends it as Enter, a right click as ESC. Sets del_str and
// returns the text's length. p_123 has no effect.
int16_t get2str(char* text, int16_t x, int16_t y, const char* del_set, const char* use_set, int16_t len, int16_t coff,
                int16_t p_123);

// Opens the prompt box with `text` and edits `str` (at most `len`
// characters, capped at 60) below it; closes the box. Returns `str`.
char* aska2(const char* text, char* str, int16_t len);

// The destination dialog on the 96-byte buffer `path`: 1 = the normalised
// path (upper case, no trailing backslash) is accepted and exists or was
// created, or is a bare drive such as C: (its root), taken without a test;
// 0 = the user gave up or it cannot be created.
int16_t get_path(char* path);

// Creates `path` level by level if it does not exist; a failure is shown in
// a message box, then one more key is awaited.
void make_path(const char* path);

// Back to the state of a freshly loaded program (tests).
void path_reset_state();

}  // namespace inst
