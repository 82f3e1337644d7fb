// The player's command line, sequence, exit statuses and report.
#include "player_fixture.h"

using namespace flitest;

namespace {
// Checks the player's options at two levels. The first test feeds argument lists straight to
// scan_args and reads the globals it sets; the others run the whole program on an emulated machine
// with tiny files on its drive, then look at the exit status, the printed text, the video mode and
// the timer. PlayerMainTest only boots, since the program sets the mode and the timer itself. The
// text here is what the player prints when the last file could not be found.
const char kUsage[] =
    "\nFile nicht gefunden\nAufruf:\n  fli [SINGLE|LOOP] [MES|NOMES] [MAD] [MIDI[:XXXXH]] Filename DAT-Name\n"
    "\n  SINGLE einmal abspielen(default)\n  LOOP widerholen bis Tastendruck\n"
    "\n  MES Meldungen(default)\n  NOMES Medungen unterdrücken\n"
    "\n  MAD für single-betrieb mit Standbild zum Schluß\n"
    "\n  MIDI[:ADR]  MIDI-Ein ; ADR wenn MIDI nicht auf 330H liegt\n";
}  // namespace

TEST(PlayerOptions, ArgumentsAreTestedInOrderAndLaterOnesWinForThePlayerAndItsHost) {
    struct Case {
        std::vector<const char*> args;
        // Bit 0 is LOOP, bit 1 messages, bit 2 MAD, and the default is 2. MES adds its bit, but
        // MAD replaces the whole value with 4, so MAD then MES gives 6 while MES then MAD gives 4.
        // An argument that merely begins with MAD counts as the option, which is why made.fli is
        // not recorded as a file.
        uint16_t mode;
        // fli and dat are positions in argv, where 0 is the program's name and so means none; the
        // last match wins. The MIDI number is read as decimal up to the first other character, so
        // 330H gives 330, while 816 equals the default 0x330. 70000 keeps its low 16 bits, 4464.
        int16_t midi, track, fli, dat;
    } cases[] = {
        {{}, 2, 0, 0, 0, 0},
        {{"LOOP"}, 3, 0, 0, 0, 0},
        {{"loop", "Single"}, 2, 0, 0, 0, 0},
        {{"NOMES"}, 0, 0, 0, 0, 0},
        {{"nomes", "mes"}, 2, 0, 0, 0, 0},
        {{"MAD", "MES"}, 6, 0, 0, 0, 0},
        {{"MES", "MAD"}, 4, 0, 0, 0, 0},
        {{"LOOP", "made.fli"}, 4, 0, 0, 0, 0},
        {{"MIDI"}, 2, 0x330, 0, 0, 0},
        {{"midi:816"}, 2, 816, 0, 0, 0},
        {{"MIDI:330H"}, 2, 330, 0, 0, 0},
        {{"MIDI: \t-12x"}, 2, -12, 0, 0, 0},
        {{"MIDI:70000"}, 2, int16_t(70000 & 0xFFFF), 0, 0, 0},
        {{"MIDI:"}, 2, 0, 0, 0, 0},
        {{"cd:x.fli"}, 2, 0, 0, 0, 0},
        {{"CD:7"}, 2, 0, 7, 0, 0},
        {{"intro.dat", "a.fli"}, 2, 0, 0, 2, 1},
        {{"INTRO.DAT"}, 2, 0, 0, 1, 0},
        {{"a.fli", "b.fli", "x.dat", "y.dat"}, 2, 0, 0, 2, 4},
    };
    for (auto& c : cases) {
        std::vector<char*> argv = {const_cast<char*>("FLI")};
        for (auto a : c.args) argv.push_back(const_cast<char*>(a));
        // The options live in globals, so without the reset one case would start from the result
        // of the one before.
        player::reset_state();
        player::scan_args(int(argv.size()), argv.data());
        std::string label = c.args.empty() ? "(none)" : c.args.front();
        EXPECT_EQ(player::mode, c.mode) << label;
        EXPECT_EQ(player::midi, c.midi) << label;
        EXPECT_EQ(player::track, c.track) << label;
        EXPECT_EQ(player::fli_nam, c.fli) << label;
        EXPECT_EQ(player::dat_nam, c.dat) << label;
        // The host learns the animation by the very same rules.
        EXPECT_EQ(player::animation_argument(int(argv.size()), argv.data()), c.fli) << label;
    }
}

class PlayerMainTest : public PlayerTest {
protected:
    void SetUp() override { boot(); }
    void TearDown() override {}  // the program stops its own timer
    // Each file paints the top left pixel in the colour of its place in the sequence, 1 to 11. A
    // skipped name still uses up its colour, so the colour on the screen tells which file was
    // drawn last.
    void write_sequence(const std::vector<std::string>& skip = {}) {
        const char* names[] = {"akt1.fli", "vorn.fli", "akt2.fli",  "kelm.fli", "akt3.fli", "wu.fli",
                               "tq2.fli",  "dorn.fli", "nimbo.fli", "akt4.fli", "akt5.fli"};
        uint8_t colour = 1;
        for (const char* n : names) {
            if (std::find(skip.begin(), skip.end(), n) == skip.end()) {
                dir.write(n, file(1, {frame({brun_fill(1, 1, colour)}), frame({})}, 1));
            }
            ++colour;
        }
    }
    uint8_t screen0() { return machine->vga().vram()[0]; }
};

TEST_F(PlayerMainTest, ReportsAfterEachKindOfLastResult) {
    write_sequence();
    dir.write("bad.fli", file(1, {frame({})}, 0, 320, 200, 0xAF12));
    struct Case {
        std::vector<std::string> args;
        std::string report;
    } cases[] = {
        {{}, "\nNormales ende\n\n"},
        {{"akt2.fli"}, "\nNormales ende\n\n"},
        {{"bad.fli"}, "\nFLI-Fehler\n\n"},
        {{"NOMES", "bad.fli"}, ""},
        {{"none.fli"}, kUsage},
    };
    for (auto& c : cases) {
        fe.out.clear();
        // The status is 1 even for a broken or missing file, so only the text tells the results
        // apart.
        EXPECT_EQ(run_main(c.args), 1);
        EXPECT_EQ(fe.out, c.report) << (c.args.empty() ? "" : c.args[0]);
    }
}

TEST_F(PlayerMainTest, BuiltInSequencePlaysEveryFileAndReportsOnTheLast) {
    write_sequence({"akt5.fli"});
    // MES has to follow MAD, because MAD alone would turn the messages off and leave no report to
    // check.
    EXPECT_EQ(run_main({"MAD", "MES"}), 1);
    EXPECT_EQ(screen0(), 10) << "akt4 was the last file shown";
    EXPECT_EQ(fe.out.rfind("\nFile nicht gefunden\n", 0), 0u);
    EXPECT_EQ(machine->vga().mode(), 0x13) << "MAD keeps the picture";
}

TEST_F(PlayerMainTest, ScreenModeIsRestoredUnlessMad) {
    write_sequence();
    EXPECT_EQ(run_main({"akt1.fli"}), 1);
    EXPECT_EQ(machine->vga().mode(), 3);
    EXPECT_EQ(pc::getvect(8), machine->vector(8));
    // The timer chip counts a reload value of 0 as 65536, and 1193182 / 65536 is about 18.2.
    EXPECT_EQ(machine->pit().reload(), 0) << "the timer is back at 18.2 Hz";
}

TEST_F(PlayerMainTest, KeyDuringTheSequenceEndsEachLaterFileAndStaysInTheBuffer) {
    write_sequence();
    machine->key_event(0x39, ' ');
    uint64_t t0 = machine->now();
    EXPECT_EQ(run_main({"MAD"}), 1);
    EXPECT_EQ(screen0(), 0) << "no file drew anything";
    // Each of the eleven files waited one frame delay of one tick.
    double seconds = double(machine->now() - t0) / pc::kPitHz;
    // One tick is 17152 / 1193182 s, about 14.4 ms, so eleven take about 0.158 s; the tolerance is
    // roughly two ticks.
    EXPECT_NEAR(seconds, 11.0 * 17152 / 1193182, 0.03);
    EXPECT_TRUE(pc::dos_kbhit());
}

TEST_F(PlayerMainTest, ShortMemoryEndsAtOnceWithStatusZeroAndNoText) {
    write_sequence();
    for (uint32_t kb : {48u, 100u}) {  // no room for dig; room for dig but not ppp
        cfg.conventional_kb = kb;
        // SetUp has already booted with the earlier memory size, so the new one needs another
        // boot.
        boot();
        fe.out.clear();
        EXPECT_EQ(run_main({"akt1.fli"}), 0) << kb;
        EXPECT_EQ(fe.out, "");
        EXPECT_EQ(machine->vga().mode(), 3);
    }
}

TEST_F(PlayerMainTest, WithoutMusicSetUpTheFramesAreStillPaced) {
    // Just enough memory for the two blocks but not the music's sample buffer.
    cfg.conventional_kb = 48 + (5008 + 67584) / 1024 + 1;
    // 72592 / 1024 is cut to 70, so the added 1 makes room for the remainder: 48 + 70 + 1 = 119
    // KB.
    boot();
    write_sequence();
    // LOOP plays until a key comes, here Esc after one second of machine time. The run can end
    // only if waiting for frames moves the clock that far.
    fe.keys.push_back({1'000'000'000ull, 0x01, 0x1B});
    EXPECT_EQ(run_main({"LOOP", "akt3.fli"}), 1);
    EXPECT_EQ(fe.out, "\nNormales ende\n\n");
    EXPECT_GE(machine->now_ns(), 1'000'000'000ull);
    EXPECT_EQ(machine->pit().reload(), 0);
}
