// The FM sound kit: plays songs from the program's song buffer on the FM
// chip at ports 388h/389h, one step per timer tick, and keeps a double buffer
// for sample output inside the program's sample buffer.
//
// The kit reads a song only within the bytes it was told the buffer holds
// (set_song_size) and within the sizes the song's own header declares; events
// that point elsewhere, unknown instruments and notes out of range are
// passed over, so no song buffer can make it read outside its bounds.
#pragma once

#include <cstdint>

namespace kit {

// musicinit's result: the devices found.
constexpr uint8_t kFoundFm = 0x01;
constexpr uint8_t kFoundMidi = 0x02;

// Number of bytes of the song buffer the kit may read, 0 when it holds no
// song. Given by the program before musicinit and before select(song, 1);
// musicinit keeps it.
void set_song_size(uint32_t bytes);

// Clears the kit's state, looks for the FM chip with the timer test of its
// status port (this machine has no MIDI interface), reads the song header
// (output flags, register BDh) and resets the chip to silence. s1..s4 are
// hardware settings in which 0 selects the standard ports; this kit knows only
// those. Returns the devices found (kFoundFm, kFoundMidi).
uint8_t musicinit(uint16_t s1, uint16_t s2, uint16_t s3, uint16_t s4, const uint8_t* song);

// Places the double buffer (two halves of 512 bytes) inside the 1,600-byte
// sample buffer `buf` on the first 512-byte physical boundary at least 30
// bytes from its start, and fills it with silence (80h). `phys` is the
// physical address of `buf`.
void initsamples(uint8_t* buf, uint32_t phys);

// 0: the song stops and its notes are released; later ticks do not read the
// buffer. 1: reads the header again, resets the chip and plays the song from
// its beginning. Either takes effect with interrupts disabled, so a tick sees
// the old song or the new one. Other commands do nothing.
void select(const uint8_t* song, uint16_t cmd);

// Stops the song and silences the chip.
void chipinit();

// One tick of the song started by select(song, 1). Returns 1 when the song
// advanced, 0 when none is playing (or `song` is not the one playing).
uint16_t PLAYSONG(const uint8_t* song);

// Mixes one tick of sample output into the next half of the double buffer and
// turns to the other half. No sample voices exist on this machine, so the mix
// is silence. Returns 1 when it mixed, 0 before initsamples.
uint16_t MIXSAMPLES();

// What the kit is doing, for tests and tools.
struct Status {
    bool fm = false;                // the FM chip was found
    uint8_t outputs = 0;            // output flags of the song, less missing devices
    bool playing = false;           // a playable song is running
    const uint8_t* song = nullptr;  // the buffer it plays from
    uint8_t order = 0;              // order row of the next tick
    uint16_t row = 0;               // row within the pattern of the next tick
    uint32_t ticks = 0;             // ticks played since select(song, 1)
    uint8_t* samples = nullptr;     // double buffer, nullptr before initsamples
    uint8_t mix_half = 0;           // half the next MIXSAMPLES fills
    uint32_t mixes = 0;             // MIXSAMPLES calls that mixed
};
Status status();

// Back to the state of a freshly loaded program (tests).
void reset_state();

}  // namespace kit
