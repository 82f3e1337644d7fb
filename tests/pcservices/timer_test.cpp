// The timer interrupt service: its rate, the chaining to the clock handler,
// the kit's per-tick steps and giving everything back.
#include "kit/sound_fixture.h"
#include "pc/pic.h"
#include "pc/pit.h"

using namespace pc;
using soundtest::SoundTest;

namespace {

// The BIOS keeps its tick count as a double word at 0040:006C, low word first.
uint32_t bios_ticks() { return uint32_t(peekw(0x40, 0x6C)) | uint32_t(peekw(0x40, 0x6E)) << 16; }

}  // namespace

class TimerServiceTest : public SoundTest {};

TEST_F(TimerServiceTest, ProgramsChannelZeroAndTakesInterrupt8) {
    Machine& m = boot_sound();
    // Read before the service starts, as it is the vector that has to be saved in old_int8 and
    // restored at the end.
    RealAddr bios = getvect(8);
    inittimer(nullptr, 0x4300);
    EXPECT_EQ(old_int8, bios);
    EXPECT_NE(getvect(8), bios);
    // Control word 36h selects channel 0, low byte then high byte, mode 3, binary counting.
    EXPECT_EQ(m.pit().control(), 0x36);
    EXPECT_EQ(m.pit().reload(), 0x4300);
    EXPECT_TRUE(m.interrupts_enabled()) << "the flags come back as they were";
    deinittimer();
}

// The clock handler runs whenever the running sum of the divisor wraps:
// floor(n * divisor / 65536) times in n ticks, about 18.2 a second.
TEST_F(TimerServiceTest, ClockHandlerRunsAbout18TimesASecondWhateverTheDivisor) {
    for (uint16_t divisor : {uint16_t(0x4300), uint16_t(0x4900), uint16_t(1000)}) {
        boot_sound();
        // The service's counters would otherwise carry over from the divisor before, and the
        // checks below take them as totals since this boot.
        timer_reset_state();
        inittimer(nullptr, divisor);
        run_for_seconds(5);
        uint32_t n = scount;
        EXPECT_NEAR(double(n), 5.0 * kPitHz / divisor, 1.5) << divisor;
        // With 4300h = 17152, about 348 ticks fit in 5 seconds. 348 * 17152 = 5968896, which is 91
        // wraps of 65536 and a rest of 5120. The clock must show the 91 and chain_sum the rest.
        EXPECT_EQ(bios_ticks(), uint64_t(n) * divisor / 65536) << divisor;
        EXPECT_EQ(chain_sum, uint16_t(uint64_t(n) * divisor)) << divisor;
        EXPECT_NEAR(double(bios_ticks()), 5 * 18.2065, 1.5) << divisor;
        deinittimer();
    }
}

TEST_F(TimerServiceTest, AfterDeinittimerTheClockGetsEveryTickAtTheStandardRate) {
    Machine& m = boot_sound();
    RealAddr bios = getvect(8);
    inittimer(nullptr, 0x4300);
    run_for_seconds(1);
    deinittimer();
    EXPECT_EQ(getvect(8), bios);
    EXPECT_EQ(m.pit().reload(), 0) << "a count of 0 is 65536";
    // The service's count after the stop, which must stay still while the clock goes on at 18.2
    // ticks a second.
    uint16_t ticks = scount;
    uint32_t before = bios_ticks();
    run_for_seconds(10);
    EXPECT_EQ(scount, ticks) << "the service no longer ticks";
    EXPECT_NEAR(double(bios_ticks() - before), 182.07, 1.0);
}

TEST_F(TimerServiceTest, EveryTickIsAcknowledgedOnce) {
    Machine& m = boot_sound();
    inittimer(nullptr, 0x4300);
    run_for_seconds(1);
    // Bit 0 is the timer's interrupt line. If it stayed set, the controller would hold back
    // further ticks, so the count below checks the same thing from the other side.
    EXPECT_EQ(m.pic().in_service() & 1, 0) << "no tick left in service";
    EXPECT_NEAR(double(scount), 69.57, 1.0);
    deinittimer();
}

TEST_F(TimerServiceTest, EveryTickAdvancesTheSong) {
    boot_sound();
    uint8_t* p = start(soundtest::compile_score("rows 4\ntrack a { @sine A-4 . C-4 . }\norder {\n a\n}\n"));
    inittimer(p, 0x4300);
    run_for_seconds(2);
    EXPECT_GT(scount, 130);
    // One step of the music for each tick, even if the host's timing shifts the number of ticks.
    EXPECT_EQ(kit::status().ticks, scount);
    deinittimer();
}

TEST_F(TimerServiceTest, SampleMixingFollowsBits14And3) {
    struct Case {
        uint16_t sound;
        bool mixes;
    };
    // Mixing needs bit 14 set and bit 3 clear. 4008h has both bits set and does not mix; FFF7h has
    // every bit but 3 and does.
    for (Case c : {Case{0x4000, true}, Case{0x4001, true}, Case{0x0001, false}, Case{0x0000, false},
                   Case{0x4008, false}, Case{0xFFF7, true}}) {
        boot_sound();
        timer_reset_state();
        kit::reset_state();
        // Static, so that the address given to timer_sound_word() remains valid after this pass of
        // the loop.
        static uint16_t sound;
        sound = c.sound;
        uint8_t* p = start(soundtest::compile_score("rows 1\ntrack a { @sine A-4 }\norder {\n a\n}\n"));
        std::vector<uint8_t> samples(1600);
        kit::initsamples(samples.data(), 0x40000);
        timer_sound_word(&sound);
        inittimer(p, 0x4300);
        run_for_seconds(0.5);
        deinittimer();
        ASSERT_GT(scount, 30);
        EXPECT_EQ(kit::status().ticks, scount) << "the music step runs on every tick";
        EXPECT_EQ(kit::status().mixes, c.mixes ? scount : 0u) << std::hex << c.sound;
        // Takes the buffer away from the kit before the vector that owns it is destroyed.
        kit::initsamples(nullptr, 0);
    }
}

TEST_F(TimerServiceTest, WithoutASoundWordNothingIsMixed) {
    boot_sound();
    std::vector<uint8_t> samples(1600);
    // A sample buffer alone is not enough: no sound word is given here, so the ticks run but mix
    // nothing.
    kit::initsamples(samples.data(), 0x40000);
    inittimer(nullptr, 0x4300);
    run_for_seconds(0.5);
    deinittimer();
    EXPECT_GT(scount, 30);
    EXPECT_EQ(kit::status().mixes, 0u);
    kit::initsamples(nullptr, 0);
}

// A second start only changes the rate: the saved vector stays the clock's,
// so the service never chains to itself.
TEST_F(TimerServiceTest, SecondStartKeepsTheClockHandler) {
    Machine& m = boot_sound();
    RealAddr bios = getvect(8);
    inittimer(nullptr, 0x4300);
    inittimer(nullptr, 0x4900);
    EXPECT_EQ(old_int8, bios);
    EXPECT_EQ(m.pit().reload(), 0x4900);
    run_for_seconds(2);
    EXPECT_NEAR(double(bios_ticks()), 2 * 18.2065, 1.5);
    deinittimer();
    // One stop is enough after two starts, as the second start saved nothing new.
    EXPECT_EQ(getvect(8), bios);
    deinittimer();  // a stop without a start changes nothing
    EXPECT_EQ(getvect(8), bios);
    EXPECT_EQ(m.pit().reload(), 0);
}

TEST_F(TimerServiceTest, ScountWrapsAt65536) {
    boot_sound();
    scount = 0xFFFE;
    inittimer(nullptr, 100);  // 11932 ticks a second
    // Three ticks fit into 350 counts at a divisor of 100, taking the counter from FFFEh through
    // FFFFh and 0 to 1.
    run_cycles(350);
    deinittimer();
    EXPECT_LT(scount, 10) << "wrapped, not stuck";
    EXPECT_GE(scount, 1);
}
