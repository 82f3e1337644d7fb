// The animation player: command line, playlist and the FLI playback loop.
#pragma once

#include <cstdint>

#include "pc/pc.h"

namespace player {

#pragma pack(push, 1)
struct fli_head {
    uint32_t size;
    uint16_t magic;   // AF11h
    uint16_t frames;  // not counting the ring frame
    uint16_t width;
    uint16_t hight;
    uint16_t depth;
    uint16_t flag;
    uint16_t speed;  // ticks of the timer service per frame
    uint32_t next;
    uint32_t frit;
    uint8_t nix[102];
};
struct fli_frame_head {
    uint32_t size;   // including this header
    uint16_t magic;  // F1FAh
    uint16_t chunks;
    uint8_t nix[8];
};
struct fli_chunk {
    uint32_t size;  // including this header
    uint16_t type;
};
#pragma pack(pop)
static_assert(sizeof(fli_head) == 128 && sizeof(fli_frame_head) == 16 && sizeof(fli_chunk) == 6);

constexpr uint16_t kFliMagic = 0xAF11;
constexpr uint16_t kFrameMagic = 0xF1FA;
constexpr uint16_t kPlayerDivisor = 0x4300;
constexpr uint32_t kFrameBufferSize = 66u * 1024u;

// The built-in sequence, played from the current directory when the command
// line names no file.
extern const char* const kSequence[11];

// Mode word bits.
constexpr uint16_t kModeLoop = 1;
constexpr uint16_t kModeMessages = 2;
constexpr uint16_t kModeStill = 4;

// Results of play_fli.
constexpr int16_t kPlayedOrKey = 0;
constexpr int16_t kNotFli = 1;
constexpr int16_t kCannotOpen = 2;

// Command-line state, kept for tests after a run.
extern uint16_t mode;
extern int16_t midi;
extern int16_t track;
extern int16_t fli_nam;
extern int16_t dat_nam;
extern uint8_t* dig;
extern uint8_t* ppp;

// Plays one FLI file with its top-left corner at (x, y).
int16_t play_fli(int16_t x, int16_t y, const char* name, uint16_t mode);

// Reads the options into mode, midi, track, fli_nam and dat_nam.
void scan_args(int argc, char** argv);
// The player's face for its host: by the rules scan_args reads them with,
// the index of the argument (argv[0] the program) that names the animation
// to play, the last one that is no option and no song file; 0 for the
// built-in sequence.
int animation_argument(int argc, const char* const* argv);
// Reads a signed decimal number as the C library's atoi does, kept in 16 bits.
int16_t atoi16(const char* s);

// The player's main program; returns the exit status.
int fli_main(int argc, char** argv);

// Clears the module state; every run and every test starts here.
void reset_state();

}  // namespace player
