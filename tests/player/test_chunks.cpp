// What each chunk kind puts on the screen and in the palette.
#include "player_fixture.h"

using namespace flitest;

// Plays hand-built one-frame files through the player and then looks at the screen and the DAC.
// SetUp starts the machine once per test; play_frame repaints the screen with colour 9 before each
// file, so a pixel that still reads 9 was not touched. The DAC is not reset between plays, so
// tests that play several files use different colours to tell them apart.
class ChunkTest : public PlayerTest {
protected:
    void SetUp() override { start_playback_machine(); }
    // Plays a one-frame file holding `chunks` on a screen of colour 9.
    void play_frame(const std::vector<Bytes>& chunks, uint16_t width = 320, uint16_t hight = 200) {
        std::memset(player::screen_base(), 9, player::kScreenBytes);
        ASSERT_EQ(play(file(1, {frame(chunks)}, 0, width, hight)), player::kPlayedOrKey);
        EXPECT_TRUE(guard_intact());
    }
    // Builds a chunk of type 12: the first changed line, the number of rows, then the rows. Each
    // row must bring its own leading packet count, so {0} is a row without packets.
    static Bytes line_delta(uint16_t first, const std::vector<Bytes>& rows) {
        Bytes d;
        put16(d, first);
        put16(d, uint16_t(rows.size()));
        for (auto& r : rows) d.insert(d.end(), r.begin(), r.end());
        return chunk(12, d);
    }
};

TEST_F(ChunkTest, ByteRunPackets) {
    // One row: 127 x colour 1, then a copy of 128 bytes 0..127, then k = 0.
    Bytes d = {3, 127, 1, 0x80};
    for (int i = 0; i < 128; ++i) d.push_back(uint8_t(i));
    // This is the third packet announced by the leading 3. It has no data byte and writes nothing,
    // so the row ends after 127 + 128 = 255 pixels.
    d.push_back(0);
    play_frame({chunk(15, d)}, 320, 1);
    EXPECT_EQ(pixel(0, 0), 1);
    EXPECT_EQ(pixel(126, 0), 1);
    EXPECT_EQ(pixel(127, 0), 0);
    EXPECT_EQ(pixel(254, 0), 127);
    EXPECT_EQ(pixel(255, 0), 9) << "the row ends after its packets";
    EXPECT_EQ(pixel(0, 1), 9);
}

TEST_F(ChunkTest, LineDeltaPackets) {
    // A packet is a skip, a signed size and data. Unlike in byte-run chunks, a positive size
    // copies and a negative one repeats a single byte. In {2, 10, 0, 5, -1, 4} the first packet
    // only moves to x = 10, the second moves on to 15 and writes one pixel of colour 4.
    struct Case {
        const char* what;
        uint16_t first;
        std::vector<Bytes> rows;
        std::vector<std::tuple<int, int, uint8_t>> expect;  // x, y, colour
    } cases[] = {
        {"skip then copy", 0, {{1, 5, 2, 7, 8}}, {{4, 0, 9}, {5, 0, 7}, {6, 0, 8}, {7, 0, 9}}},
        {"fill of -128 writes 128 pixels", 0, {{1, 0, 0x80, 3}}, {{0, 0, 3}, {127, 0, 3}, {128, 0, 9}}},
        {"size 0 only moves", 0, {{2, 10, 0, 5, uint8_t(-1), 4}}, {{10, 0, 9}, {15, 0, 4}, {14, 0, 9}}},
        {"first line leaves the top rows", 3, {{1, 0, 1, 6}}, {{0, 2, 9}, {0, 3, 6}}},
        {"row with no packets is unchanged", 0, {{0}, {1, 0, 1, 5}}, {{0, 0, 9}, {0, 1, 5}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        play_frame({line_delta(c.first, c.rows)});
        for (auto [x, y, col] : c.expect) EXPECT_EQ(pixel(x, y), col) << x << "," << y;
    }
}

TEST_F(ChunkTest, LineDeltaRowWith200PacketsAppliesThemAll) {
    // 200 would be -56 as a signed byte, so the count has to be read as unsigned. Packet i skips
    // nothing and writes one pixel, which puts colour i at x = i.
    Bytes row = {200};
    for (int i = 0; i < 200; ++i) {
        row.push_back(i == 0 ? 0 : 0);
        row.push_back(1);
        row.push_back(uint8_t(i));
    }
    play_frame({line_delta(0, {row})});
    EXPECT_EQ(pixel(0, 0), 0);
    EXPECT_EQ(pixel(199, 0), 199);
    EXPECT_EQ(pixel(200, 0), 9);
}

TEST_F(ChunkTest, LineDeltaAtAnOffsetCornerShiftsRows) {
    dir.write("x.fli", file(1, {frame({line_delta(1, {{1, 0, 1, 4}})})}));
    std::memset(player::screen_base(), 9, player::kScreenBytes);
    EXPECT_EQ(player::play_fli(10, 20, "x.fli", 0), 0);
    EXPECT_EQ(pixel(10, 21), 4);
    EXPECT_EQ(pixel(9, 21), 9);
}

TEST_F(ChunkTest, PaletteChunks) {
    // Type 4 holds 8-bit values (255 -> 63), type 11 6-bit values as they are;
    // a count of 0 means 256 entries.
    Bytes p4;
    // Two packets: the first sets entry 0, the second skips 2 from entry 1 and so sets entry 3.
    // There 8, 12, 16 become 2, 3, 4.
    put16(p4, 2);
    for (uint8_t b : {uint8_t(0), uint8_t(1), uint8_t(255), uint8_t(128), uint8_t(4), uint8_t(2), uint8_t(1),
                      uint8_t(8), uint8_t(12), uint8_t(16)})
        p4.push_back(b);
    play_frame({chunk(4, p4), brun_fill(1, 1, 0)}, 1, 1);
    EXPECT_EQ(dac()[0], 63);
    EXPECT_EQ(dac()[1], 32);
    EXPECT_EQ(dac()[2], 1);
    EXPECT_EQ(dac()[3 * 3], 2) << "second packet skips two entries after the first";
    EXPECT_EQ(dac()[3 * 3 + 2], 4);
    play_frame({palette64(0, 0, 7, 8, 9), brun_fill(1, 1, 0)}, 1, 1);
    EXPECT_EQ(dac()[0], 7);
    EXPECT_EQ(dac()[255 * 3 + 2], 9);
}

TEST_F(ChunkTest, BlackAndCopyCoverTheFrameArea) {
    play_frame({chunk(13, {})}, 100, 2);
    EXPECT_EQ(pixel(99, 1), 0);
    EXPECT_EQ(pixel(100, 1), 9);
    EXPECT_EQ(pixel(0, 2), 9);
    Bytes raw;
    for (int i = 0; i < 6; ++i) raw.push_back(uint8_t(20 + i));
    // Raw pixels follow the frame width of 3, not the screen's 320, so the fourth value, 23,
    // starts the second row.
    play_frame({chunk(16, raw)}, 3, 2);
    EXPECT_EQ(pixel(2, 0), 22);
    EXPECT_EQ(pixel(0, 1), 23);
    EXPECT_EQ(pixel(3, 0), 9);
}

TEST_F(ChunkTest, UnknownChunkKindsAreSkippedByTheirSize) {
    // The last unknown chunk has one data byte and no padding, so the next chunk starts at an odd
    // distance and is found only by the exact size.
    play_frame({chunk(7, {1, 2, 3, 4}), chunk(18, Bytes(100, 0x55)), chunk(99, {0}), brun_fill(1, 5, 2)}, 5, 1);
    EXPECT_EQ(pixel(4, 0), 2);
    EXPECT_EQ(pixel(5, 0), 9);
}

TEST_F(ChunkTest, PaletteReachesTheDacWhetherItsChunkComesBeforeOrAfterThePixels) {
    play_frame({brun_fill(1, 1, 0), palette64(5, 1, 1, 2, 3)}, 1, 1);
    // DAC byte 15 is the red part of entry 5, at three bytes an entry.
    EXPECT_EQ(dac()[15], 1);
    play_frame({palette64(5, 1, 4, 5, 6), brun_fill(1, 1, 0)}, 1, 1);
    EXPECT_EQ(dac()[15], 4);
    play_frame({palette64(5, 1, 7, 8, 9)}, 1, 1);
    EXPECT_EQ(dac()[15], 7) << "a frame without pixel chunks uploads at its end";
}
