// The FM chip: an OPL2 register set in front of the Nuked OPL3 core of
// libadplug, with the chip's two interval timers and status register kept on
// emulated time. Output is rendered up to the moment of every register write;
// the core then applies writes through its write buffer a couple of its
// samples apart, as a real chip needs time between writes.
#include "pc/opl.h"

#include <adplug/nemuopl.h>

#include <algorithm>

#include "pc/machine.h"

namespace pc {

namespace {

// Timer 1 counts in steps of 80 us, timer 2 in steps of 320 us.
constexpr uint64_t kTimerStepUs[2] = {80, 320};
// Status bits: IRQ (any unmasked timer ran out), timer 1 flag, timer 2 flag.
constexpr uint8_t kStatusIrq = 0x80;
constexpr uint8_t kStatusFlag[2] = {0x40, 0x20};
// The low bits of an OPL2's status read as 06h (an OPL3 reads 00h there).
constexpr uint8_t kStatusOpl2 = 0x06;
// Register 04h: IRQ reset, mask bits and start bits.
constexpr uint8_t kCtlIrqReset = 0x80;
constexpr uint8_t kCtlMask[2] = {0x40, 0x20};
constexpr uint8_t kCtlStart[2] = {0x01, 0x02};
// Register 01h bit 5 lets the waveform registers E0h..F5h act.
constexpr uint8_t kWaveSelectEnable = 0x20;

constexpr size_t kChunkFrames = 1024;

}  // namespace

struct OplChip::Impl {
    explicit Impl(int rate) : chip(rate) { chip.init(); }

    struct Timer {
        bool running = false;
        bool masked = false;
        uint64_t next = 0;  // emulated time of the next overflow
    };

    // Lets every overflow up to `now` happen: a running, unmasked timer raises
    // its flag, and each timer reloads from its register as the chip does.
    void run_timers(const uint8_t* regs, uint64_t now);

    CNemuopl chip;
    Timer timers[2];
    uint8_t flags = 0;  // timer flag bits as the status shows them
    std::vector<int16_t> buffer = std::vector<int16_t>(kChunkFrames * 2);
};

namespace {

// Time of (256 - value) steps of timer `t`, in PIT cycles, at least one cycle.
uint64_t timer_period(int t, uint8_t value) {
    uint64_t us = (256 - uint64_t(value)) * kTimerStepUs[t];
    return std::max<uint64_t>(1, (us * kPitHz + 500000) / 1000000);
}

}  // namespace

void OplChip::Impl::run_timers(const uint8_t* regs, uint64_t now) {
    for (int t = 0; t < 2; ++t) {
        auto& timer = timers[t];
        if (!timer.running || now < timer.next) continue;
        if (!timer.masked) flags |= kStatusFlag[t];
        uint64_t period = timer_period(t, regs[0x02 + t]);
        timer.next += ((now - timer.next) / period + 1) * period;
    }
}

OplChip::OplChip(Machine& machine, int rate)
    : machine_(machine), rate_(rate > 0 ? rate : 44100), impl_(std::make_unique<Impl>(rate_)) {}

OplChip::~OplChip() = default;

uint8_t OplChip::read(uint16_t port) {
    if (port != 0x388) return 0xFF;
    impl_->run_timers(regs_, machine_.now());
    uint8_t status = impl_->flags;
    if (status) status |= kStatusIrq;
    return uint8_t(status | kStatusOpl2);
}

void OplChip::write(uint16_t port, uint8_t value) {
    if (port == 0x388) {
        index_ = value;
        return;
    }
    if (port != 0x389) return;
    uint64_t now = machine_.now();
    // Everything up to this moment sounds with the registers as they were.
    render_until(now);
    uint8_t reg = index_;
    if (log_) log_->push_back(Write{now, reg, value});
    uint8_t old = regs_[reg];
    regs_[reg] = value;
    switch (reg) {
    case 0x02:
    case 0x03:
        // A new count takes effect at the next reload.
        impl_->run_timers(regs_, now);
        return;
    case 0x04:
        impl_->run_timers(regs_, now);
        if (value & kCtlIrqReset) {
            impl_->flags = 0;
            return;
        }
        for (int t = 0; t < 2; ++t) {
            auto& timer = impl_->timers[t];
            timer.masked = value & kCtlMask[t];
            if (timer.masked) impl_->flags &= uint8_t(~kStatusFlag[t]);
            bool start = value & kCtlStart[t];
            if (start && !timer.running) timer.next = now + timer_period(t, regs_[0x02 + t]);
            timer.running = start;
        }
        return;
    case 0x01:
        impl_->chip.write(reg, value);
        // Without the enable bit an OPL2 plays sine waves whatever E0h..F5h hold.
        if ((old ^ value) & kWaveSelectEnable) {
            for (int r = 0xE0; r <= 0xF5; ++r) {
                if (regs_[r]) impl_->chip.write(r, (value & kWaveSelectEnable) ? regs_[r] : 0);
            }
        }
        return;
    default:
        if (reg >= 0xE0 && reg <= 0xF5 && !(regs_[0x01] & kWaveSelectEnable)) value = 0;
        impl_->chip.write(reg, value);
    }
}

void OplChip::render_until(uint64_t cycles) {
    uint64_t target = uint64_t((unsigned __int128)cycles * unsigned(rate_) / kPitHz);
    if (!machine_.frontend().wants_audio()) {
        frames_ = std::max(frames_, target);
        return;
    }
    while (frames_ < target) {
        size_t n = size_t(std::min<uint64_t>(target - frames_, kChunkFrames));
        // The Nuked core writes n interleaved stereo frames.
        impl_->chip.update(impl_->buffer.data(), int(n));
        frames_ += n;
        machine_.frontend().audio(impl_->buffer.data(), n);
    }
}

}  // namespace pc
