// Layout of a song file as the sound kit reads it from the song buffer and the
// song compiler writes it. All words are little-endian. docs/song-format.md
// describes the format in full.
#pragma once

#include <cstdint>

namespace kit::song {

constexpr int kChannels = 9;

// ---- header
constexpr uint32_t kFlags = 0;             // output flags
constexpr uint32_t kStartSelector = 1;     // word; written as 0, not read by this kit
constexpr uint32_t kSpeed = 3;             // a row every speed + 1 ticks
constexpr uint32_t kRows = 4;              // rows per pattern; 0 means 256
constexpr uint32_t kDelays = 5;            // nine note delays in ticks
constexpr uint32_t kChipBd = 14;           // register BDh: bit 7 deep tremolo, 6 deep vibrato, 5 rhythm
constexpr uint32_t kInstrumentCount = 15;  // word; the low byte counts
constexpr uint32_t kInstruments = 17;

constexpr uint8_t kFlagFm = 0x01;
constexpr uint8_t kFlagMidi = 0x02;

constexpr uint8_t kBdDeepTremolo = 0x80;
constexpr uint8_t kBdDeepVibrato = 0x40;
constexpr uint8_t kBdRhythm = 0x20;

// ---- instrument record: OPL2 operator registers, modulator then carrier
constexpr uint32_t kInstrumentSize = 46;
constexpr uint32_t kInsModChar = 0;  // register 20h: tremolo, vibrato, sustain, KSR, multiple
constexpr uint32_t kInsCarChar = 1;
constexpr uint32_t kInsModLevel = 2;  // register 40h: key scale level, total level
constexpr uint32_t kInsCarLevel = 3;
constexpr uint32_t kInsModAttack = 4;  // register 60h: attack rate, decay rate
constexpr uint32_t kInsCarAttack = 5;
constexpr uint32_t kInsModSustain = 6;  // register 80h: sustain level, release rate
constexpr uint32_t kInsCarSustain = 7;
constexpr uint32_t kInsModWave = 8;  // register E0h: waveform 0..3
constexpr uint32_t kInsCarWave = 9;
constexpr uint32_t kInsFeedback = 10;   // register C0h: feedback in bits 3..1, connection in bit 0
constexpr uint32_t kInsTranspose = 11;  // signed semitones added to every note
constexpr uint32_t kInsDrum = 12;       // percussion voice in rhythm mode (Drum)
constexpr uint32_t kInsName = 13;       // 27 bytes, zero padded
constexpr uint32_t kInsNameSize = 27;
constexpr uint32_t kInsMidiProgram = 40;
// Bytes 41..45 are reserved and written as 0.

enum Drum : uint8_t {
    kDrumNone = 0,
    kDrumBass = 1,
    kDrumSnare = 2,
    kDrumTom = 3,
    kDrumCymbal = 4,
    kDrumHiHat = 5,
};

// ---- order rows: per channel a word offset into the event block and a
// signed transpose in semitones
constexpr uint32_t kOrderRowSize = 27;
constexpr uint32_t kOrderEntrySize = 3;

// ---- event words (high byte selects the kind)
constexpr uint16_t kEventEmpty = 0x0000;  // nothing new on this row
// 01h..7Fh: note on, high byte the note (1..96), low byte the instrument.
constexpr uint8_t kEventPause = 0x80;  // low byte: ticks until the channel reads on
constexpr uint8_t kEventNoteOff = 0x81;
constexpr uint8_t kEventVolume = 0x82;  // low byte: channel volume 0..63

// Note numbers: 1 is C in octave 0, 12 notes an octave, 96 is B in octave 7.
constexpr int kNoteMin = 1;
constexpr int kNoteMax = 96;
constexpr int kVolumeMax = 63;

constexpr uint16_t note_on(int note, int instrument) { return uint16_t((note << 8) | (instrument & 0xFF)); }
constexpr uint16_t pause(int ticks) { return uint16_t((kEventPause << 8) | (ticks & 0xFF)); }
constexpr uint16_t volume(int v) { return uint16_t((kEventVolume << 8) | (v & 0xFF)); }
constexpr uint16_t note_off() { return uint16_t(kEventNoteOff << 8); }

}  // namespace kit::song
