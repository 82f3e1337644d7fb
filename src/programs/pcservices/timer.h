// The timer interrupt service: runs channel 0 of the interval timer at the
// rate the music wants, advances the sound kit on every tick, counts ticks in
// `scount` for the animation player and keeps the clock handler it found on
// interrupt 8 running about 18.2 times a second.
#pragma once

#include <cstdint>

#include "pc/pc.h"

// Ticks since the service started, wrapping at 65536; the playback loop
// resets it.
extern uint16_t scount;
// The interrupt 8 handler found by inittimer.
extern pc::RealAddr old_int8;
// Running sum of the divisor: the old handler runs whenever it wraps.
extern uint16_t chain_sum;

// Takes over interrupt 8 and programs channel 0 with `divisor` (1193182 Hz /
// divisor ticks a second); every tick hands `song` to the kit's music step.
void inittimer(uint8_t* song, uint16_t divisor);
// Gives interrupt 8 back and returns channel 0 to the standard 18.2 Hz.
void deinittimer();

// The music flags word the tick handler reads (bit 14 sample mixing on, bit 3
// mixing held); the program's music binding hands it over before inittimer.
// Without one the handler mixes nothing.
void timer_sound_word(const uint16_t* sound);

// Back to the state of a freshly loaded program (tests).
void timer_reset_state();
