#include "pc/keyboard.h"
#include "pc/pit.h"
#include "support/test_machine.h"

using namespace pc;
using testsupport::MachineTest;

namespace {
// A timer handler of the program's own: it counts and acknowledges.
int g_ticks = 0;
void count_tick() {
    ++g_ticks;
    outp(0x20, 0x20);
}

uint32_t bios_ticks() { return uint32_t(peekw(0x40, 0x6C)) | uint32_t(peekw(0x40, 0x6E)) << 16; }
}  // namespace

class TimerTest : public MachineTest {};

TEST_F(TimerTest, BiosClockCountsAbout18TicksASecondAtTheStandardRate) {
    boot();
    run_for_seconds(10);
    // 10 s * 1193182 / 65536 = 182.07 ticks
    EXPECT_EQ(bios_ticks(), 182u);
}

TEST_F(TimerTest, ReprogrammedChannelZeroRaisesInterruptsAtTheNewRate) {
    boot();
    g_ticks = 0;
    static RealAddr old;
    old = getvect(8);
    setvect(8, far_proc(count_tick));
    outp(0x43, 0x36);
    outp(0x40, 0x00);
    outp(0x40, 0x43);  // 4300h: 69.57 Hz
    EXPECT_EQ(machine->pit().reload(), 0x4300);
    run_for_seconds(2);
    EXPECT_NEAR(g_ticks, 139, 1);
    EXPECT_EQ(bios_ticks(), 0u) << "the BIOS handler no longer runs";
    setvect(8, old);
}

TEST_F(TimerTest, MaskedTimerRequestWaitsAndArrivesOnceWhenUnmasked) {
    boot();
    g_ticks = 0;
    setvect(8, far_proc(count_tick));
    outp(0x21, uint8_t(inp(0x21) | 1));
    run_for_seconds(1);
    EXPECT_EQ(g_ticks, 0);
    outp(0x21, uint8_t(inp(0x21) & ~1));
    EXPECT_EQ(g_ticks, 1);
}

TEST_F(TimerTest, InterruptsWaitWhileTheProcessorFlagIsClear) {
    boot();
    g_ticks = 0;
    setvect(8, far_proc(count_tick));
    uint16_t f = save_flags();
    disable();
    run_for_seconds(0.5);
    EXPECT_EQ(g_ticks, 0);
    restore_flags(f);
    EXPECT_EQ(g_ticks, 1);
}

TEST(PitCounter, CountOfZeroMeans65536AndLoadingRestartsThePeriod) {
    Pit pit(1000);
    EXPECT_EQ(pit.period(), 65536u);
    EXPECT_EQ(pit.next_expiry(), 1000u + 65536u);
    pit.write_control(0x36, 5000);
    pit.write_data(0x00, 5000);
    pit.write_data(0x43, 5000);
    EXPECT_EQ(pit.period(), 0x4300u);
    EXPECT_EQ(pit.next_expiry(), 5000u + 0x4300u);
}

class KeyboardTest : public MachineTest {};

TEST_F(KeyboardTest, KeysReachTheBiosBufferAndStayUntilRead) {
    boot();
    EXPECT_FALSE(dos_kbhit());
    machine->key_event(0x1E, 'a');
    machine->key_event(0x1C, '\r');
    EXPECT_TRUE(dos_kbhit());
    EXPECT_TRUE(dos_kbhit()) << "the test leaves the key in the buffer";
    EXPECT_EQ(peekw(0x40, 0x1C) - peekw(0x40, 0x1A), 4) << "two words between head and tail";
    Regs r;
    r.ax = 0x0100;
    int86(0x16, r);
    EXPECT_FALSE(r.zero());
    EXPECT_EQ(r.ax, 0x1E61);
    r.ax = 0;
    int86(0x16, r);
    EXPECT_EQ(r.ax, 0x1E61);
    r.ax = 0;
    int86(0x16, r);
    EXPECT_EQ(r.ax, 0x1C0D);
    EXPECT_FALSE(dos_kbhit());
}

TEST_F(KeyboardTest, ControllerHoldsKeysWhileTheBufferIsFullSoNoneIsLost) {
    boot();
    std::string typed = "the quick brown fox jumps";
    for (char c : typed) machine->key_event(0x39, uint8_t(c));
    run_for_seconds(0.01);
    EXPECT_EQ(machine->keyboard().held(), typed.size() - 15) << "the ring holds 15 keys";
    std::string got;
    for (size_t i = 0; i < typed.size(); ++i) got += char(dos_getch());
    EXPECT_EQ(got, typed);
}

TEST_F(KeyboardTest, DosKeyReadGivesExtendedKeysAsZeroThenScanCode) {
    boot();
    machine->key_event(0x48, 0x00);  // cursor up
    EXPECT_EQ(dos_getch(), 0);
    EXPECT_EQ(dos_getch(), 0x48);
}

TEST_F(KeyboardTest, WaitingForAKeyIdlesUntilTheScriptedKeyArrives) {
    fe.keys.push_back({3'000'000'000ull, 0x01, 0x1B});
    boot();
    Regs r;
    r.ax = 0;
    int86(0x16, r);
    EXPECT_EQ(r.ax, 0x011B);
    EXPECT_GE(machine->now_ns(), 3'000'000'000ull);
    EXPECT_LT(machine->now_ns(), 3'100'000'000ull);
}

TEST_F(KeyboardTest, HeadlessTimeLimitEndsAWaitThatNoKeyAnswers) {
    cfg.time_limit_s = 2;
    boot();
    Regs r;
    EXPECT_THROW(int86(0x16, r), TimeLimitReached);
    EXPECT_NEAR(double(machine->now_ns()) / 1e9, 2.0, 0.01);
    // The limit ends the program once; what it cleans up on the way out
    // still reaches the machine.
    EXPECT_NO_THROW(cpu_idle());
    EXPECT_NO_THROW(int86(0x1A, r));
}
