// The animation player's music: loads the song file named on the command
// line, starts the sound kit and the timer service, stops and frees
// everything at the end.
#pragma once

#include <cstdint>

namespace fli_mus {

constexpr uint32_t kSampleBufferSize = 1600;
constexpr uint32_t kDummySize = 100;
// About 69.57 ticks a second.
constexpr uint16_t kDivisor = 0x4300;
constexpr uint16_t kSoundLoaded = 0x0001;
constexpr uint16_t kSoundMixing = 0x4000;

// Song buffer (the whole song file, or a 100-byte dummy without a song) and
// 1,600-byte sample buffer, both allocated by ini_mus, freed by deini_mus.
extern uint8_t* mus;
extern uint8_t* mul_s;
// Music flags: bit 0 a song was loaded, bit 14 sample mixing on.
extern uint16_t sound;

// Allocates the buffers, loads the song file `mid` (nullptr: no song), starts
// the kit, its sample output and the timer, and the song when one was
// loaded. `midi` (the MIDI port of the command line) is not used. 1 when the
// kit was started; 0 when memory is short, with nothing started.
int16_t ini_mus(int16_t midi, const char* mid);
// `midi` is ini_mus's result: when 1, stops the song, the timer and the chip.
// Then frees whatever buffers exist.
void deini_mus(int16_t midi);

// Back to the state of a freshly loaded program (tests).
void reset_state();

}  // namespace fli_mus
