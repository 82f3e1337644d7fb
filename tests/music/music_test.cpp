// Both programs' music bindings over the kit, the timer service and the
// machine's DOS files.
#include "kit/sound_fixture.h"
#include "music/fli_music.h"
#include "music/install_music.h"
#include "pc/pit.h"

using namespace pc;
using soundtest::SoundTest;

namespace {

// Two notes in a four-row pattern at speed 1, dense enough for the tests to ask for more than 10
// key-ons in a second. Notes and order list differ from song_b's, so comparing the song buffer
// with the compiled bytes tells which song was loaded.
std::vector<uint8_t> song_a() {
    return soundtest::compile_score("speed 1\nrows 4\ntrack a { @sine A-4 . C-5 . }\norder {\n a\n}\n");
}
std::vector<uint8_t> song_b() {
    return soundtest::compile_score("speed 1\nrows 4\ntrack b { @sine E-4 . ^ . }\norder {\n b b\n}\n");
}

// ".\.\...": a path prefix of any length that still names the current directory.
std::string dots(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += ".\\";
    return s;
}

int key_ons(const std::vector<OplChip::Write>& w, size_t from = 0) {
    int n = 0;
    // OPL registers 0xB0 to 0xB8 hold the key-on bit 0x20 of the nine melodic channels. Writes are
    // counted, not notes: a second write with the bit still set counts again.
    for (size_t i = from; i < w.size(); ++i) n += w[i].reg >= 0xB0 && w[i].reg <= 0xB8 && (w[i].value & 0x20);
    return n;
}

}  // namespace

class MusicTest : public SoundTest {
protected:
    // Both programs keep their music state in globals that outlive a test, so both are reset
    // before and after, whichever one the test uses.
    MusicTest() {
        install_mus::reset_state();
        fli_mus::reset_state();
    }
    ~MusicTest() override {
        install_mus::reset_state();
        fli_mus::reset_state();
    }
};

// ---- installer ------------------------------------------------------------------

class InstallerMusicTest : public MusicTest {
protected:
    RealAddr bios = 0;
    uint8_t* guard = nullptr;  // the 256 bytes right behind the song buffer

    // The start-up's part: the machine and the two buffers.
    Machine& start_up() {
        Machine& m = boot_sound();
        bios = getvect(8);
        // The order of these allocations matters: the guard must directly follow the song buffer,
        // so that a load running past its end changes the 0x5A pattern. The check below fails if
        // the allocator places them apart.
        install_mus::mus = static_cast<uint8_t*>(farmalloc(install_mus::kSongBufferSize));
        guard = static_cast<uint8_t*>(farmalloc(256));
        std::memset(guard, 0x5A, 256);
        install_mus::mul_s = static_cast<uint8_t*>(farmalloc(install_mus::kSampleBufferSize));
        EXPECT_EQ(guard, install_mus::mus + install_mus::kSongBufferSize) << "blocks follow each other";
        return m;
    }
    void song_file(const std::string& name, const std::vector<uint8_t>& bytes) { dir.write("res/" + name, bytes); }
};

TEST_F(InstallerMusicTest, IniMusStartsTheKitAndTheTimerWithoutASong) {
    Machine& m = start_up();
    EXPECT_EQ(install_mus::ini_mus(), 1);
    EXPECT_EQ(install_mus::sound, install_mus::kSoundRunning);
    EXPECT_NE(getvect(8), bios);
    EXPECT_EQ(m.pit().reload(), 0x4900);
    kit::Status s = kit::status();
    EXPECT_TRUE(s.fm);
    EXPECT_FALSE(s.playing);
    ASSERT_NE(s.samples, nullptr);
    // The 1024 bytes starting at samples have to lie between offsets 30 and 1600 of mul_s, so
    // samples may start anywhere from offset 30 to 576.
    EXPECT_GE(s.samples, install_mus::mul_s + 30);
    EXPECT_LE(s.samples + 1024, install_mus::mul_s + 1600);
    run_for_seconds(1);
    // The timer input of 1193182 Hz divided by the reload 0x4900 (18688) gives 63.85 ticks a
    // second.
    EXPECT_NEAR(double(scount), 63.85, 1.0);
    EXPECT_EQ(key_ons(writes), 0) << "nothing plays until play_fm";
    EXPECT_EQ(kit::status().mixes, 0u) << "the installer never mixes samples";
}

TEST_F(InstallerMusicTest, WithoutTheSongFileTheMusicStaysSilent) {
    start_up();
    install_mus::ini_mus();
    install_mus::play_fm("res\\", "titel.dat");
    run_for_seconds(1);
    EXPECT_FALSE(kit::status().playing);
    EXPECT_EQ(key_ons(writes), 0);
    EXPECT_GT(scount, 60) << "the timer runs all the same";
    EXPECT_EQ(install_mus::deini_mus(), 0);
    EXPECT_EQ(getvect(8), bios);
}

TEST_F(InstallerMusicTest, PlayFmLoadsTheSongAndStartsIt) {
    start_up();
    std::vector<uint8_t> a = song_a();
    song_file("titel.dat", a);
    install_mus::ini_mus();
    install_mus::play_fm("res\\", "titel.dat");
    EXPECT_TRUE(kit::status().playing);
    EXPECT_EQ(std::vector<uint8_t>(install_mus::mus, install_mus::mus + a.size()), a);
    run_for_seconds(1);
    EXPECT_GT(key_ons(writes), 10);
    // No time runs between ini_mus and play_fm, so no tick is counted before the song starts and
    // the two counters must agree.
    EXPECT_EQ(kit::status().ticks, scount);
}

TEST_F(InstallerMusicTest, PlayFmAgainReplacesTheSong) {
    start_up();
    song_file("titel.dat", song_a());
    std::vector<uint8_t> b = song_b();
    song_file("other.dat", b);
    install_mus::ini_mus();
    install_mus::play_fm("res\\", "titel.dat");
    run_for_seconds(1);
    install_mus::play_fm("res\\", "other.dat");
    EXPECT_EQ(kit::status().ticks, 0u) << "from its beginning";
    EXPECT_EQ(std::vector<uint8_t>(install_mus::mus, install_mus::mus + b.size()), b);
    // scount goes on across the change of song while the kit's ticks start again at 0, so the
    // expected ticks are the difference from here. The cast keeps it right if the 16-bit counter
    // wraps. Half a second is about 32 ticks, over the 25 asked for.
    uint16_t switched = scount;
    run_for_seconds(0.5);
    EXPECT_EQ(kit::status().ticks, uint16_t(scount - switched));
    EXPECT_GT(kit::status().ticks, 25u);
}

TEST_F(InstallerMusicTest, PlayFmDoesNothingWhileTheMusicIsNotRunning) {
    start_up();
    song_file("titel.dat", song_a());
    // A marker that shows whether play_fm wrote to the buffer: it must survive a call before
    // ini_mus and one after deini_mus.
    std::memset(install_mus::mus, 0xAA, install_mus::kSongBufferSize);
    install_mus::play_fm("res\\", "titel.dat");
    EXPECT_EQ(install_mus::mus[0], 0xAA) << "before ini_mus";
    install_mus::ini_mus();
    EXPECT_EQ(install_mus::deini_mus(), 0);
    install_mus::play_fm("res\\", "titel.dat");
    EXPECT_EQ(install_mus::mus[0], 0xAA) << "after deini_mus";
    EXPECT_FALSE(kit::status().playing);
}

struct RefusalCase {
    const char* name;
    std::string prefix;
    std::string file;  // name given to play_fm
    size_t size;       // bytes written to res\<file>; 0: no such file
};
// GoogleTest finds this by overload and prints the case's name in failures instead of the raw
// bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }


class InstallerRefusalTest : public InstallerMusicTest, public ::testing::WithParamInterface<RefusalCase> {};

// A file that cannot be read into the buffer leaves the song playing and the
// memory behind the buffer untouched.
TEST_P(InstallerRefusalTest, MusicGoesOnUnchanged) {
    const RefusalCase& c = GetParam();
    start_up();
    std::vector<uint8_t> a = song_a();
    song_file("titel.dat", a);
    if (c.size) {
        // The file begins with a real song other than the one playing, so loading part of it would
        // show as changed bytes. The filler 0x77 would show in the last byte of the buffer, which
        // has to stay 0.
        std::vector<uint8_t> big = song_b();
        big.resize(c.size, 0x77);
        song_file(c.file, big);
    }
    install_mus::ini_mus();
    install_mus::play_fm("res\\", "titel.dat");
    run_for_seconds(0.5);
    // Read right before the refused call with no time run in between: a restart would set the
    // count back to 0.
    uint32_t ticks = kit::status().ticks;
    install_mus::play_fm(c.prefix.c_str(), c.file.c_str());
    EXPECT_TRUE(kit::status().playing);
    EXPECT_EQ(kit::status().ticks, ticks) << "not restarted";
    EXPECT_EQ(std::vector<uint8_t>(install_mus::mus, install_mus::mus + a.size()), a);
    EXPECT_EQ(install_mus::mus[install_mus::kSongBufferSize - 1], 0);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(guard[i], 0x5A) << i;
}

// 20001 is one byte more than the buffer takes. 65536 + 4000 is 69536, whose low 16 bits are 4000:
// a size kept in 16 bits would pass for one that fits. In the last case the 20-byte file exists
// and is small enough, so the length of the name, 88 + 4 + 7 = 99, is the one reason to refuse it.
INSTANTIATE_TEST_SUITE_P(Cases, InstallerRefusalTest,
                         ::testing::Values(RefusalCase{"missing_file", "res\\", "nope.dat", 0},
                                           RefusalCase{"one_byte_too_large", "res\\", "big.dat", 20001},
                                           RefusalCase{"low_16_bits_would_fit", "res\\", "huge.dat", 65536 + 4000},
                                           // 99 characters joined, naming a file that exists
                                           RefusalCase{"name_too_long_for_96_bytes", dots(44) + "res\\", "big.dat",
                                                       20}),
                         [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

TEST_F(InstallerMusicTest, SongFillingTheWholeBufferIsTaken) {
    start_up();
    std::vector<uint8_t> b = song_b();
    // Exactly as long as the buffer, which is still accepted. The filler in the last byte proves
    // that the file was read to its end.
    b.resize(install_mus::kSongBufferSize, 0x77);
    song_file("full.dat", b);
    install_mus::ini_mus();
    install_mus::play_fm("res\\", "full.dat");
    EXPECT_TRUE(kit::status().playing);
    EXPECT_EQ(install_mus::mus[install_mus::kSongBufferSize - 1], 0x77);
}

TEST_F(InstallerMusicTest, JoinedNameOf95CharactersIsUsed) {
    start_up();
    std::vector<uint8_t> a = song_a();
    song_file("titel.dat", a);
    install_mus::ini_mus();
    // With the terminating zero, 95 characters just fill 96 bytes; the refused name of 99 is the
    // counterpart.
    install_mus::play_fm((dots(41) + "res\\").c_str(), "titel.dat");  // 82 + 4 + 9 characters
    EXPECT_TRUE(kit::status().playing);
    EXPECT_EQ(std::vector<uint8_t>(install_mus::mus, install_mus::mus + a.size()), a);
}

TEST_F(InstallerMusicTest, SecondIniMusLeavesTheRunningMusicAlone) {
    start_up();
    song_file("titel.dat", song_a());
    install_mus::ini_mus();
    install_mus::play_fm("res\\", "titel.dat");
    run_for_seconds(0.5);
    uint32_t ticks = kit::status().ticks;
    // A second start answers 1 like the first but must not hook the timer again. Saving the vector
    // once more would store the music's own handler in old_int8, and the BIOS handler would be
    // lost.
    EXPECT_EQ(install_mus::ini_mus(), 1);
    EXPECT_TRUE(kit::status().playing);
    EXPECT_EQ(kit::status().ticks, ticks);
    EXPECT_EQ(old_int8, bios);
}

TEST_F(InstallerMusicTest, DeiniMusGivesTheTimerBackAndSilencesTheChip) {
    Machine& m = start_up();
    song_file("titel.dat", song_a());
    install_mus::ini_mus();
    install_mus::play_fm("res\\", "titel.dat");
    run_for_seconds(0.5);
    EXPECT_EQ(install_mus::deini_mus(), 0);
    EXPECT_EQ(install_mus::sound, 0);
    EXPECT_EQ(getvect(8), bios);
    // The timer chip takes a reload of 0 as 65536, its usual rate of about 18.2 Hz.
    EXPECT_EQ(m.pit().reload(), 0);
    for (int c = 0; c < 9; ++c) EXPECT_EQ(m.opl().reg(0xB0 + c) & 0x20, 0) << c;
    // Both counts are taken after deini_mus, so another half second of machine time must change
    // neither.
    uint16_t ticks = scount;
    size_t w = writes.size();
    run_for_seconds(0.5);
    EXPECT_EQ(scount, ticks);
    EXPECT_EQ(writes.size(), w) << "no tick reaches the kit";
    EXPECT_EQ(install_mus::deini_mus(), 0);
    EXPECT_EQ(getvect(8), bios);
}

TEST_F(InstallerMusicTest, WithoutBuffersNothingStarts) {
    boot_sound();
    RealAddr before = getvect(8);
    // start_up is not called, so the song and sample buffers are not allocated. The result is 1
    // even though nothing starts; the value of sound tells the difference.
    EXPECT_EQ(install_mus::ini_mus(), 1);
    EXPECT_EQ(install_mus::sound, 0);
    EXPECT_EQ(getvect(8), before);
}

// ---- player ---------------------------------------------------------------------

class PlayerMusicTest : public MusicTest {};

struct NoSongCase {
    const char* name;
    const char* song;  // nullptr: no name on the command line
};
void PrintTo(const NoSongCase& c, std::ostream* os) { *os << c.name; }


class PlayerNoSongTest : public PlayerMusicTest, public ::testing::WithParamInterface<NoSongCase> {};

TEST_P(PlayerNoSongTest, KitAndTimerRunSilentlyWithMixingOn) {
    Machine& m = boot_sound();
    RealAddr bios = getvect(8);
    uint32_t free_before = m.free_paragraphs();
    EXPECT_EQ(fli_mus::ini_mus(0, GetParam().song), 1);
    EXPECT_EQ(fli_mus::sound, fli_mus::kSoundMixing);
    ASSERT_NE(fli_mus::mus, nullptr);
    // Memory is counted in paragraphs of 16 bytes: the 100-byte dummy rounds up to 7, and the
    // sample buffer's 100 are 1600 bytes.
    EXPECT_EQ(free_before - m.free_paragraphs(), 100u + 7u) << "sample buffer and the 100-byte dummy";
    EXPECT_EQ(m.pit().reload(), 0x4300);
    run_for_seconds(1);
    // 1193182 Hz divided by 0x4300 (17152) gives 69.57 ticks a second; the kit has to mix once for
    // each of them.
    EXPECT_NEAR(double(scount), 69.57, 1.0);
    EXPECT_FALSE(kit::status().playing);
    EXPECT_EQ(key_ons(writes), 0);
    EXPECT_EQ(kit::status().mixes, scount);
    fli_mus::deini_mus(1);
    EXPECT_EQ(m.free_paragraphs(), free_before);
    EXPECT_EQ(fli_mus::mus, nullptr);
    EXPECT_EQ(fli_mus::mul_s, nullptr);
    EXPECT_EQ(getvect(8), bios);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayerNoSongTest,
                         ::testing::Values(NoSongCase{"no_name", nullptr}, NoSongCase{"missing_file", "NOPE.DAT"}),
                         [](const ::testing::TestParamInfo<NoSongCase>& i) { return std::string(i.param.name); });

TEST_F(PlayerMusicTest, SongFromTheCommandLinePlaysUntilDeiniMus) {
    Machine& m = boot_sound();
    std::vector<uint8_t> a = song_a();
    dir.write("intro.dat", a);
    uint32_t free_before = m.free_paragraphs();
    EXPECT_EQ(fli_mus::ini_mus(0x330, "intro.dat"), 1);
    EXPECT_EQ(fli_mus::sound, fli_mus::kSoundMixing | fli_mus::kSoundLoaded);
    EXPECT_EQ(std::vector<uint8_t>(fli_mus::mus, fli_mus::mus + a.size()), a);
    EXPECT_TRUE(kit::status().playing);
    run_for_seconds(1);
    EXPECT_GT(key_ons(writes), 10);
    EXPECT_EQ(kit::status().ticks, scount);
    fli_mus::deini_mus(1);
    EXPECT_FALSE(kit::status().playing);
    for (int c = 0; c < 9; ++c) EXPECT_EQ(m.opl().reg(0xB0 + c) & 0x20, 0) << c;
    EXPECT_EQ(m.free_paragraphs(), free_before);
}

struct MemoryCase {
    const char* name;
    uint32_t free_paragraphs;  // left before ini_mus
    int16_t result;
    uint16_t sound;
};
void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }


class PlayerMemoryTest : public PlayerMusicTest, public ::testing::WithParamInterface<MemoryCase> {};

// The song takes 188 paragraphs, the sample buffer 100, the dummy 7.
TEST_P(PlayerMemoryTest, ShortMemory) {
    const MemoryCase& c = GetParam();
    Machine& m = boot_sound();
    std::vector<uint8_t> song = song_a();
    // A fixed size makes the cases' paragraph counts hold whatever length the compiled score has:
    // 3000 bytes are 187.5 paragraphs, rounded up to 188.
    song.resize(3000);
    dir.write("intro.dat", song);
    RealAddr bios = getvect(8);
    // Takes all but the wanted number of paragraphs and is kept for the whole test. The next line
    // makes sure that exactly the case's number is left.
    ASSERT_NE(farmalloc((m.free_paragraphs() - c.free_paragraphs) * 16), nullptr);
    ASSERT_EQ(m.free_paragraphs(), c.free_paragraphs);
    int16_t r = fli_mus::ini_mus(0, "intro.dat");
    EXPECT_EQ(r, c.result);
    if (r) {
        EXPECT_EQ(fli_mus::sound, c.sound);
        EXPECT_EQ(kit::status().playing, bool(c.sound & fli_mus::kSoundLoaded));
        EXPECT_NE(getvect(8), bios);
    } else {
        EXPECT_EQ(getvect(8), bios) << "nothing started";
        EXPECT_FALSE(kit::status().fm) << "the kit was not touched";
        EXPECT_EQ(m.free_paragraphs(), c.free_paragraphs) << "nothing kept";
    }
    size_t w = writes.size();
    // deini_mus gets what ini_mus returned. After a 0 there is nothing to undo, so it must not
    // write to the chip.
    fli_mus::deini_mus(r);
    if (!r) {
        EXPECT_EQ(writes.size(), w) << "deini_mus(0) leaves the chip alone";
    }
    EXPECT_EQ(getvect(8), bios);
    EXPECT_EQ(m.free_paragraphs(), c.free_paragraphs);
}

// 288 is exactly 188 + 100. With one paragraph less the song is dropped, but the dummy still fits
// and the music starts silently with 0x4000. 106 is one short of 100 + 7, and 99 one short of the
// sample buffer; neither starts.
INSTANTIATE_TEST_SUITE_P(Cases, PlayerMemoryTest,
                         ::testing::Values(MemoryCase{"room_for_everything", 288, 1, 0x4001},
                                           MemoryCase{"no_room_for_the_song", 287, 1, 0x4000},
                                           MemoryCase{"no_room_for_the_dummy", 106, 0, 0},
                                           MemoryCase{"no_room_for_the_sample_buffer", 99, 0, 0}),
                         [](const ::testing::TestParamInfo<MemoryCase>& i) { return std::string(i.param.name); });

TEST_F(PlayerMusicTest, DeiniMusAfterAFailedStartFreesNothingElse) {
    Machine& m = boot_sound();
    // A block that does not belong to the music: deini_mus(0) must leave it allocated.
    void* other = farmalloc(64);
    uint32_t free_before = m.free_paragraphs();
    fli_mus::deini_mus(0);
    EXPECT_EQ(m.free_paragraphs(), free_before);
    farfree(other);
}
