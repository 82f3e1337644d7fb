// The FM chip of the virtual PC: status register and timers on emulated
// time, rendering in step with register writes.
#include "kit/sound_fixture.h"

using namespace pc;
using soundtest::SoundTest;

namespace {

// Port 388h picks the register that the next write to 389h goes to, so the order matters.
void chip(uint8_t reg, uint8_t value) {
    outp(0x388, reg);
    outp(0x389, value);
}

// Microseconds in units of the PC timer clock, rounded down: at about 1.193 million a second,
// us(100) is 119.
uint64_t us(double micro) { return uint64_t(micro * kPitHz / 1e6); }

}  // namespace

class OplChipTest : public SoundTest {};

TEST_F(OplChipTest, StatusTimerTestFindsTheChip) {
    Machine& m = boot_sound();
    // 60h masks both timers and 80h then clears their flags, so the first status read starts from
    // a known state.
    chip(0x04, 0x60);
    chip(0x04, 0x80);
    uint8_t s1 = inp(0x388);
    chip(0x02, 0xFF);
    // FFh leaves timer 1 a single step of 80 us, and 21h starts it with timer 2 masked. The 100 us
    // wait is therefore enough, and C0h is the IRQ bit plus the flag of timer 1.
    chip(0x04, 0x21);
    m.advance_to(m.now() + us(100));
    uint8_t s2 = inp(0x388);
    chip(0x04, 0x60);
    chip(0x04, 0x80);
    EXPECT_EQ(s1 & 0xE0, 0x00);
    EXPECT_EQ(s2 & 0xE0, 0xC0);
    EXPECT_EQ(inp(0x388) & 0xE0, 0x00) << "the IRQ reset clears the flags";
    EXPECT_EQ(inp(0x388) & 0x1F, 0x06) << "low status bits of an OPL2";
    EXPECT_EQ(inp(0x389), 0xFF);
}

struct TimerCase {
    const char* name;
    uint8_t reg;  // 02h timer 1, 03h timer 2
    uint8_t count;
    uint8_t control;  // value for register 04h
    double wait_us;
    uint8_t status;  // status & E0h afterwards
};
void PrintTo(const TimerCase& c, std::ostream* os) { *os << c.name; }


class OplTimerTest : public OplChipTest, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(OplTimerTest, FlagsRiseWhenTheCountRunsOut) {
    const TimerCase& c = GetParam();
    Machine& m = boot_sound();
    chip(0x04, 0x60);
    chip(0x04, 0x80);
    chip(c.reg, c.count);
    chip(0x04, c.control);
    m.advance_to(m.now() + us(c.wait_us));
    EXPECT_EQ(inp(0x388) & 0xE0, c.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, OplTimerTest,
                         ::testing::Values(TimerCase{"timer1_one_step_not_yet", 0x02, 0xFF, 0x21, 70, 0x00},
                                           TimerCase{"timer1_one_step_done", 0x02, 0xFF, 0x21, 90, 0xC0},
                                           TimerCase{"timer1_masked_never", 0x02, 0xFF, 0x61, 500, 0x00},
                                           TimerCase{"timer1_stopped_never", 0x02, 0xFF, 0x00, 500, 0x00},
                                           TimerCase{"timer1_256_steps_not_yet", 0x02, 0x00, 0x21, 20400, 0x00},
                                           TimerCase{"timer1_256_steps_done", 0x02, 0x00, 0x21, 20560, 0xC0},
                                           TimerCase{"timer2_one_step_not_yet", 0x03, 0xFF, 0x42, 300, 0x00},
                                           TimerCase{"timer2_one_step_done", 0x03, 0xFF, 0x42, 340, 0xA0},
                                           TimerCase{"timer2_masked_never", 0x03, 0xFF, 0x62, 5000, 0x00}),
                         [](const ::testing::TestParamInfo<TimerCase>& i) { return std::string(i.param.name); });

TEST_F(OplChipTest, MaskingATimerClearsItsFlag) {
    Machine& m = boot_sound();
    chip(0x02, 0xFF);
    chip(0x04, 0x01);
    m.advance_to(m.now() + us(100));
    ASSERT_EQ(inp(0x388) & 0xE0, 0xC0);
    // The same timer keeps its start bit and only gains its mask; the flag goes without a write of
    // 80h.
    chip(0x04, 0x41);
    EXPECT_EQ(inp(0x388) & 0xE0, 0x00);
}

TEST_F(OplChipTest, RendersExactlyUpToEmulatedTime) {
    Machine& m = boot_sound();
    m.advance_to(kPitHz / 3);
    m.opl().render_until(m.now());
    // The division has to round down as the chip's own does, or the count would be off by one.
    uint64_t expected = m.now() * uint64_t(m.audio_rate()) / kPitHz;
    EXPECT_EQ(m.opl().frames_rendered(), expected);
    // Two samples a frame, left and right.
    EXPECT_EQ(afe.audio_frames.size(), 2 * expected);
    m.opl().render_until(m.now() / 2);  // time never runs back
    EXPECT_EQ(m.opl().frames_rendered(), expected);
}

TEST_F(OplChipTest, NoteSoundsFromTheMomentItsKeyIsWritten) {
    Machine& m = boot_sound();
    // Channel 0 uses operators 0 and 3. The modulator is at its weakest level, the carrier at full
    // volume, and F0h is the fastest attack without decay, so the sound sets in almost at once.
    chip(0x20, 0x01);
    chip(0x23, 0x01);
    chip(0x40, 0x3F);
    chip(0x43, 0x00);
    chip(0x60, 0xF0);
    chip(0x63, 0xF0);
    // Half a second of nothing, so there is something to check ahead of the note.
    m.advance_to(kPitHz / 2);
    chip(0xA0, 0x44);
    // 32h holds the key bit 20h, block 4 and the two high bits of the frequency number: 244h is
    // 580, an A.
    chip(0xB0, 0x32);  // key on, block 4
    size_t key_frame = size_t(m.now() * uint64_t(m.audio_rate()) / kPitHz);
    m.advance_to(kPitHz);
    m.opl().render_until(m.now());
    const auto& a = afe.audio_frames;
    ASSERT_GE(a.size() / 2, key_frame + 4410);
    int before = 0, after = 0;
    for (size_t i = 0; i < key_frame; ++i) before = std::max(before, std::abs(int(a[2 * i])));
    // Leaves out the first 441 frames of the note, 10 ms at 44100 a second, then looks for a clear
    // peak in the next 3969.
    for (size_t i = key_frame + 441; i < key_frame + 4410; ++i) after = std::max(after, std::abs(int(a[2 * i])));
    EXPECT_EQ(before, 0);
    EXPECT_GT(after, 1000);
}

// An OPL2 plays sine waves until register 01h enables the waveform select.
TEST_F(OplChipTest, WaveformsNeedTheSelectEnableBit) {
    auto render = [&](bool enable, uint8_t wave) {
        // Cleared before the boot, so each run's frames begin at its own time zero and can be
        // compared sample by sample.
        afe.audio_frames.clear();
        Machine& m = boot_sound();
        chip(0x01, enable ? 0x20 : 0x00);  // the same writes either way: the same timing
        chip(0x20, 0x01);
        chip(0x23, 0x01);
        chip(0x40, 0x3F);
        chip(0x43, 0x00);
        chip(0x60, 0xF0);
        chip(0x63, 0xF0);
        chip(0xE3, wave);
        chip(0xA0, 0x44);
        chip(0xB0, 0x32);
        m.advance_to(kPitHz / 10);
        m.opl().render_until(m.now());
        // Returns a copy, which the clear() of the next run cannot touch.
        return afe.audio_frames;
    };
    std::vector<int16_t> sine = render(false, 0);
    // Wave 1 without the enable bit must sound like wave 0. The last check shows that the two
    // differ once the bit is set, so the equality means something.
    EXPECT_EQ(render(false, 1), sine);
    EXPECT_EQ(render(true, 0), sine);
    EXPECT_NE(render(true, 1), sine);
}

// The chip's silence written without synthesis must sound exactly as the
// synthesised one, and so must everything after it: each case runs with the
// shortcut and without, and the two recordings are compared sample by
// sample. The notes after the silence use what keeps running meanwhile: the
// envelope clock (a slow attack), tremolo and vibrato, the noise generator
// (the rhythm section's hi-hat and snare).
namespace {

// Every channel off and every operator at full attenuation with the fastest
// release, as a sound driver leaves the chip.
void quiet_chip() {
    chip(0x01, 0x20);
    chip(0xBD, 0x00);
    for (int c = 0; c < 9; ++c) chip(uint8_t(0xB0 + c), 0x00);
    for (uint8_t op : {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21}) {
        chip(uint8_t(0x40 + op), 0x3F);
        chip(uint8_t(0x60 + op), 0xFF);
        chip(uint8_t(0x80 + op), 0x0F);
        chip(uint8_t(0x20 + op), 0x00);
        chip(uint8_t(0xE0 + op), 0x00);
    }
    for (int c = 0; c < 9; ++c) {
        chip(uint8_t(0xA0 + c), 0x00);
        chip(uint8_t(0xC0 + c), 0x00);
    }
}

// Channel 0 with tremolo and vibrato on both operators and a slow attack.
void wobbly_note(uint8_t fnum_low, uint8_t b0) {
    chip(0xBD, 0xC0);  // deep tremolo and vibrato
    chip(0x20, 0xE1);
    chip(0x23, 0xE1);
    chip(0x40, 0x10);
    chip(0x43, 0x00);
    chip(0x60, 0x3F);
    chip(0x63, 0x4F);
    chip(0x80, 0x24);
    chip(0x83, 0x24);
    chip(0xA0, fnum_low);
    chip(0xB0, b0);
}

void rhythm_strokes() {
    // Hi-hat (operator 13) and snare (16) on channel 7, cymbal (17) on 8.
    for (uint8_t op : {0x11, 0x14, 0x15}) {
        chip(uint8_t(0x20 + op), 0x01);
        chip(uint8_t(0x40 + op), 0x00);
        chip(uint8_t(0x60 + op), 0xF4);
        chip(uint8_t(0x80 + op), 0x46);
        chip(uint8_t(0xE0 + op), 0x01);
    }
    chip(0xA7, 0x57);
    chip(0xB7, 0x09);
    chip(0xA8, 0x03);
    chip(0xB8, 0x0A);
    chip(0xBD, 0x20 | 0x01 | 0x02 | 0x08);
}

struct SilenceCase {
    const char* name;
    void (*run)(pc::Machine&);
    bool repeats;  // the chip falls silent for good somewhere
};
void PrintTo(const SilenceCase& c, std::ostream* os) { *os << c.name; }

void wait_s(pc::Machine& m, double s) { m.advance_to(m.now() + uint64_t(s * kPitHz)); }

const SilenceCase kSilenceCases[] = {
    // Longer than the envelope clock's 16-bit round (65536 core samples).
    {"long_silence_then_tremolo_and_vibrato",
     [](pc::Machine& m) {
         quiet_chip();
         wait_s(m, 1.9);
         wobbly_note(0x81, 0x32);
         wait_s(m, 0.6);
         chip(0xB0, 0x12);  // key off: the release runs out, silent again
         wait_s(m, 0.8);
         wobbly_note(0x44, 0x36);
         wait_s(m, 0.4);
     },
     true},
    {"silence_then_rhythm_section",
     [](pc::Machine& m) {
         quiet_chip();
         wait_s(m, 0.77);
         rhythm_strokes();
         wait_s(m, 0.5);
         chip(0xBD, 0x00);
         wait_s(m, 0.3);
         rhythm_strokes();
         wait_s(m, 0.3);
     },
     true},
    // The phases stop wherever the notes left them (part of an operator's
    // wave below zero): a silence that is not all zeros.
    {"phases_stopped_mid_wave",
     [](pc::Machine& m) {
         quiet_chip();
         for (int c = 0; c < 9; ++c) {
             chip(uint8_t(0x60 + c), 0xFF);
             chip(uint8_t(0xA0 + c), uint8_t(0x31 + 23 * c));
             chip(uint8_t(0xB0 + c), uint8_t(0x2D));
         }
         wait_s(m, 0.0371);
         for (int c = 0; c < 9; ++c) chip(uint8_t(0xB0 + c), 0x0D);
         wait_s(m, 0.2);
         for (int c = 0; c < 9; ++c) {
             chip(uint8_t(0xA0 + c), 0x00);
             chip(uint8_t(0xB0 + c), 0x00);
         }
         wait_s(m, 0.6);
         wobbly_note(0x81, 0x32);
         wait_s(m, 0.3);
     },
     true},
    // A key held at full attenuation still sounds, very softly.
    {"held_key_at_full_attenuation",
     [](pc::Machine& m) {
         quiet_chip();
         chip(0x60, 0xF0);
         chip(0x63, 0xF0);
         chip(0xA0, 0x81);
         chip(0xB0, 0x32);
         wait_s(m, 0.8);
     },
     false},
};

class OplSilenceTest : public OplChipTest, public ::testing::WithParamInterface<SilenceCase> {
protected:
    std::vector<int16_t> record(bool skip, uint64_t* repeated) {
        afe.audio_frames.clear();
        cfg.fm_skip_silence = skip;
        Machine& m = boot_sound();
        GetParam().run(m);
        m.opl().render_until(m.now());
        *repeated = m.opl().frames_repeated();
        return afe.audio_frames;
    }
};

}  // namespace

TEST_P(OplSilenceTest, SilenceWrittenWithoutSynthesisSoundsTheSame) {
    uint64_t full_repeated = 0, skipped = 0;
    std::vector<int16_t> full = record(false, &full_repeated);
    std::vector<int16_t> fast = record(true, &skipped);
    EXPECT_EQ(full_repeated, 0u);
    ASSERT_EQ(fast.size(), full.size());
    size_t first_difference = 0;
    while (first_difference < full.size() && fast[first_difference] == full[first_difference]) ++first_difference;
    EXPECT_EQ(first_difference, full.size()) << "the recordings part at frame " << first_difference / 2;
    if (GetParam().repeats) {
        EXPECT_GT(skipped, full.size() / 2 / 4) << "the silence was synthesised all the same";
    } else {
        EXPECT_EQ(skipped, 0u);
    }
    EXPECT_TRUE(std::any_of(full.begin(), full.end(), [](int16_t s) { return std::abs(s) > 100; }) ||
                !GetParam().repeats)
        << "the case plays nothing after its silence";
}

INSTANTIATE_TEST_SUITE_P(Cases, OplSilenceTest, ::testing::ValuesIn(kSilenceCases),
                         [](const ::testing::TestParamInfo<SilenceCase>& i) { return std::string(i.param.name); });
