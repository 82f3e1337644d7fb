/*
 * Checks the FLI encoder at two levels. Whole sequences are encoded, read back by the reference
 * decoder and compared picture by picture, while single chunks are compared with bytes worked out
 * by hand. A round trip shows that nothing is lost, and the byte comparisons pin down which
 * packets were chosen, which a round trip alone would not show. A file holds one record more than
 * its frame count: the ring frame, which leads from the last picture back to the first.
 */
#include "flienc/fli_encoder.h"
#include "fli_reference.h"
#include "test_frames.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using flienc::Frame;
using flienc::kWidth;
using testframes::Rng;

// Lets expected data be written as plain ints; a value above 255 would be cut to its low byte
// without notice.
std::vector<uint8_t> bytes(std::initializer_list<int> list) { return std::vector<uint8_t>(list.begin(), list.end()); }

// Reads the little-endian size at the start of a chunk, which must hold at least four bytes: 0x06,
// 0xFA, 0, 0 gives 64006. The top byte is widened first so that its shift cannot reach an int's
// sign bit.
uint32_t chunk_size(const std::vector<uint8_t>& chunk) {
    return chunk[0] | chunk[1] << 8 | chunk[2] << 16 | uint32_t(chunk[3]) << 24;
}

// Everything the file shows, in order, equals what went in; the ring frame
// brings back frame 0.
void expect_round_trip(const std::vector<Frame>& frames, uint16_t speed = 5) {
    std::vector<uint8_t> file = flienc::encode_fli(frames, speed);
    fliref::Animation anim;
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_NO_THROW(anim = fliref::decode(file));
    ASSERT_EQ(anim.frames, frames.size());
    ASSERT_EQ(anim.pictures.size(), frames.size() + 1);
    EXPECT_EQ(anim.speed, speed);
    // One step past the last frame, the remainder wraps to 0: with five frames, picture 5 is
    // compared with frame 0.
    for (size_t i = 0; i <= frames.size(); ++i) {
        const Frame& want = frames[i % frames.size()];
        EXPECT_EQ(anim.pictures[i].pixels, want.pixels) << "pixels of picture " << i;
        EXPECT_EQ(anim.pictures[i].palette, want.palette) << "palette of picture " << i;
    }
}

TEST(FliEncoder, VariedSequenceRoundTripsIncludingTheRingFrame) { expect_round_trip(testframes::varied_sequence()); }

TEST(FliEncoder, PicksTheExpectedChunkForEachKindOfChange) {
    auto anim = fliref::decode(flienc::encode_fli(testframes::varied_sequence(), 5));
    // The expected list has an entry for the ring record as well, so its length matches the
    // pictures and not the frame count.
    auto expected = testframes::varied_sequence_chunks();
    ASSERT_EQ(anim.pictures.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(anim.pictures[i].chunk_types, expected[i]) << "frame record " << i;
}

TEST(FliEncoder, HeaderCarriesCountSizeAndSpeed) {
    std::vector<Frame> frames(3, testframes::gradient(0));
    frames[1] = testframes::gradient(1);
    std::vector<uint8_t> file = flienc::encode_fli(frames, 70);
    auto anim = fliref::decode(file);  // checks size, magic, 320x200, depth 8, zero reserve
    // The count leaves out the ring frame, although the file holds a record for it.
    EXPECT_EQ(anim.frames, 3);
    EXPECT_EQ(anim.speed, 70);
    EXPECT_EQ(anim.flags, 3);
}

TEST(FliEncoder, UnchangedFrameHasNoChunks) {
    Frame f = testframes::gradient(3);
    std::vector<uint8_t> record = flienc::encode_frame(&f, f);
    // A record header alone: size 16, the type 0xF1FA low byte first, a chunk count of 0 and eight
    // reserved bytes.
    EXPECT_EQ(record, bytes({16, 0, 0, 0, 0xFA, 0xF1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// The ring frame leads from the only frame to itself, so nothing changes, yet its record is still
// written.
TEST(FliEncoder, SingleFrameFileHasAnEmptyRingFrame) {
    std::vector<Frame> frames{testframes::gradient(0)};
    auto anim = fliref::decode(flienc::encode_fli(frames, 1));
    ASSERT_EQ(anim.pictures.size(), 2u);
    EXPECT_TRUE(anim.pictures[1].chunk_types.empty());
    EXPECT_EQ(anim.pictures[1].record_size, 16u);
}

TEST(FliEncoder, AllBlackFirstFrameIsABlackChunk) {
    std::vector<Frame> frames(1);
    auto anim = fliref::decode(flienc::encode_fli(frames, 5));
    // The first frame has no predecessor, so its palette is written in full (11); the black chunk
    // (13) then stands in for the pixels.
    EXPECT_EQ(anim.pictures[0].chunk_types, (std::vector<uint16_t>{11, 13}));
}

TEST(FliEncoder, RejectsWhatAnFliCannotHold) {
    EXPECT_THROW(flienc::encode_fli({}, 5), std::invalid_argument);
    std::vector<Frame> frames(1);
    frames[0].pixels.resize(1000);
    EXPECT_THROW(flienc::encode_fli(frames, 5), std::invalid_argument);
    // The size is made valid again so that only the palette can cause the next throw. Palette
    // values have six bits, 0 to 63, so 64 is the first one too large.
    frames[0].pixels.resize(64000);
    frames[0].palette[100] = 64;
    EXPECT_THROW(flienc::encode_fli(frames, 5), std::invalid_argument);
}

TEST(PaletteChunk, CarriesOnlyTheChangedRunsOfEntries) {
    // Three bytes make an entry, so bytes 3 to 8 are entries 1 and 2, and byte 15 begins entry 5.
    // A skip counts from the end of the previous run: after entry 2 the next is 3, and skipping 2
    // reaches 5. An entry is written whole even when one component changed.
    flienc::Palette before{}, after{};
    for (int v : {3, 4, 5, 6, 7, 8}) after[v] = uint8_t(v * 7 % 64);  // entries 1 and 2
    after[15] = 63;                                                   // entry 5
    // 6 header + 2 count + (2 + 6) + (2 + 3) = 21, padded to 22
    EXPECT_EQ(flienc::palette_chunk(&before, after), bytes({22, 0, 0,  0,  11, 0,  2,  0,   //
                                                            1,  2, 21, 28, 35, 42, 49, 56,  // skip 1, two entries
                                                            2,  1, 63, 0,  0,               // skip 2, one entry
                                                            0}));                           // pad
}

TEST(PaletteChunk, FirstPaletteIsOnePacketOfAll256Entries) {
    flienc::Palette after{};
    // Byte 767 is the last component of entry 255, so finding the 9 at the chunk's end shows that
    // the data runs to the last entry.
    after[767] = 9;
    std::vector<uint8_t> chunk = flienc::palette_chunk(nullptr, after);
    ASSERT_EQ(chunk.size(), 6u + 2 + 2 + 768);
    EXPECT_EQ(chunk_size(chunk), chunk.size());
    // One packet, skip 0, count 0. A count byte cannot hold 256, so 0 stands for it.
    EXPECT_EQ(bytes({chunk[6], chunk[7], chunk[8], chunk[9]}), bytes({1, 0, 0, 0}));
    EXPECT_EQ(chunk.back(), 9);
}

TEST(PaletteChunk, EqualPalettesGiveNoChunk) {
    flienc::Palette p{};
    // A value other than zero shows that the comparison is with the earlier palette and not with
    // black.
    p[1] = 2;
    EXPECT_TRUE(flienc::palette_chunk(&p, p).empty());
}

// The name also becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
struct DeltaCase {
    const char* name;
    std::vector<std::pair<int, uint8_t>> changes;  // pixel offset, new value
    // First changed row and number of rows, 16 bits each, then for each row a packet count and its
    // packets. A packet is a skip, a signed size and data: a positive size copies that many bytes,
    // a negative one repeats a single byte.
    std::vector<uint8_t> expected_data;            // after the chunk header, before padding
};

// GoogleTest finds this by the argument's namespace and prints the name instead of the struct's
// raw bytes.
void PrintTo(const DeltaCase& c, std::ostream* os) { *os << c.name; }

class LineDelta : public testing::TestWithParam<DeltaCase> {};

TEST_P(LineDelta, EncodesRowsAsExpected) {
    // Both pictures start at 0, so a case must use values other than 0 for its changes to count.
    std::vector<uint8_t> before(64000, 0), after(64000, 0);
    for (auto [at, v] : GetParam().changes) after[at] = v;
    std::vector<uint8_t> chunk = flienc::line_delta_chunk(before.data(), after.data());
    // Stops here on a chunk without a full header, as the iterator arithmetic below would go out
    // of range.
    ASSERT_GE(chunk.size(), 6u);
    std::vector<uint8_t> data(chunk.begin() + 6, chunk.end());
    std::vector<uint8_t> want = GetParam().expected_data;
    // The chunk is padded to an even length: the 13 bytes of the skip case are compared as 14.
    if (want.size() % 2) want.push_back(0);
    EXPECT_EQ(chunk_size(chunk), chunk.size());
    EXPECT_EQ(chunk[4], 12);
    EXPECT_EQ(data, want);
}

// 0xFB is -5, a fill of five. After column 0 is written the position is 1, so column 300 needs a
// skip of 299, split into 255 with an empty packet and then 44; column 319 splits into 255 and 64.
// Row 11, between two changed rows, costs one byte, a packet count of 0. For changes at columns 0
// and 2, one copy of three takes 5 bytes where two packets would take 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineDelta,
    testing::Values(DeltaCase{"one_pixel_copies_one_byte", {{3 * kWidth + 10, 9}}, {3, 0, 1, 0, 1, 10, 1, 9}},
                    DeltaCase{"five_equal_pixels_are_one_fill",
                              {{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}},
                              {0, 0, 1, 0, 1, 0, 0xFB, 4}},
                    DeltaCase{"skip_past_255_takes_a_zero_size_packet",
                              {{kWidth + 0, 1}, {kWidth + 300, 2}},
                              {1, 0, 1, 0, 3, 0, 1, 1, 255, 0, 44, 1, 2}},
                    DeltaCase{"last_column_alone", {{319, 7}}, {0, 0, 1, 0, 2, 255, 0, 64, 1, 7}},
                    DeltaCase{"unchanged_rows_between_changes_have_no_packets",
                              {{10 * kWidth + 5, 1}, {12 * kWidth + 6, 2}},
                              {10, 0, 3, 0, 1, 5, 1, 1, 0, 1, 6, 1, 2}},
                    DeltaCase{"nearby_changes_share_one_copy", {{0, 1}, {2, 3}}, {0, 0, 1, 0, 1, 0, 3, 1, 0, 3}}),
    [](const testing::TestParamInfo<DeltaCase>& info) { return std::string(info.param.name); });

TEST(LineDeltaChunk, EqualPicturesGiveNoChunk) {
    std::vector<uint8_t> p(64000, 5);
    EXPECT_TRUE(flienc::line_delta_chunk(p.data(), p.data()).empty());
}

TEST(LineDeltaChunk, WholeRowOfOneColourIsThreeFills) {
    std::vector<uint8_t> before(64000, 0), after(64000, 0);
    std::fill(after.begin(), after.begin() + kWidth, 8);
    std::vector<uint8_t> chunk = flienc::line_delta_chunk(before.data(), after.data());
    // A fill reaches at most 128 pixels, so 320 is 128 + 128 + 64, with the sizes 0x80 (-128) and
    // 0xC0 (-64). The length is 6 header + 4 row fields + 1 count + 3 * 3 = 20.
    EXPECT_EQ(chunk, bytes({20, 0,    0, 0, 12,   0, 0, 0,    1, 0, 3,  //
                            0,  0x80, 8, 0, 0x80, 8, 0, 0xC0, 8}));
}

TEST(ByteRunChunk, FlatRowIsThreeRunsOfAtMost127) {
    std::vector<uint8_t> p(64000, 7);
    std::vector<uint8_t> chunk = flienc::byte_run_chunk(p.data());
    // Each row takes a packet count and three pairs of size and value, 7 bytes. Signs are the
    // reverse of the line delta's: here a positive size is a run, at most 127, so 320 is 127 + 127
    // + 66.
    ASSERT_EQ(chunk.size(), 6u + 200 * 7);
    EXPECT_EQ(chunk_size(chunk), chunk.size());
    EXPECT_EQ(std::vector<uint8_t>(chunk.begin() + 6, chunk.begin() + 13), bytes({3, 127, 7, 127, 7, 66, 7}));
}

TEST(ByteRunChunk, RowWithoutRunsIsCopiesOfAtMost128) {
    std::vector<uint8_t> p(64000);
    // Neighbouring pixels differ throughout, also where the value wraps from 255 to 0, so no run
    // can form.
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i);
    std::vector<uint8_t> chunk = flienc::byte_run_chunk(p.data());
    EXPECT_EQ(chunk.size(), 6u + 200 * (1 + 3 + 320));
    EXPECT_EQ(chunk[6], 3);
    EXPECT_EQ(chunk[7], 0x80);
    // The first size byte is at 7 and its 128 pixels fill 8 to 135, which puts the next size at
    // 136 and the third at 265. Negative sizes are copies here, the last one -64.
    EXPECT_EQ(chunk[7 + 1 + 128], 0x80);
    EXPECT_EQ(chunk[7 + 2 + 256], 0xC0);
}

TEST(FixedChunks, BlackAndCopy) {
    EXPECT_EQ(flienc::black_chunk(), bytes({6, 0, 0, 0, 13, 0}));
    std::vector<uint8_t> p(64000, 1);
    std::vector<uint8_t> copy = flienc::copy_chunk(p.data());
    ASSERT_EQ(copy.size(), 64006u);
    // 6 header bytes and 64000 pixels make 64006, or 0xFA06, stored low byte first.
    EXPECT_EQ(bytes({copy[0], copy[1], copy[2], copy[3], copy[4], copy[5]}), bytes({0x06, 0xFA, 0, 0, 16, 0}));
}

// Random sequences of edits of every shape; the strict reader checks that
// every row stays within itself and that every size adds up.
TEST(FliEncoder, RandomEditsRoundTrip) {
    // The fixed seed gives the same edits on each run, so a failure can be repeated.
    Rng rng{2024};
    for (int round = 0; round < 12; ++round) {
        std::vector<Frame> frames;
        Frame f = testframes::gradient(round);
        // `f` carries over from frame to frame, so the edits add up and each frame after the first
        // differs from its predecessor by one edit at most.
        for (int i = 0; i < 5; ++i) {
            switch (rng.below(6)) {
            case 0:
                // The limits for position and size add up to 320 across and 200 down, which keeps
                // the rectangle inside the picture; the default case below does the same.
                testframes::noise(f, rng, rng.below(300), rng.below(180), 1 + rng.below(20), 1 + rng.below(20));
                break;
            case 1: testframes::fill_rect(f, 0, rng.below(200), kWidth, 1, uint8_t(rng.below(256))); break;
            case 2:  // every other pixel of some rows
                for (int r = rng.below(100), n = 0; n < 30; ++n, ++r)
                    for (int x = rng.below(2); x < kWidth; x += 2) f.pixels[r * kWidth + x] ^= 0x55;
                break;
            case 3:
                for (int n = 0; n < 500; ++n) f.pixels[size_t(rng.below(64000))] = uint8_t(rng.next());
                break;
            // This may store the value already there, which makes a frame equal to the one before
            // it.
            case 4: f.palette[size_t(rng.below(768))] = uint8_t(rng.below(64)); break;
            default:
                testframes::fill_rect(f, rng.below(160), rng.below(100), 1 + rng.below(160), 1 + rng.below(100),
                                      uint8_t(rng.below(256)));
            }
            frames.push_back(f);
        }
        // The round doubles as the speed, so 0 to 11 have to survive the header too.
        expect_round_trip(frames, uint16_t(round));
    }
}

}  // namespace
