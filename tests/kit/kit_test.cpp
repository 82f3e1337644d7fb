// The sound kit: detection and reset, song timing, pitch and volume, stop and
// restart, rhythm mode, the sample double buffer.
#include <algorithm>
#include <memory>
#include <random>

#include "kit/sound_fixture.h"

using namespace pc;
using namespace soundtest;

namespace {

// Bit 20h of B0h + c is the key-on bit; the bits below it hold the octave and the top of the
// frequency number.
bool channel_keyed(Machine& m, int c) { return m.opl().reg(0xB0 + c) & 0x20; }

// Level registers of the nine carriers in channel order: 40h plus the operator offset. The offsets
// jump after each third channel, hence 45h to 4Bh.
constexpr uint8_t kCarrierLevel[9] = {0x43, 0x44, 0x45, 0x4B, 0x4C, 0x4D, 0x53, 0x54, 0x55};

}  // namespace

class KitTest : public SoundTest {};

TEST_F(KitTest, MusicinitFindsTheChipAndSilencesIt) {
    Machine& m = boot_sound();
    for (int c = 0; c < 9; ++c) {
        outp(0x388, uint8_t(0xB0 + c));
        // 31h has the key-on bit 20h set, so every channel is keyed until musicinit clears it.
        outp(0x389, 0x31);  // something left sounding
    }
    kit::set_song_size(0);
    auto* buf = static_cast<uint8_t*>(farmalloc(20000));
    EXPECT_EQ(kit::musicinit(0, 0, 0, 0, buf), kit::kFoundFm);
    for (int c = 0; c < 9; ++c) EXPECT_FALSE(channel_keyed(m, c)) << "channel " << c;
    for (uint8_t reg : kCarrierLevel) EXPECT_EQ(m.opl().reg(reg) & 0x3F, 0x3F);
    kit::Status s = kit::status();
    EXPECT_TRUE(s.fm);
    EXPECT_EQ(s.outputs, 0) << "an empty buffer asks for no output";
    EXPECT_FALSE(s.playing);
}

// On the host's clock the chip's 80 us timer runs in real time, far slower
// than the status polls: the detection still waits for it.
TEST_F(KitTest, MusicinitFindsTheChipOnTheHostClock) {
    cfg.clock = ClockMode::RealTime;
    boot_sound();
    kit::set_song_size(0);
    EXPECT_EQ(kit::musicinit(0, 0, 0, 0, nullptr), kit::kFoundFm);
}

TEST_F(KitTest, OutputFlagsDecideWhetherTheChipPlays) {
    struct Case {
        uint8_t flags;
        uint8_t outputs;
    };
    // Only bit 0 of the flags turns the chip on: 3 gives output 1, 2 gives none.
    for (Case c : {Case{1, 1}, Case{3, 1}, Case{2, 0}, Case{0, 0}}) {
        Machine& m = boot_sound();
        std::vector<uint8_t> song = compile_score("rows 1\ntrack a { @sine A-4 }\norder {\n a\n}\n");
        song[fmt::kFlags] = c.flags;
        uint8_t* p = start(song);
        EXPECT_EQ(kit::status().outputs, c.outputs) << int(c.flags);
        kit::PLAYSONG(p);
        EXPECT_EQ(channel_keyed(m, 0), c.outputs == 1) << int(c.flags);
    }
}

struct TimingCase {
    const char* name;
    const char* score;
    int ticks;
    std::vector<int> key_ons;
};
void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }


class KitTimingTest : public KitTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(KitTimingTest, NotesSoundOnTheirTicks) {
    boot_sound();
    uint8_t* p = start(compile_score(GetParam().score));
    EXPECT_EQ(key_on_ticks(p, 0, GetParam().ticks), GetParam().key_ons);
}

// A row takes speed + 1 ticks. In the first case that is 3, so rows 0 and 2 sound on ticks 0 and
// 6, and the pattern of 4 rows repeats 12 ticks later. With two order rows, track b's note on its
// row 1 comes at 12 + 3 = 15 and track a returns at 24.
INSTANTIATE_TEST_SUITE_P(
    Cases, KitTimingTest,
    ::testing::Values(TimingCase{"row_every_speed_plus_one_ticks_and_loop",
                                 "speed 2\nrows 4\ntrack a { @sine C-4 . C-4 . }\norder {\n a\n}\n",
                                 24,
                                 {0, 6, 12, 18}},
                      TimingCase{"note_delay_of_the_channel",
                                 "speed 2\nrows 4\ndelay 2\ntrack a { @sine C-4 . C-4 . }\norder {\n a\n}\n",
                                 24,
                                 {2, 8, 14, 20}},
                      TimingCase{"next_order_row_after_rows_per_pattern",
                                 "speed 2\nrows 4\ntrack a { @sine C-4 . C-4 . }\ntrack b { @sine . C-4 }\n"
                                 "order {\n a\n b\n}\n",
                                 30,
                                 {0, 6, 15, 24}},
                      TimingCase{"empty_runs_packed_into_pauses",
                                 "speed 1\nrows 8\ntrack a { @sine C-4 . . . . . C-4 . }\norder {\n a\n}\n",
                                 30,
                                 {0, 12, 16, 28}},
                      TimingCase{"lengths_and_repeat_groups",
                                 "speed 0\nrows 8\ntrack a { @sine [C-4*3]*2 C-4*2 }\norder {\n a\n}\n",
                                 10,
                                 {0, 3, 6, 8}},
                      TimingCase{"256_rows_per_pattern",
                                 "speed 0\nrows 256\ntrack a { @sine C-4 .*254 C-4 }\norder {\n a\n}\n",
                                 300,
                                 {0, 255, 256}}),
    [](const ::testing::TestParamInfo<TimingCase>& i) { return std::string(i.param.name); });

// Pauses count ticks: a channel can read on between rows.
TEST_F(KitTest, PauseLetsTheChannelReadOnBetweenRows) {
    boot_sound();
    RawSong s;
    s.speed = 3;  // rows on ticks 0, 4, 8, ...
    s.rows = 4;
    s.instruments.push_back(RawSong::sine());
    s.events = {fmt::pause(5), fmt::note_on(49, 0), fmt::note_on(49, 0), fmt::pause(255)};
    s.orders.push_back({});
    // Offsets count bytes, so 6 is the fourth word, pause(255), which outlasts the 16 ticks of the
    // pattern and keeps these channels silent.
    for (int c = 1; c < 9; ++c) s.orders[0][c].offset = 6;  // the others rest on the long pause
    uint8_t* p = start(s.bytes());
    // Pause until tick 5, a note there, the next at the row on tick 8; the
    // pattern ends after 16 ticks and starts again.
    EXPECT_EQ(key_on_ticks(p, 0, 26), (std::vector<int>{5, 8, 21, 24}));
}

struct PitchCase {
    const char* note;
    int order_transpose;
    int instrument_transpose;
    double hz;
};
void PrintTo(const PitchCase& c, std::ostream* os) {
    *os << c.note << " transposed " << c.order_transpose << " and " << c.instrument_transpose;
}


class KitPitchTest : public KitTest, public ::testing::WithParamInterface<PitchCase> {};

TEST_P(KitPitchTest, NotesHaveTheirFrequency) {
    const PitchCase& c = GetParam();
    Machine& m = boot_sound();
    // The modulator at level 63 is as good as silent, so the carrier gives a plain sine whose
    // frequency can be measured.
    std::string score = "instrument tone {\n modulator level=63\n carrier level=0 sustained\n transpose " +
                        std::to_string(c.instrument_transpose) + "\n}\nrows 1\ntrack a { @tone " + c.note +
                        " }\norder {\n a:" + std::to_string(c.order_transpose) + "\n}\n";
    uint8_t* p = start(compile_score(score));
    kit::PLAYSONG(p);
    // Converts emulated time to a frame index, then skips 2000 frames so that the start of the
    // note is not measured.
    size_t from = size_t(m.now() * uint64_t(m.audio_rate()) / kPitHz) + 2000;
    m.advance_to(m.now() + kPitHz / 2);
    m.opl().render_until(m.now());
    // Neighbouring semitones lie about 6 percent apart, so a tolerance of 1 percent still catches
    // a note that is off by one.
    EXPECT_NEAR(frequency(from, 16000), c.hz, c.hz * 0.01);
}

INSTANTIATE_TEST_SUITE_P(Cases, KitPitchTest,
                         ::testing::Values(PitchCase{"A-4", 0, 0, 440.0}, PitchCase{"A-4", 12, 0, 880.0},
                                           PitchCase{"A-4", 0, -12, 220.0}, PitchCase{"C-4", 0, 0, 261.6},
                                           PitchCase{"E-5", -1, 0, 622.3}, PitchCase{"A-2", 0, 0, 110.0}));

TEST_F(KitTest, NotesLeavingTheRangeAndUnknownInstrumentsArePassedOver) {
    Machine& m = boot_sound();
    RawSong s;
    s.rows = 4;
    s.instruments.push_back(RawSong::sine());
    // With the transpose of 1 the first note becomes 97 and the third 98, both past the top; the
    // second names instrument 7 of a song that has one. Each still uses up its row, so the last
    // note sounds on tick 3.
    s.events = {fmt::note_on(96, 0), fmt::note_on(49, 7), fmt::note_on(97, 0), fmt::note_on(49, 0)};
    s.orders.push_back({});
    s.orders[0][0].transpose = 1;  // 96 + 1 is past B-7
    uint8_t* p = start(s.bytes());
    EXPECT_EQ(key_on_ticks(p, 0, 4), std::vector<int>{3});
    EXPECT_EQ(m.opl().reg(0xA0), 365 & 0xFF) << "C#4: 49 transposed by one";
}

TEST_F(KitTest, VolumeScalesTheCarrierLevel) {
    struct Case {
        int level;  // instrument carrier attenuation
        int volume;
        int expect;  // attenuation written
    };
    // The volume scales what the instrument leaves of the 63 steps: level 20 at volume 21 gives
    // (63 - 20) * 21 / 63 = 14 steps, so 63 - 14 = 49 is written.
    for (Case c : {Case{0, 63, 0}, Case{0, 0, 63}, Case{0, 31, 32}, Case{20, 63, 20}, Case{20, 21, 49}}) {
        Machine& m = boot_sound();
        std::string score = "instrument t {\n carrier level=" + std::to_string(c.level) +
                            " ksl=3\n}\nrows 2\ntrack a { @t v" + std::to_string(c.volume) +
                            " A-4 . }\norder {\n a\n}\n";
        uint8_t* p = start(compile_score(score));
        kit::PLAYSONG(p);
        EXPECT_EQ(m.opl().reg(0x43) & 0x3F, c.expect) << c.level << " at volume " << c.volume;
        // ksl=3 sets both upper bits of the register, which shares them with the attenuation, so a
        // volume write must carry them along.
        EXPECT_EQ(m.opl().reg(0x43) & 0xC0, 0xC0) << "key scaling stays";
    }
}

TEST_F(KitTest, VolumeChangeReachesTheSoundingNote) {
    Machine& m = boot_sound();
    // A volume word takes no row of its own: v0 acts on the empty row after the note and v63 on
    // the one after that.
    uint8_t* p = start(compile_score("speed 0\nrows 4\ntrack a { @sine A-4 v0 . v63 . }\norder {\n a\n}\n"));
    kit::PLAYSONG(p);
    EXPECT_EQ(m.opl().reg(0x43) & 0x3F, 0);
    kit::PLAYSONG(p);
    EXPECT_EQ(m.opl().reg(0x43) & 0x3F, 63);
    EXPECT_TRUE(channel_keyed(m, 0));
    kit::PLAYSONG(p);
    EXPECT_EQ(m.opl().reg(0x43) & 0x3F, 0);
}

TEST_F(KitTest, NoteOffReleasesTheChannel) {
    Machine& m = boot_sound();
    uint8_t* p = start(compile_score("speed 0\nrows 3\ntrack a { @sine A-4 ^ . }\norder {\n a\n}\n"));
    kit::PLAYSONG(p);
    EXPECT_TRUE(channel_keyed(m, 0));
    kit::PLAYSONG(p);
    EXPECT_FALSE(channel_keyed(m, 0));
    EXPECT_EQ(m.opl().reg(0xA0), 580 & 0xFF) << "the pitch stays for the release";
}

TEST_F(KitTest, StopReleasesNotesAndLeavesTheBufferAlone) {
    Machine& m = boot_sound();
    uint8_t* p = start(compile_score("speed 0\nrows 2\ntrack a { @sine A-4 . }\norder {\n a\n a\n a\n}\n"));
    EXPECT_EQ(kit::PLAYSONG(p), 1);
    ASSERT_TRUE(channel_keyed(m, 0));
    kit::select(p, 0);
    EXPECT_FALSE(channel_keyed(m, 0));
    EXPECT_FALSE(kit::status().playing);
    std::memset(p, 0xEE, 20);  // the program may now overwrite the buffer
    size_t before = writes.size();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(kit::PLAYSONG(p), 0);
    // A stopped song must not touch the chip either, so the count of writes stays the same over
    // ten ticks.
    EXPECT_EQ(writes.size(), before);
}

TEST_F(KitTest, StartPlaysFromTheBeginningAfterAReset) {
    Machine& m = boot_sound();
    std::vector<uint8_t> song = compile_score(
        "tremolo deep\nspeed 0\nrows 2\ntrack a { @sine A-4 . }\n"
        "track b { @sine C-4 . }\norder {\n a\n b\n}\n");
    uint8_t* p = start(song);
    for (int i = 0; i < 3; ++i) kit::PLAYSONG(p);
    EXPECT_EQ(kit::status().order, 1);
    // Started again without a stop in between: position and tick count go back to zero and the
    // chip is reset.
    kit::select(p, 1);
    kit::Status s = kit::status();
    EXPECT_TRUE(s.playing);
    EXPECT_EQ(s.order, 0);
    EXPECT_EQ(s.row, 0);
    EXPECT_EQ(s.ticks, 0u);
    EXPECT_FALSE(channel_keyed(m, 0)) << "the chip was reset";
    EXPECT_EQ(m.opl().reg(0xBD), 0x80) << "BDh from the header";
    kit::PLAYSONG(p);
    EXPECT_EQ(m.opl().reg(0xA0), 580 & 0xFF) << "track a again";
}

TEST_F(KitTest, OnlyTheSongThatWasStartedIsPlayed) {
    boot_sound();
    std::vector<uint8_t> song = compile_score("rows 1\ntrack a { @sine A-4 }\norder {\n a\n}\n");
    uint8_t* p = start(song);
    // The same bytes at another address: the kit goes by the pointer given to select, not by the
    // content.
    uint8_t* other = load(song);
    EXPECT_EQ(kit::PLAYSONG(other), 0);
    EXPECT_EQ(kit::PLAYSONG(nullptr), 0);
    EXPECT_EQ(kit::PLAYSONG(p), 1);
}

TEST_F(KitTest, ChipinitSilencesAndStops) {
    Machine& m = boot_sound();
    uint8_t* p =
        start(compile_score("rhythm\nrows 1\ntrack a { @sine A-4 }\ntrack d { @kick C-3 }\n"
                            "order {\n a . . . . . d\n}\n"));
    kit::PLAYSONG(p);
    ASSERT_TRUE(channel_keyed(m, 0));
    // In rhythm mode the bass drum is struck by bit 10h of BDh, so a reset has to clear this
    // register as well as the key bits.
    ASSERT_NE(m.opl().reg(0xBD) & 0x10, 0);
    kit::chipinit();
    EXPECT_FALSE(channel_keyed(m, 0));
    EXPECT_EQ(m.opl().reg(0xBD), 0);
    for (uint8_t reg : kCarrierLevel) EXPECT_EQ(m.opl().reg(reg) & 0x3F, 0x3F);
    EXPECT_FALSE(kit::status().playing);
    EXPECT_EQ(kit::PLAYSONG(p), 0);
}

TEST_F(KitTest, RhythmModeStrikesDrumsThroughBDh) {
    Machine& m = boot_sound();
    uint8_t* p =
        start(compile_score("rhythm\nspeed 0\nrows 4\n"
                            "track d { @kick C-3 ^ @hat C-6 . }\ntrack m { @sine A-4 . . . }\n"
                            "order {\n . . . . . . d m\n}\n"));
    // Rhythm mode, bit 20h, is on from the start, before the first tick; the checks below mask it
    // off and look at the five drum bits.
    EXPECT_EQ(m.opl().reg(0xBD), 0x20);
    kit::PLAYSONG(p);
    EXPECT_EQ(m.opl().reg(0xBD) & 0x1F, 0x10) << "bass drum";
    EXPECT_FALSE(channel_keyed(m, 7)) << "melodic notes on channel 7 stay silent in rhythm mode";
    EXPECT_FALSE(channel_keyed(m, 6)) << "the bass drum is keyed through BDh only";
    kit::PLAYSONG(p);
    EXPECT_EQ(m.opl().reg(0xBD) & 0x1F, 0x00);
    kit::PLAYSONG(p);
    EXPECT_EQ(m.opl().reg(0xBD) & 0x1F, 0x01) << "hi-hat";
    EXPECT_EQ(m.opl().reg(0xB7) & 0x1C, 6 << 2) << "its pitch on channel 7, octave 6";
}

// ---- sample double buffer ------------------------------------------------------

TEST_F(KitTest, DoubleBufferSitsOnA512ByteBoundaryAtLeast30BytesIn) {
    boot_sound();
    struct Case {
        uint32_t phys;
        uint32_t offset;
    };
    // The offset is 30 rounded up until the physical address is a multiple of 512. 201E2h + 30 is
    // 20200h, an exact hit; one byte later, 201E3h + 30 is 20201h and the buffer moves on to
    // 20400h, offset 541. Even then 541 + 1024 = 1565 fits in the 1600 bytes.
    for (Case c : {Case{0x20000, 512}, Case{0x201E2, 30}, Case{0x201E1, 31}, Case{0x201E3, 541}, Case{0x20001, 511},
                   Case{0x200F0, 272}}) {
        std::vector<uint8_t> buf(1600, 0x11);
        kit::initsamples(buf.data(), c.phys);
        kit::Status s = kit::status();
        ASSERT_EQ(s.samples, buf.data() + c.offset) << std::hex << c.phys;
        EXPECT_EQ((c.phys + c.offset) % 512, 0u);
        for (uint32_t i = 0; i < 1600; ++i) {
            bool inside = i >= c.offset && i < c.offset + 1024;
            // 80h is the zero line of unsigned 8-bit samples; the 11h bytes around it show that
            // nothing outside the 1024 is touched.
            ASSERT_EQ(buf[i], inside ? 0x80 : 0x11) << std::hex << c.phys << " byte " << std::dec << i;
        }
    }
}

TEST_F(KitTest, DoubleBufferInConventionalMemory) {
    boot_sound();
    // The gap in front shifts the buffer against the 512-byte grid, so several alignments are met
    // with real addresses.
    for (uint32_t pad : {0u, 16u, 480u, 496u}) {
        void* gap = pad ? farmalloc(pad) : nullptr;
        auto* buf = static_cast<uint8_t*>(farmalloc(1600));
        kit::initsamples(buf, phys_of(buf));
        uint8_t* d = kit::status().samples;
        EXPECT_EQ(phys_of(d) % 512, 0u) << pad;
        EXPECT_GE(d - buf, 30) << pad;
        EXPECT_LE(d + 1024, buf + 1600) << pad;
        farfree(buf);
        farfree(gap);
    }
}

TEST_F(KitTest, MixingFillsTheHalvesInTurn) {
    boot_sound();
    EXPECT_EQ(kit::MIXSAMPLES(), 0) << "no buffer yet";
    std::vector<uint8_t> buf(1600);
    kit::initsamples(buf.data(), 0x30000);
    uint8_t* d = kit::status().samples;
    // Overwrites the 80h left by initsamples, so that a freshly mixed half can be told from an
    // untouched one.
    std::memset(d, 0, 1024);
    EXPECT_EQ(kit::MIXSAMPLES(), 1);
    EXPECT_TRUE(std::all_of(d, d + 512, [](uint8_t b) { return b == 0x80; }));
    EXPECT_TRUE(std::all_of(d + 512, d + 1024, [](uint8_t b) { return b == 0; }));
    // mix_half is the half to be filled next: 1 after the first mix, 0 again after the second.
    EXPECT_EQ(kit::status().mix_half, 1);
    EXPECT_EQ(kit::MIXSAMPLES(), 1);
    EXPECT_TRUE(std::all_of(d + 512, d + 1024, [](uint8_t b) { return b == 0x80; }));
    EXPECT_EQ(kit::status().mix_half, 0);
    EXPECT_EQ(kit::status().mixes, 2u);
}

// ---- switching songs under a running timer ---------------------------------------

namespace {
int g_ticks = 0;
int g_half_switched = 0;

// The program's timer handler: it plays the song the kit has, counting the
// ticks that found none playing.
void play_tick() {
    kit::Status s = kit::status();
    if (!s.playing) ++g_half_switched;
    // Passes the kit's own song pointer, since PLAYSONG turns down a different one.
    kit::PLAYSONG(s.song);
    ++g_ticks;
    // End of interrupt for the interrupt controller; without it no further timer tick would
    // arrive.
    outp(0x20, 0x20);
}
}  // namespace

// A fast tick lands on nearly every port access; while select resets the chip
// for the new song, none may see the kit between the two songs.
TEST_F(KitTest, SelectSwitchesSongsAsOneStepForTheTick) {
    boot_sound();
    std::vector<uint8_t> a = compile_score("speed 0\nrows 2\ntrack a { @sine A-4 C-5 }\norder {\n a\n}\n");
    std::vector<uint8_t> b = compile_score("speed 0\nrows 2\ntrack b { @sine E-4 ^ }\norder {\n b\n}\n");
    // select takes no length, so the size last given to the kit has to be right for both songs.
    ASSERT_EQ(a.size(), b.size());
    uint8_t* pa = start(a);
    uint8_t* pb = load(b);
    g_ticks = 0;
    g_half_switched = 0;
    RealAddr bios = getvect(8);
    setvect(8, far_proc(play_tick));
    // Counter 0, low byte then high byte, square wave mode. The handler is already in place when
    // the fast rate begins.
    outp(0x43, 0x36);
    outp(0x40, 50);  // a tick every 50 cycles
    outp(0x40, 0);
    // Starts with pb because pa is already the current song, so each round is a real switch.
    for (int i = 0; i < 20; ++i) {
        kit::select(i % 2 ? pa : pb, 1);
        EXPECT_EQ(kit::status().song, i % 2 ? pa : pb);
        // Ten tick periods, so the 20 rounds make about 200 ticks by waiting; those that land
        // inside select bring the count above that.
        run_cycles(500);
    }
    // A divisor of 0 counts as 65536, the PC's usual rate. It is restored before the BIOS vector,
    // so the BIOS handler does not run at the fast rate.
    outp(0x43, 0x36);
    outp(0x40, 0);
    outp(0x40, 0);
    setvect(8, bios);
    EXPECT_GT(g_ticks, 200);
    EXPECT_EQ(g_half_switched, 0);
}
