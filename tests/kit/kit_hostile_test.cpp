// Song buffers that lie: truncated, with counts and offsets past the end, with
// endless setting words. The kit must stay inside the buffer (run these under
// the address sanitizer) and program only real chip registers.
#include <memory>
#include <random>

#include "kit/sound_fixture.h"

using namespace pc;
using namespace soundtest;

namespace {

// Operator registers have gaps: the low three bits of the offset run from 0 to 5 and the offset
// ends at 15h, so 45h passes while 46h (offset 6) does not.
bool opl2_register(uint8_t r) {
    auto op = [](uint8_t o) { return o <= 0x15 && (o & 7) < 6; };
    if (r == 0x01 || r == 0x02 || r == 0x04 || r == 0x08 || r == 0xBD) return true;
    for (uint8_t base : {0x20, 0x40, 0x60, 0x80, 0xE0}) {
        if (r >= base && r < base + 0x16) return op(uint8_t(r - base));
    }
    return (r >= 0xA0 && r <= 0xA8) || (r >= 0xB0 && r <= 0xB8) || (r >= 0xC0 && r <= 0xC8);
}

// A song with three instruments, two order rows and notes on several channels.
std::vector<uint8_t> good_song() {
    return compile_score(R"(
speed 1
rows 8
delay 0 1 0 0 0 0 0 0 0
rhythm
track a { @sine C-4 v40 E-4 G-4*2 ^ . [C-5 .]*1 }
track b { @sine v20 G-3*4 A-3*4 }
track d { @kick C-3 . @hat C-6 . @kick C-3 ^ @hat C-6 . }
order {
  a b . . . . d
  a:5 b:-2 . . . . d
}
)");
}

class KitHostileTest : public SoundTest {
protected:
    // Plays `bytes` from a host buffer of exactly that size, telling the kit
    // `size` bytes; returns whether the song was found playable.
    bool play(const std::vector<uint8_t>& bytes, uint32_t size, int ticks = 400) {
        // The block has exactly the size of the song, so the address sanitizer reports a read even
        // one byte past it. An empty song still gets one byte.
        auto buf = std::make_unique<uint8_t[]>(bytes.size() ? bytes.size() : 1);
        std::copy(bytes.begin(), bytes.end(), buf.get());
        kit::set_song_size(size);
        kit::musicinit(0, 0, 0, 0, buf.get());
        kit::select(buf.get(), 1);
        // Taken before the first tick, so the result tells what select decided and not whether the
        // song is still running later.
        bool playing = kit::status().playing;
        for (int t = 0; t < ticks; ++t) kit::PLAYSONG(buf.get());
        // Stops the song before `buf` is freed on return, so the kit is not left playing from
        // released memory.
        kit::select(buf.get(), 0);
        return playing;
    }
    void expect_only_chip_registers() {
        for (auto& w : writes) {
            // A failed ASSERT leaves only this helper, not the test that called it, and skips the
            // clear below. Loops that should end there have to ask HasFatalFailure().
            ASSERT_TRUE(opl2_register(w.reg)) << "register " << std::hex << int(w.reg);
        }
        writes.clear();
    }
};

}  // namespace

TEST_F(KitHostileTest, EveryTruncationIsPlayableOnlyWithItsWholeHeader) {
    boot_sound();
    std::vector<uint8_t> song = good_song();
    uint32_t n1 = song[fmt::kInstrumentCount];
    uint32_t n2 = song[fmt::kInstruments + 46 * n1];
    // The fixed part and the count bytes take 21 bytes, each instrument 46 and each order row 27,
    // three for each of the nine channels. With three instruments and two order rows the header
    // ends at 21 + 138 + 54 = 213.
    uint32_t header_end = 21 + 46 * n1 + 27 * n2;
    for (uint32_t len = 0; len < song.size(); ++len) {
        std::vector<uint8_t> cut(song.begin(), song.begin() + len);
        // From header_end on only note data is missing, and such a song must still start. 60 ticks
        // keep the many runs short.
        EXPECT_EQ(play(cut, len, 60), len >= header_end) << "length " << len;
        expect_only_chip_registers();
    }
}

TEST_F(KitHostileTest, SizeGivenByTheProgramBoundsTheReading) {
    boot_sound();
    std::vector<uint8_t> song = good_song();
    // The buffer holds the whole song here, so the refusal can only come from the size passed to
    // set_song_size.
    EXPECT_FALSE(play(song, 20)) << "the header reaches past the 20 bytes given";
    EXPECT_TRUE(play(song, uint32_t(song.size())));
}

struct HostileCase {
    const char* name;
    void (*edit)(RawSong&);
    bool playable;
    bool sounds;  // a note reaches channel 0
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }


class KitHostileCaseTest : public KitHostileTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(KitHostileCaseTest, PlaysWhatItCanAndNothingElse) {
    const HostileCase& c = GetParam();
    boot_sound();
    RawSong s;
    s.rows = 4;
    s.instruments.push_back(RawSong::sine());
    s.events = {fmt::note_on(49, 0), 0, fmt::note_off(), 0};
    s.orders.push_back({});
    c.edit(s);
    std::vector<uint8_t> b = s.bytes();
    // Counts a header may claim beyond what is there.
    if (std::string(c.name) == "instrument_count_255") b[fmt::kInstrumentCount] = 255;
    // The order count follows the instruments, and 46 skips the single one this case keeps.
    if (std::string(c.name) == "order_count_255") b[fmt::kInstruments + 46] = 255;
    EXPECT_EQ(play(b, uint32_t(b.size())), c.playable);
    bool keyed = false;
    // Bit 20h of register B0h is channel 0's key-on. The scan has to come before
    // expect_only_chip_registers(), which empties `writes`.
    for (auto& w : writes) keyed |= w.reg == 0xB0 && (w.value & 0x20);
    EXPECT_EQ(keyed, c.sounds);
    expect_only_chip_registers();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KitHostileCaseTest,
    ::testing::Values(
        HostileCase{"plain", [](RawSong&) {}, true, true},
        HostileCase{"instrument_count_255", [](RawSong&) {}, false, false},
        HostileCase{"order_count_255", [](RawSong&) {}, false, false},
        HostileCase{"no_order_rows", [](RawSong& s) { s.orders.clear(); }, false, false},
        HostileCase{"event_length_past_the_end", [](RawSong& s) { s.declared_events = 0xFFFF; }, true, true},
        HostileCase{"event_length_zero", [](RawSong& s) { s.declared_events = 0; }, true, false},
        HostileCase{"offsets_past_the_end",
                    [](RawSong& s) {
                        for (auto& e : s.orders[0]) e.offset = 0xFFFF;
                    },
                    true, false},
        HostileCase{"offset_on_the_last_byte",
                    [](RawSong& s) {
                        // The four event words fill bytes 0 to 7, so a word read at offset 7 would
                        // need a byte past the end.
                        for (auto& e : s.orders[0]) e.offset = 7;
                    },
                    true, false},
        HostileCase{"unknown_instrument", [](RawSong& s) { s.events[0] = fmt::note_on(49, 1); }, true, false},
        HostileCase{"no_instruments", [](RawSong& s) { s.instruments.clear(); }, true, false},
        HostileCase{"endless_setting_words",
                    [](RawSong& s) {
                        // The song starts but stays silent: the note behind the 300 volume words
                        // must not be reached within the 400 ticks played.
                        s.events.assign(300, fmt::volume(63));
                        s.events.push_back(fmt::note_on(49, 0));
                    },
                    true, false},
        HostileCase{"unknown_words_are_settings",
                    [](RawSong& s) {
                        s.events = {0xFF12, 0x9000, fmt::note_on(49, 0), 0};
                    },
                    true, true},
        HostileCase{"pause_zero_waits_a_tick",
                    [](RawSong& s) {
                        s.events = {fmt::pause(0), fmt::note_on(49, 0), 0, 0};
                    },
                    true, true},
        HostileCase{"zero_rows_mean_256", [](RawSong& s) { s.rows = 0; }, true, true},
        HostileCase{"slowest_speed", [](RawSong& s) { s.speed = 255; }, true, true},
        HostileCase{"drum_bits_in_the_header", [](RawSong& s) { s.bd = 0xFF; }, true, true},
        HostileCase{"huge_transpose",
                    [](RawSong& s) {
                        // Note 49 moves to 49 - 128 = -79, outside the range, and is dropped.
                        for (auto& e : s.orders[0]) e.transpose = -128;
                    },
                    true, false},
        HostileCase{"delay_255",
                    [](RawSong& s) {
                        // A row lasts 255 + 1 = 256 ticks and the delay puts the note on tick 255,
                        // still inside the 400 ticks that play() runs.
                        s.delay.fill(255);
                        s.speed = 255;
                        s.rows = 2;
                    },
                    true, true}),
    [](const ::testing::TestParamInfo<HostileCase>& i) { return std::string(i.param.name); });

TEST_F(KitHostileTest, NullSongIsNeverPlayable) {
    boot_sound();
    kit::set_song_size(5000);
    kit::musicinit(0, 0, 0, 0, nullptr);
    kit::select(nullptr, 1);
    EXPECT_FALSE(kit::status().playing);
    EXPECT_EQ(kit::PLAYSONG(nullptr), 0);
}

// Random damage to a real song: whatever the bytes say, the kit reads only
// the buffer and writes only chip registers.
TEST_F(KitHostileTest, RandomlyDamagedSongs) {
    boot_sound();
    std::vector<uint8_t> song = good_song();
    // The fixed seed gives the same damage in every run, so a failure can be repeated.
    std::mt19937 rng(20240601);
    for (int variant = 0; variant < 300; ++variant) {
        std::vector<uint8_t> b = song;
        int damage = 1 + int(rng() % 12);
        for (int k = 0; k < damage; ++k) b[rng() % b.size()] = uint8_t(rng());
        // Every fifth variant is also cut to a random length, which may be zero; the size told to
        // the kit shrinks with it.
        if (variant % 5 == 0) b.resize(rng() % b.size());
        play(b, uint32_t(b.size()), 200);
        expect_only_chip_registers();
        if (HasFatalFailure()) return;
    }
}
