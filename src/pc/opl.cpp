// The FM chip: an OPL2 register set in front of the Nuked OPL3 core of
// libadplug, with the chip's two interval timers and status register kept on
// emulated time. Output is rendered up to the moment of every register write;
// the core then applies writes through its write buffer a couple of its
// samples apart, as a real chip needs time between writes.
//
// A chip that has fallen silent for good (every operator's envelope at its
// end, no phase moving, no rhythm section, no write waiting in the buffer)
// gives the same sample for ever: it is written without synthesis, and only
// the counters that run on regardless (the envelope clock, tremolo and
// vibrato positions, the noise generator, the write buffer's clock) are
// carried forward, so that the next write finds the core exactly where full
// synthesis would have left it.
#include "pc/opl.h"

extern "C" {
#include <adplug/nukedopl.h>
}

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
// How often (in output frames) a sounding chip is looked at for silence.
constexpr size_t kWatchFrames = 64;

// The core's envelope stage of an operator that has finished.
constexpr uint8_t kEnvelopeOff = 0;
// Its envelope level then: full attenuation.
constexpr int16_t kEnvelopeSilent = 0x1FF;
// Register BDh's rhythm bit as the core keeps it.
constexpr uint8_t kRhythmOn = 0x20;
// A write in the core's buffer not yet applied carries this bit.
constexpr uint16_t kWritePending = 0x200;

// What one core sample of an operator takes from the sample before it.
struct SlotValues {
    int16_t out, fbmod, prout, eg_rout;
    uint8_t eg_gen, key;
    uint32_t pg_phase;
    bool operator==(const SlotValues&) const = default;
};

struct CoreValues {
    SlotValues slot[36];
    int32_t mix[2];
    bool operator==(const CoreValues&) const = default;
};

CoreValues values_of(const opl3_chip& c) {
    CoreValues v{};
    for (int i = 0; i < 36; ++i) {
        const opl3_slot& s = c.slot[i];
        v.slot[i] = SlotValues{s.out, s.fbmod, s.prout, s.eg_rout, s.eg_gen, s.key, s.pg_phase};
    }
    v.mix[0] = c.mixbuff[0];
    v.mix[1] = c.mixbuff[1];
    return v;
}

// Whether the core can only go on repeating itself until the next write.
// An operator whose envelope is off sits at full attenuation (its level
// counter adds at least 1FFh, so the exponent table is shifted out
// entirely): its output is 0 or -1 by the sign of its phase alone, and its
// envelope clock, tremolo and total level no longer matter. With every
// phase standing still (no frequency that moves it, vibrato included: it
// needs a frequency number of 128 or more) and no rhythm section (whose
// phases take the noise generator), each sample then depends on the one
// before alone, and a sample that leaves everything as it was is repeated
// for ever.
bool silent_for_good(const opl3_chip& c) {
    uint32_t last = (c.writebuf_last + OPL_WRITEBUF_SIZE - 1) % OPL_WRITEBUF_SIZE;
    if (c.writebuf[last].reg & kWritePending) return false;
    if (c.rhy & kRhythmOn) return false;
    for (const opl3_slot& s : c.slot) {
        if (s.eg_gen != kEnvelopeOff || s.eg_rout != kEnvelopeSilent) return false;
        uint32_t base = (uint32_t(s.channel->f_num) << s.channel->block) >> 1;
        // The phase moves by (base * multiple) / 2, the multiple being 1 (a half) for register value 0.
        if (base > 1 || (base == 1 && s.reg_mult != 0)) return false;
    }
    return true;
}

// What one core sample of a chip silent for good still changes: the
// counters that run whatever the operators do. An operator's envelope step
// and attenuated level are left as they were: each sample works them out
// afresh before it reads them, and a register write reads neither.
void count_on(opl3_chip& c) {
    if (c.noise & 0x01) c.noise ^= 0x800302;
    c.noise >>= 1;
    if ((c.timer & 0x3F) == 0x3F) c.tremolopos = uint8_t((c.tremolopos + 1) % 210);
    c.tremolo = uint8_t((c.tremolopos < 105 ? c.tremolopos : 210 - c.tremolopos) >> c.tremoloshift);
    if ((c.timer & 0x3FF) == 0x3FF) c.vibpos = uint8_t((c.vibpos + 1) & 7);
    c.timer++;
    c.writebuf_samplecnt++;
}

}  // namespace

struct OplChip::Impl {
    Impl(int rate, bool skip) : skip_silence(skip) { OPL3_Reset(&chip, uint32_t(rate)); }

    // One output frame: the core's samples it needs, then the resampler's
    // step between the last two (which then synthesises nothing itself).
    void frame(int16_t* out);
    void render(int16_t* out, size_t n);

    struct Timer {
        bool running = false;
        bool masked = false;
        uint64_t next = 0;  // emulated time of the next overflow
    };

    // Lets every overflow up to `now` happen: a running, unmasked timer raises
    // its flag, and each timer reloads from its register as the chip does.
    void run_timers(const uint8_t* regs, uint64_t now);

    opl3_chip chip;
    bool skip_silence;
    bool silent = false;  // the core repeats its last sample until the next write
    bool watch = false;   // the core may have fallen silent: look at every sample
    size_t frames_since_look = 0;
    uint64_t repeated = 0;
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

void OplChip::Impl::frame(int16_t* out) {
    opl3_chip& c = chip;
    while (c.samplecnt >= c.rateratio) {
        if (silent) {
            count_on(c);
        } else if (watch) {
            CoreValues before = values_of(c);
            int16_t previous[2] = {c.samples[0], c.samples[1]};
            c.oldsamples[0] = c.samples[0];
            c.oldsamples[1] = c.samples[1];
            OPL3_Generate(&c, c.samples);
            silent = values_of(c) == before && c.samples[0] == previous[0] && c.samples[1] == previous[1];
        } else {
            c.oldsamples[0] = c.samples[0];
            c.oldsamples[1] = c.samples[1];
            OPL3_Generate(&c, c.samples);
        }
        c.samplecnt -= c.rateratio;
    }
    OPL3_GenerateResampled(&c, out);
}

void OplChip::Impl::render(int16_t* out, size_t n) {
    if (!skip_silence) {
        OPL3_GenerateStream(&chip, out, uint32_t(n));
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        if (!silent && ++frames_since_look >= kWatchFrames) {
            frames_since_look = 0;
            watch = silent_for_good(chip);
        }
        if (silent) ++repeated;
        frame(out + 2 * i);
    }
}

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
    : machine_(machine), rate_(rate > 0 ? rate : 44100),
      impl_(std::make_unique<Impl>(rate_, machine.config().fm_skip_silence)) {}

OplChip::~OplChip() = default;

uint64_t OplChip::frames_repeated() const { return impl_->repeated; }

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
        core_write(reg, value);
        // Without the enable bit an OPL2 plays sine waves whatever E0h..F5h hold.
        if ((old ^ value) & kWaveSelectEnable) {
            for (int r = 0xE0; r <= 0xF5; ++r) {
                if (regs_[r]) core_write(uint8_t(r), (value & kWaveSelectEnable) ? regs_[r] : 0);
            }
        }
        return;
    default:
        if (reg >= 0xE0 && reg <= 0xF5 && !(regs_[0x01] & kWaveSelectEnable)) value = 0;
        core_write(reg, value);
    }
}

void OplChip::core_write(uint8_t reg, uint8_t value) {
    OPL3_WriteRegBuffered(&impl_->chip, reg, value);
    impl_->silent = false;
    impl_->watch = false;
}

void OplChip::render_until(uint64_t cycles) {
    uint64_t target = uint64_t((unsigned __int128)cycles * unsigned(rate_) / kPitHz);
    if (!machine_.frontend().wants_audio()) {
        frames_ = std::max(frames_, target);
        return;
    }
    while (frames_ < target) {
        size_t n = size_t(std::min<uint64_t>(target - frames_, kChunkFrames));
        // The core writes n interleaved stereo frames.
        impl_->render(impl_->buffer.data(), n);
        frames_ += n;
        machine_.frontend().audio(impl_->buffer.data(), n);
    }
}

}  // namespace pc
