// The installer's music: starts the sound kit and the timer service, loads
// and switches songs from song files, stops everything again.
#pragma once

#include <cstdint>

namespace install_mus {

constexpr uint32_t kSongBufferSize = 20000;
constexpr uint32_t kSampleBufferSize = 1600;
// About 63.85 ticks a second.
constexpr uint16_t kDivisor = 0x4900;
constexpr uint16_t kSoundRunning = 0x0001;

// Song buffer (kSongBufferSize bytes) and sample buffer (kSampleBufferSize
// bytes), allocated with farmalloc by the installer's start-up, which also
// frees them after deini_mus.
extern uint8_t* mus;
extern uint8_t* mul_s;
// Music flags: bit 0 the music is running.
extern uint16_t sound;

// Starts the kit, its sample output and the timer; no song plays yet. Does
// nothing while the music runs or while a buffer is missing. Always 1.
int16_t ini_mus();
// Loads the song file pf + str (at most 95 characters joined) into the song
// buffer and starts it. A file that cannot be opened or does not fit the
// buffer is refused and the music goes on unchanged. Does nothing while the
// music is not running.
void play_fm(const char* pf, const char* str);
// Stops the timer and silences the chip. Always 0.
int16_t deini_mus();

// Back to the state of a freshly loaded program (tests).
void reset_state();

}  // namespace install_mus
