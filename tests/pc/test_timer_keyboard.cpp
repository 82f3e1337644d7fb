/*
 * Checks the timer, the keyboard and the delivery of their interrupts, from the counter chip up to
 * the BIOS and DOS calls that a program uses. Time passes only as the machine runs, so the tests
 * advance it with run_for_seconds or by waiting for a key, and then compare tick counts and buffer
 * contents. The last part sends the same bytes to the DAC once with outsb and once with single
 * outp calls. It logs each interrupt, retrace and poll through g_events and requires both logs to
 * be equal.
 */
#include "pc/keyboard.h"
#include "pc/pit.h"
#include "support/fake_clock.h"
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

// The BIOS keeps its tick count as 32 bits at 0040:006C, low word first.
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
    // 0x36 selects channel 0 with the low byte first and then the high byte, so the order of the
    // next two writes matters.
    outp(0x43, 0x36);
    outp(0x40, 0x00);
    outp(0x40, 0x43);  // 4300h: 69.57 Hz
    EXPECT_EQ(machine->pit().reload(), 0x4300);
    run_for_seconds(2);
    // 1193182 / 17152 is 69.57 ticks a second, so two seconds give about 139.
    EXPECT_NEAR(g_ticks, 139, 1);
    EXPECT_EQ(bios_ticks(), 0u) << "the BIOS handler no longer runs";
    setvect(8, old);
}

TEST_F(TimerTest, MaskedTimerRequestWaitsAndArrivesOnceWhenUnmasked) {
    boot();
    g_ticks = 0;
    setvect(8, far_proc(count_tick));
    // Bit 0 masks the timer. The other bits are read back and kept, so the other lines stay as
    // they were.
    outp(0x21, uint8_t(inp(0x21) | 1));
    run_for_seconds(1);
    EXPECT_EQ(g_ticks, 0);
    outp(0x21, uint8_t(inp(0x21) & ~1));
    // About 18 periods went by in the second, but the controller holds one request per line, so
    // they arrive as one tick. It comes during the write to the mask, before any more time is run.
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
    // Restoring the flags sets the interrupt flag again and delivers the waiting tick at once. The
    // nine or so periods of the half second have become one request.
    restore_flags(f);
    EXPECT_EQ(g_ticks, 1);
}

TEST(PitCounter, CountOfZeroMeans65536AndLoadingRestartsThePeriod) {
    Pit pit(1000);
    EXPECT_EQ(pit.period(), 65536u);
    EXPECT_EQ(pit.next_expiry(), 1000u + 65536u);
    // The second argument is the current time in timer counts. After both data bytes the new
    // period runs from the time of loading, so the next expiry is 5000 + 17152 = 22152.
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
    // The words at 0040:001A and 0040:001C are the head and tail of the ring, and each key takes
    // two bytes.
    EXPECT_EQ(peekw(0x40, 0x1C) - peekw(0x40, 0x1A), 4) << "two words between head and tail";
    Regs r;
    // Function 1 looks at the next key without taking it, and a clear zero flag means there is
    // one. Function 0 removes it, so the same 0x1E61 is seen twice before 0x1C0D. The high byte is
    // the scan code, the low byte the character.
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
    // The text has 25 characters, so 10 remain with the controller. The ring has 16 places, but
    // one stays free so that a full ring differs from an empty one.
    EXPECT_EQ(machine->keyboard().held(), typed.size() - 15) << "the ring holds 15 keys";
    std::string got;
    // Each key taken makes room for a held one, which is how all 25 come out in the order typed.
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
    // The entry gives the time in nanoseconds, the scan code and the character. It has to be in
    // place before the wait starts, since nothing else would end that wait.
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
    // The wait for a key has no key to end it, so the time limit must get out of int86 by an
    // exception.
    EXPECT_THROW(int86(0x16, r), TimeLimitReached);
    EXPECT_NEAR(double(machine->now_ns()) / 1e9, 2.0, 0.01);
    // The limit ends the program once; what it cleans up on the way out
    // still reaches the machine.
    EXPECT_NO_THROW(cpu_idle());
    EXPECT_NO_THROW(int86(0x1A, r));
}

// ---- strings of port writes ---------------------------------------------------

namespace {

// What a run shows of its interrupt points: each timer tick, key interrupt,
// retrace and poll with the moment it came and how far the DAC had got.
std::vector<std::string>* g_events = nullptr;
// note_key passes each key on to this handler, so it must be read from the vector before note_key
// is installed.
RealAddr g_bios_keyboard = 0;

// The moment and the DAC index together show after which byte an event came. g_events must point
// to a log by then.
void note(const char* what) {
    Machine& m = Machine::current();
    g_events->push_back(std::string(what) + " at " + std::to_string(m.now()) + ", DAC entry " +
                        std::to_string(m.vga().dac_write_index()));
}

// This handler replaces the BIOS one and must acknowledge the interrupt itself, whereas note_key
// leaves that to the handler it calls.
void note_tick() {
    note("tick");
    outp(0x20, 0x20);
}

void note_key() {
    note("key");
    call_interrupt(g_bios_keyboard);
}

class NotingFrontend : public testsupport::RecordingFrontend {
public:
    void retrace(const Screen& s, uint64_t ns) override {
        note("retrace");
        RecordingFrontend::retrace(s, ns);
    }
    void poll(Machine& m, uint64_t ns) override {
        note("poll");
        RecordingFrontend::poll(m, ns);
    }
};

struct StringCase {
    const char* what;
    uint32_t call_cost;
    uint16_t divisor;  // of the timer, 0 for 65536
    size_t bytes;
    bool timer_masked = false;
    bool interrupts_off = false;
    uint64_t key_ns = 0;  // a key typed then, 0 for none
    double limit_s = 0;
    bool real_time = false;
};

// The run of one case: the bytes to the DAC as one string, or one by one.
std::vector<std::string> run_string(const StringCase& c, bool as_string) {
    std::vector<std::string> events;
    // The log is set before the machine is made, because the front end and the handlers write to
    // it through note().
    g_events = &events;
    testsupport::FakeHostClock clock(7);
    MachineConfig cfg;
    cfg.call_cost = c.call_cost;
    cfg.time_limit_s = c.limit_s;
    if (c.real_time) {
        cfg.clock = ClockMode::RealTime;
        cfg.host_clock = &clock;
    }
    NotingFrontend fe;
    if (c.key_ns) fe.keys.push_back({c.key_ns, 0x1E, 'a'});
    Machine m(cfg, &fe);
    setvect(8, far_proc(note_tick));
    g_bios_keyboard = getvect(9);
    setvect(9, far_proc(note_key));
    outp(0x43, 0x36);
    outp(0x40, uint8_t(c.divisor));
    outp(0x40, uint8_t(c.divisor >> 8));
    if (c.timer_masked) outp(0x21, uint8_t(inp(0x21) | 1));
    if (c.interrupts_off) disable();
    std::vector<uint8_t> bytes(c.bytes);
    // A DAC pass takes 768 bytes, and 768 * 7 is a multiple of 256, so i * 7 alone would repeat
    // the same bytes in every pass. Adding i / 768 makes byte 768 a 1 where byte 0 was a 0, and
    // the final DAC contents then depend on how many bytes arrived.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + i / 768);
    // Writing starts at entry 0. Three data bytes fill one entry, after which the index moves on
    // by itself.
    outp(0x3C8, 0);
    try {
        if (as_string) outsb(0x3C9, bytes.data(), bytes.size());
        else
            for (uint8_t b : bytes) outp(0x3C9, b);
        events.push_back("done");
    } catch (const TimeLimitReached&) {
        note("time limit");
    }
    note("end");
    // The length is given because the DAC contents may hold zero bytes, which would end a C string
    // early.
    events.push_back("DAC " + std::string(reinterpret_cast<const char*>(m.vga().dac()), 768));
    events.push_back("host clock " + std::to_string(clock.peek()) + ", " + std::to_string(clock.sleeps) + " sleeps");
    g_events = nullptr;
    return events;
}

}  // namespace

// A string of writes to one port takes the interrupt points of as many
// single writes: every tick, key, retrace and the time limit come at the same
// moment and after the same byte, however the string meets them.
TEST(PortStrings, AStringOfWritesMeetsEveryEventAsTheWritesOneByOne) {
    // The events are placed by the length of the run. At a cost of 1, a key at 600000 ns comes
    // after about 716 of the 2000 bytes, a limit of 0.001 s after about 1193 of the 3000, and
    // 40000 bytes last about 33.5 ms.
    const StringCase cases[] = {
        {"ticks inside the string", 1, 100, 768},
        {"calls that cost no time", 0, 100, 768},
        {"dearer calls, ticks and sound steps", 3, 250, 4000},
        {"the timer masked", 1, 100, 768, true},
        {"interrupts disabled", 1, 100, 768, false, true},
        {"a key typed in the middle", 1, 0, 2000, false, false, 600'000},
        {"a retrace in the middle", 1, 0, 40000},
        {"the time limit inside", 1, 300, 3000, false, false, 0, 0.001},
        {"real time, paced at every 1024th call", 1, 500, 5000, false, false, 0, 0, true},
    };
    for (const StringCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> one_by_one = run_string(c, false);
        const std::vector<std::string> string = run_string(c, true);
        EXPECT_EQ(string, one_by_one);
        // Each case meets what it is named after.
        const auto has = [&](const char* what) {
            for (const std::string& e : one_by_one)
                if (e.rfind(what, 0) == 0) return true;
            return false;
        };
        // A tick is required only where the whole string lasts longer than one timer period: 768 *
        // 1 exceeds 100, but calls that cost nothing give 0. A divisor of 0 stands for 65536,
        // which even the 40000 bytes do not reach.
        const bool ticking = !c.timer_masked && !c.interrupts_off && c.divisor && c.divisor < c.bytes * c.call_cost;
        if (ticking) {
            EXPECT_TRUE(has("tick"));
        }
        if (c.bytes >= 40000) {
            EXPECT_TRUE(has("retrace"));
        }
        // These two are checked both ways, so a key or a time limit must also be absent from the
        // cases that do not ask for it.
        EXPECT_EQ(has("key"), c.key_ns != 0);
        EXPECT_EQ(has("time limit"), c.limit_s > 0);
    }
}
