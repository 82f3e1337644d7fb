#include "pcservices/timer.h"

#include "kit/kit.h"

uint16_t scount = 0;
pc::RealAddr old_int8 = 0;
uint16_t chain_sum = 0;

namespace {

constexpr uint16_t kSoundMixing = 0x4000;
constexpr uint16_t kSoundMixHeld = 0x0008;

bool running = false;
uint16_t divisor = 0;
uint8_t* song = nullptr;
const uint16_t* sound = nullptr;

void tick_handler() {
    scount = uint16_t(scount + 1);
    kit::PLAYSONG(song);
    uint16_t s = sound ? *sound : 0;
    if ((s & kSoundMixing) && !(s & kSoundMixHeld)) kit::MIXSAMPLES();
    // A divisor of 0 counts 65536: every tick is one of the clock's own.
    uint16_t sum = uint16_t(chain_sum + divisor);
    bool wrapped = sum < chain_sum || divisor == 0;
    chain_sum = sum;
    // The clock handler acknowledges the interrupt itself when it runs.
    if (wrapped) pc::call_interrupt(old_int8);
    else pc::outp(0x20, 0x20);
}

void program_channel0(uint16_t count) {
    pc::outp(0x43, 0x36);  // channel 0, low then high byte, square wave, binary
    pc::outp(0x40, uint8_t(count));
    pc::outp(0x40, uint8_t(count >> 8));
}

}  // namespace

void inittimer(uint8_t* s, uint16_t d) {
    uint16_t flags = pc::save_flags();
    pc::disable();
    divisor = d;
    song = s;
    // Saving our own handler as the old one would make it chain to itself.
    if (!running) {
        old_int8 = pc::getvect(8);
        pc::setvect(8, pc::far_proc(tick_handler));
        running = true;
    }
    program_channel0(d);
    pc::restore_flags(flags);
}

void deinittimer() {
    uint16_t flags = pc::save_flags();
    pc::disable();
    if (running) {
        pc::setvect(8, old_int8);
        program_channel0(0);
        running = false;
    }
    pc::restore_flags(flags);
}

void timer_sound_word(const uint16_t* s) { sound = s; }

void timer_reset_state() {
    scount = 0;
    old_int8 = 0;
    running = false;
    chain_sum = 0;
    divisor = 0;
    song = nullptr;
    sound = nullptr;
}
