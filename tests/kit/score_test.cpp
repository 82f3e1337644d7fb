// The song compiler: what a score turns into, and where it says a score is wrong.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>

#include "kit/song_format.h"
#include "score.h"
#include "support/test_machine.h"

namespace fmt = kit::song;

namespace {

const char* kTone = "instrument tone {\n  carrier level=0\n}\n";

// Reads a 16-bit word stored low byte first. There is no bounds check, so at + 1 must lie inside
// b.
uint16_t word_at(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

}  // namespace

TEST(Score, HeaderInstrumentsAndOrderRowsLaidOut) {
    mksong::Result r = mksong::compile(R"(
speed 6
rows 4
delay 1 2 3
tremolo deep
vibrato deep
rhythm
instrument organ {
  modulator mult=2 level=40 attack=12 decay=3 sustain=5 release=7 wave=1 ksl=1 tremolo vibrato sustained ksr
  carrier   mult=1 level=5 attack=15 decay=2 sustain=4 release=6 wave=3 ksl=2
  feedback 5
  additive
  transpose -12
  midi 19
}
instrument snare {
  carrier level=3
  drum snare
}
track lead { @organ C-4 v30 E-4 ^ }
track beat { @snare C-5 . @snare C-5 . }
order {
  lead beat:-3
  lead:+7 . beat
}
)");
    ASSERT_FALSE(r.error) << mksong::format("score", *r.error);
    const auto& b = r.song;
    // These offsets and bit patterns are what a player reads, so they are compared as raw bytes
    // and not through a decoder that could share a mistake with the compiler.
    EXPECT_EQ(b[fmt::kFlags], fmt::kFlagFm);
    EXPECT_EQ(word_at(b, fmt::kStartSelector), 0);
    EXPECT_EQ(b[fmt::kSpeed], 6);
    EXPECT_EQ(b[fmt::kRows], 4);
    // Nine delays, one byte for each channel, start at byte 5. The score names three, and the
    // other six must be written as 0.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 5, b.begin() + 14), (std::vector<uint8_t>{1, 2, 3, 0, 0, 0, 0, 0, 0}));
    // Deep tremolo is 0x80, deep vibrato 0x40 and rhythm mode 0x20, as in the OPL chip's register
    // BD; all three together give 0xE0.
    EXPECT_EQ(b[fmt::kChipBd], 0xE0);
    ASSERT_EQ(word_at(b, fmt::kInstrumentCount), 2);

    const uint8_t* organ = &b[fmt::kInstruments];
    // The four switches fill the high nibble (tremolo 0x80, vibrato 0x40, sustained 0x20, ksr
    // 0x10) and mult=2 the low one. The carrier sets no switch, so only its mult=1 remains.
    EXPECT_EQ(organ[fmt::kInsModChar], 0xF2);
    EXPECT_EQ(organ[fmt::kInsCarChar], 0x01);
    // The two ksl bits are not the score's number shifted up: ksl=1 becomes 0x80 and ksl=2 becomes
    // 0x40.
    EXPECT_EQ(organ[fmt::kInsModLevel], 0x80 | 40) << "1.5 dB an octave is the high bit";
    EXPECT_EQ(organ[fmt::kInsCarLevel], 0x40 | 5);
    // Two 4-bit values share a byte, the first in the high nibble: attack 12 and decay 3 give
    // 0xC3, and below, sustain 5 and release 7 give 0x57.
    EXPECT_EQ(organ[fmt::kInsModAttack], 0xC3);
    EXPECT_EQ(organ[fmt::kInsCarAttack], 0xF2);
    EXPECT_EQ(organ[fmt::kInsModSustain], 0x57);
    EXPECT_EQ(organ[fmt::kInsCarSustain], 0x46);
    EXPECT_EQ(organ[fmt::kInsModWave], 1);
    EXPECT_EQ(organ[fmt::kInsCarWave], 3);
    // Feedback sits above bit 0, which "additive" sets: 5 << 1 | 1 is 11.
    EXPECT_EQ(organ[fmt::kInsFeedback], 5 << 1 | 1);
    EXPECT_EQ(int8_t(organ[fmt::kInsTranspose]), -12);
    EXPECT_EQ(organ[fmt::kInsDrum], fmt::kDrumNone);
    EXPECT_STREQ(reinterpret_cast<const char*>(organ + fmt::kInsName), "organ");
    EXPECT_EQ(organ[fmt::kInsMidiProgram], 19);
    EXPECT_EQ(b[fmt::kInstruments + 46 + fmt::kInsDrum], fmt::kDrumSnare);

    // The order table follows the two 46-byte instrument records. It opens with a row count, then
    // takes 27 bytes a row: nine channels of a 2-byte track offset and a signed transpose byte.
    size_t orders_at = fmt::kInstruments + 2 * 46;
    ASSERT_EQ(word_at(b, orders_at), 2);
    auto entry = [&](int row, int c) { return &b[orders_at + 2 + 27 * row + 3 * c]; };
    uint16_t lead = word_at(b, entry(0, 0) - &b[0]);
    uint16_t beat = word_at(b, entry(0, 1) - &b[0]);
    // A channel with no track still needs a valid offset, so it points at a track of pure rest.
    // The "." in the second row must share that same track.
    uint16_t rest = word_at(b, entry(0, 2) - &b[0]);
    EXPECT_EQ(word_at(b, entry(1, 0) - &b[0]), lead) << "a track is stored once";
    EXPECT_EQ(word_at(b, entry(1, 1) - &b[0]), rest);
    EXPECT_EQ(word_at(b, entry(1, 2) - &b[0]), beat);
    EXPECT_EQ(int8_t(entry(0, 1)[2]), -3);
    EXPECT_EQ(int8_t(entry(1, 0)[2]), 7);
    EXPECT_EQ(entry(0, 8)[2], 0);

    // Skips the row count, two rows of 27 bytes and the length word. That word counts bytes, not
    // events, and the events run to the end of the song.
    size_t events_at = orders_at + 2 + 27 * 2 + 2;
    ASSERT_EQ(word_at(b, events_at - 2), b.size() - events_at);
    // Track offsets are in bytes from the start of the events, while each event is a 2-byte word.
    auto events = [&](uint16_t off, size_t n) {
        std::vector<uint16_t> w;
        for (size_t i = 0; i < n; ++i) w.push_back(word_at(b, events_at + off + 2 * i));
        return w;
    };
    // Notes count from C-0 as 1, so C-4 is 4 * 12 + 1 = 49 and E-4 is 53. The organ's transpose of
    // -12 is not worked into them; it stays in the instrument record. The volume comes before the
    // note it applies to.
    EXPECT_EQ(events(lead, 5),
              (std::vector<uint16_t>{fmt::note_on(49, 0), fmt::volume(30), fmt::note_on(53, 0), fmt::note_off(), 0}));
    // The word 0 between the two notes is a single empty row. The instrument number is 1 because
    // snare is defined second.
    EXPECT_EQ(events(beat, 4), (std::vector<uint16_t>{fmt::note_on(61, 1), 0, fmt::note_on(61, 1), 0}));
    // Speed 6 means 7 ticks a row, so four rows of rest are one pause of 28 ticks.
    EXPECT_EQ(events(rest, 1), (std::vector<uint16_t>{fmt::pause(4 * 7)}));
}

TEST(Score, LongRestsBecomeAsFewPausesAsFit) {
    // 20 empty rows of 20 ticks: a pause holds at most 12 whole rows (240 ticks).
    mksong::Result r =
        mksong::compile(std::string(kTone) + "speed 19\nrows 21\ntrack a { @tone C-4 .*20 }\norder {\n a\n}\n");
    ASSERT_FALSE(r.error) << mksong::format("score", *r.error);
    const auto& b = r.song;
    // One instrument, the row count, one order row and the length word come before the events. The
    // order row's first word, read next, is the offset of track a.
    size_t events_at = fmt::kInstruments + 46 + 2 + 27 + 2;
    uint16_t a = word_at(b, fmt::kInstruments + 46 + 2);
    std::vector<uint16_t> w;
    for (size_t i = 0; i < 3; ++i) w.push_back(word_at(b, events_at + a + 2 * i));
    // The 20 empty rows last 400 ticks: 12 rows make 240, a 13th would make 260, and the remaining
    // 8 rows make 160.
    EXPECT_EQ(w, (std::vector<uint16_t>{fmt::note_on(49, 0), fmt::pause(240), fmt::pause(160)}));
}

// One faulty score and the place its error must name. Lines and columns count from 1, message
// needs to be only a part of the real text, and name becomes part of the test's name, so it must
// be unique and hold only letters, digits and underscores.
struct ErrorCase {
    const char* name;
    std::string score;
    int line;
    int col;
    const char* message;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in ErrorCase's namespace.
// Without it a failure would print the object's raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }


class ScoreErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ScoreErrorTest, PointsAtTheFault) {
    const ErrorCase& c = GetParam();
    // The 200-byte limit applies to each case, though only the last is meant to reach it, so a new
    // case has to show its own fault within that size.
    mksong::Result r = mksong::compile(c.score, 200);
    ASSERT_TRUE(r.error) << "compiled";
    EXPECT_EQ(r.error->line, c.line) << r.error->message;
    EXPECT_EQ(r.error->col, c.col) << r.error->message;
    EXPECT_NE(r.error->message.find(c.message), std::string::npos) << r.error->message;
    // A failed compile must not hand back a partly built song.
    EXPECT_TRUE(r.song.empty());
}

const std::string kOrderA = "order {\n  a\n}\n";

// The column is that of the word at fault, or of the "[" for a group. In groups_too_deep the first
// bracket is at column 11, so the 33rd is at 43. In items_and_group_too_long, 99990 rests and a
// group of 11 make 100001 cells, and the group that tips the sum gets the blame. An unclosed track
// is reported where the text ends, and faults of the whole score at 1:1. In the last case four
// instrument records take 184 bytes, leaving too little of 200 for an order row.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScoreErrorTest,
    ::testing::Values(
        ErrorCase{"speed_out_of_range", "speed 300\n", 1, 7, "speed must be 0..255"},
        ErrorCase{"speed_not_a_number", "speed fast\n", 1, 7, "expected a number"},
        ErrorCase{"unknown_statement", "\n  tempo 5\n", 2, 3, "unknown statement 'tempo'"},
        ErrorCase{"trailing_word", "rows 4 8\n", 1, 8, "unexpected '8'"},
        ErrorCase{"operator_value", "instrument x {\n  carrier mult=16\n}\n", 2, 11, "mult must be 0..15"},
        ErrorCase{"operator_setting", "instrument x {\n  carrier colour=3\n}\n", 2, 11, "unknown operator setting"},
        ErrorCase{"unknown_drum", "instrument x {\n  drum cowbell\n}\n", 2, 8, "unknown drum 'cowbell'"},
        ErrorCase{"duplicate_instrument", std::string(kTone) + "instrument tone {\n}\n", 4, 12, "defined twice"},
        ErrorCase{"bad_note", std::string(kTone) + "track a { @tone H-4 }\n" + kOrderA, 4, 17, "'H-4' is not a note"},
        ErrorCase{"octave_8", std::string(kTone) + "track a { @tone C-8 }\n" + kOrderA, 4, 17, "not a note"},
        ErrorCase{"note_without_instrument", "track a { C-4 }\n" + kOrderA, 1, 11, "needs an instrument"},
        ErrorCase{"unknown_instrument", "track a { @piano C-4 }\n" + kOrderA, 1, 11, "unknown instrument 'piano'"},
        ErrorCase{"track_past_the_pattern", std::string(kTone) + "rows 2\ntrack a { @tone C-4 . C-4 }\n" + kOrderA, 5,
                  23, "runs past the end of the pattern"},
        ErrorCase{"setting_at_the_end", std::string(kTone) + "track a { @tone C-4 v10 }\n" + kOrderA, 4, 21,
                  "nothing follows"},
        ErrorCase{"volume_range", std::string(kTone) + "track a { @tone v64 C-4 }\n" + kOrderA, 4, 17,
                  "volume must be 0..63"},
        ErrorCase{"open_track", std::string(kTone) + "track a { @tone C-4\n", 5, 1, "not closed"},
        ErrorCase{"open_group", std::string(kTone) + "track a { [ C-4 }\n", 4, 17, "expected a note"},
        // Neither deep nesting nor a group written out too often costs more
        // than a track's worth of stack and memory before the error.
        ErrorCase{"groups_too_deep", "track a { " + std::string(100000, '[') + " }\n", 1, 43, "nest at most 32 deep"},
        ErrorCase{"items_and_group_too_long", "track a { " + repeated(". ", 99990) + "[ . ]*11 }\n", 1, 11 + 2 * 99990,
                  "the track is too long"},
        ErrorCase{"unknown_track", "order {\n  a\n}\n", 2, 3, "unknown track 'a'"},
        ErrorCase{"ten_channels", std::string(kTone) + "track a { @tone C-4 }\norder {\n  a a a a a a a a a a\n}\n", 6,
                  21, "at most 9 channels"},
        ErrorCase{"transpose_leaves_the_range", std::string(kTone) + "track a { @tone B-7 }\norder {\n  a:+1\n}\n", 6,
                  3, "leaves the notes"},
        ErrorCase{"instrument_transpose_leaves_the_range",
                  "instrument low {\n  transpose -12\n}\ntrack a { @low C-0 }\n" + kOrderA, 4, 16, "outside C-0..B-7"},
        ErrorCase{"no_order", std::string(kTone) + "track a { }\n", 1, 1, "no order"},
        ErrorCase{"two_orders", std::string(kTone) + "track a { }\n" + kOrderA + kOrderA, 8, 1, "one order"},
        ErrorCase{"too_large_for_the_limit",
                  std::string(kTone) +
                      "instrument b {\n}\ninstrument c {\n}\ninstrument d {\n}\ntrack a { @tone C-4 }\n" + kOrderA,
                  1, 1, "at most 200 are allowed"}),
    [](const ::testing::TestParamInfo<ErrorCase>& i) { return std::string(i.param.name); });

// 16.7 million cells once written out: refused before they are, so the
// compiler's peak memory hardly grows.
TEST(Score, AGroupTooLongOnceWrittenOutIsRefusedBeforeItIsWrittenOut) {
    // ru_maxrss is the process's high-water mark, which never falls, so the difference shows only
    // growth beyond the earlier peak. Linux counts it in KB, making the bound below 200 MB.
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    mksong::Result r = mksong::compile("track a {\n  [[[ C-2 ]*256]*256]*256\n}\n");
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->line, 2);
    // Column 3 is the outermost group: the two inner ones make 65536 cells, and only the last *256
    // goes too far. The note also lacks an instrument, yet the length is what gets reported.
    EXPECT_EQ(r.error->col, 3);
    EXPECT_EQ(r.error->message, "the track is too long");
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 200 * 1024) << "KB more at the peak";
}

TEST(Score, WarnsAboutSilentChoices) {
    // Six rests put track a on the seventh channel, which rhythm mode gives to the drums, while
    // tone is no drum. Both warnings leave the song compiled.
    mksong::Result r = mksong::compile(std::string(kTone) +
                                       "rhythm\ntrack a { @tone C-4 }\ntrack unused { }\n"
                                       "order {\n  . . . . . . a\n}\n");
    ASSERT_FALSE(r.error) << r.error->message;
    ASSERT_EQ(r.warnings.size(), 2u);
    EXPECT_NE(r.warnings[0].message.find("drums only"), std::string::npos);
    EXPECT_NE(r.warnings[1].message.find("never played"), std::string::npos);
}

TEST(MksongTool, ReportsFileLineColumnAndFailsWithStatus1) {
    testsupport::TempDir dir;
    auto bad = dir.write("bad.txt", "rows 4\nspeed 999\n");
    auto good = dir.write("good.txt", std::string(kTone) + "track a { @tone C-4 }\n" + kOrderA);
    auto err = dir.path() / "err.txt";
    auto out = dir.path() / "out.dat";
    std::string tool = QUARVEL_MKSONG;
    // system() returns a wait status, not the exit code, hence the WIFEXITED check first. Errors
    // go to a file so that the whole message can be compared.
    int status = std::system((tool + " " + bad.string() + " " + out.string() + " 2>" + err.string()).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(testsupport::read_file(err), bad.string() + ":2:7: speed must be 0..255, not 999\n");
    EXPECT_FALSE(std::filesystem::exists(out));

    // Writes to the same output path, so this run has to come after the check that the failed one
    // left no file.
    status = std::system((tool + " " + good.string() + " " + out.string() + " 2>" + err.string()).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(testsupport::read_file(out).size(), mksong::compile(testsupport::read_file(good)).song.size());
}

TEST(MksongTool, RefusesALimitThatIsNotASizeItCanKeep) {
    testsupport::TempDir dir;
    auto good = dir.write("good.txt", std::string(kTone) + "track a { @tone C-4 }\n" + kOrderA);
    auto err = dir.path() / "err.txt";
    auto out = dir.path() / "out.dat";
    const std::string tool = QUARVEL_MKSONG;
    // A negative number, one too big for 64 bits, no digits, trailing letters, both neighbours of
    // the allowed range, and a blank whose quotes make the shell pass it as an argument.
    for (const char* limit : {"-1", "99999999999999999999", "abc", "12abc", "0", "65536", "' '"}) {
        SCOPED_TRACE(limit);
        int status = std::system(
            (tool + " --limit " + limit + " " + good.string() + " " + out.string() + " 2>" + err.string()).c_str());
        ASSERT_TRUE(WIFEXITED(status));
        // Status 2 marks a bad command line, as distinct from status 1 for a faulty score.
        EXPECT_EQ(WEXITSTATUS(status), 2);
        EXPECT_NE(testsupport::read_file(err).find("--limit takes 1..65535 bytes"), std::string::npos)
            << testsupport::read_file(err);
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // The upper bound itself is accepted. This run comes last because it creates the file whose
    // absence the loop checks.
    int status = std::system((tool + " --limit 65535 " + good.string() + " " + out.string()).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(std::filesystem::exists(out));
}
