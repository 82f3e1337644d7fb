// Block transfers on every card profile, checked against the linear model of
// the video memory: clipping, colour 0, bank boundaries inside rows, the
// off-screen rows and the bank steps taken.
#include <algorithm>

#include "vesa_fixture.h"

using namespace vesatest;

namespace {

class BlockTest : public VesaFixture, public ::testing::WithParamInterface<Card> {
protected:
    void SetUp() override {
        VesaFixture::SetUp();
        start(GetParam());
    }
    int16_t wr() const { return inst::VESA_WR_WIN; }
    int16_t rd() const { return inst::VESA_RD_WIN; }
    uint16_t pos(int bank) const { return uint16_t(bank * (64 / GetParam().granularity_kb)); }
    // Selection on entry through INT 10h, then one step of a put loop to `bank`.
    Log put_step(int first, int bank) const {
        return {{'I', wr(), pos(first)}, {'F', wr(), pos(bank)}, {'F', rd(), pos(bank)}};
    }
};

struct ClipCase {
    const char* what;
    int16_t x, y, w, h;
    // Expected: screen (sx, sy) receives block columns bx.. rows by.., cols x rows.
    int sx, sy, bx, by, cols, rows;
};

TEST_P(BlockTest, PpicClipsOnAllSidesAndSkipsColourZero) {
    const ClipCase cases[] = {
        {"right edge", 636, 100, 8, 8, 636, 100, 0, 0, 4, 8},
        {"left edge", -3, 10, 8, 8, 0, 10, 3, 0, 5, 8},
        {"bottom edge", 300, 470, 15, 21, 300, 470, 0, 0, 15, 10},
        {"top-left corner", -4, -2, 8, 8, 0, 0, 4, 2, 4, 6},
        {"wider than the screen", -30, 200, 700, 2, 0, 200, 30, 0, 640, 2},
        {"through the bank 0/1 boundary", 250, 95, 15, 21, 250, 95, 0, 0, 15, 21},
        {"through the bank 3/4 boundary", 380, 400, 15, 21, 380, 400, 0, 0, 15, 21},
        {"right of the screen", 640, 0, 8, 8, 0, 0, 0, 0, 0, 0},
        {"left of the screen", -8, 0, 8, 8, 0, 0, 0, 0, 0, 0},
        {"below the screen", 0, 480, 8, 8, 0, 0, 0, 0, 0, 0},
        {"above the screen", 0, -8, 8, 8, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        auto pix = numbered(c.w, c.h, true);
        inst::ppic_vesa(c.x, c.y, block(c.w, c.h, pix));
        model_copy(c.sx, c.sy, pix, c.w, c.bx, c.by, c.cols, c.rows, -1);
        EXPECT_VRAM_IS_MODEL() << c.what;
    }
}

TEST_P(BlockTest, PpicOfAllZeroBlockLeavesTheScreen) {
    inst::ppic_vesa(200, 100, block(100, 10, std::vector<uint8_t>(1000, 0)));
    EXPECT_VRAM_IS_MODEL();
}

TEST_P(BlockTest, SpicClipsLeftAndTopOnly) {
    const ClipCase cases[] = {
        {"top-left corner", -4, -2, 8, 8, 0, 0, 4, 2, 4, 6},
        {"left edge", -5, 50, 9, 3, 0, 50, 5, 0, 4, 3},
        {"not clipped at the bottom", 100, 470, 20, 30, 100, 470, 0, 0, 20, 30},
        {"odd width through the bank 1/2 boundary", 509, 200, 7, 9, 509, 200, 0, 0, 7, 9},
        {"wholly left", -8, 0, 8, 8, 0, 0, 0, 0, 0, 0},
        {"wholly above", 0, -8, 8, 8, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        auto pix = numbered(c.w, c.h, true);
        inst::spic_vesa(c.x, c.y, block(c.w, c.h, pix));
        model_copy(c.sx, c.sy, pix, c.w, c.bx, c.by, c.cols, c.rows, 0);
        EXPECT_VRAM_IS_MODEL() << c.what;
    }
}

// Row 102 starts at offset 0xFF00: copied byte by byte, the bank changing
// between columns 255 and 256. Row 101 starts at 0xFC80 and ends at 0xFEFF:
// one run in bank 0.
TEST_P(BlockTest, SpicScreenRowsAroundTheFirstBankBoundary) {
    auto pix = numbered(640, 1);
    inst::spic_vesa(0, 102, block(640, 1, pix));
    model_copy(0, 102, pix, 640, 0, 0, 640, 1, 0);
    EXPECT_VRAM_IS_MODEL();
    EXPECT_EQ(log, put_step(0, 1));

    log.clear();
    auto pix2 = numbered(640, 1, true);
    inst::spic_vesa(0, 101, block(640, 1, pix2));
    model_copy(0, 101, pix2, 640, 0, 0, 640, 1, 0);
    EXPECT_VRAM_IS_MODEL();
    EXPECT_EQ(log, (Log{{'I', wr(), pos(0)}}));
}

TEST_P(BlockTest, SpicWritesTheOffScreenRows) {
    auto pix = numbered(640, 20);
    inst::spic_vesa(0, 480, block(640, 20, pix));
    // The last off-screen rows the installer uses, in bank 7.
    auto pix2 = numbered(200, 19, true);
    inst::spic_vesa(440, 780, block(200, 19, pix2));
    model_copy(0, 480, pix, 640, 0, 0, 640, 20, 0);
    model_copy(440, 780, pix2, 200, 0, 0, 200, 19, 0);
    EXPECT_VRAM_IS_MODEL();
    for (int x = 0; x < 640; ++x) ASSERT_EQ(screen(x, 479), pattern_at(640 * 479 + x)) << x;
}

// A bank step exactly when the offset passes 0xFFFF: after a stored byte at
// 0xFFFF, or when the row step carries.
TEST_P(BlockTest, PutLoopsStepBanksWhereTheOffsetWraps) {
    struct Case {
        const char* what;
        int16_t x, y, w, h;
        Log steps;
    };
    const Case cases[] = {
        {"row ends on 0xFFFF", 200, 102, 56, 1, put_step(0, 1)},
        {"row ends on 0xFFFE, its row step carries", 200, 102, 55, 1, put_step(0, 1)},
        {"row ends in bank 0 and the next starts in bank 1", 100, 102, 10, 2, put_step(0, 1)},
        {"boundary inside a later row", 250, 101, 10, 3, put_step(0, 1)},
        {"rows ending before the window end", 200, 90, 56, 4, {{'I', wr(), pos(0)}}},
        {"from bank 1 into bank 2", 0, 200, 640, 8, put_step(1, 2)},
    };
    for (const auto& c : cases) {
        auto pix = numbered(c.w, c.h, true);
        for (int op = 0; op < 3; ++op) {
            log.clear();
            const uint8_t* b = block(c.w, c.h, pix);
            if (op == 0) inst::ppic_vesa(c.x, c.y, b);
            if (op == 1) inst::spic_vesa(c.x, c.y, b);
            if (op == 2) inst::spic_vesa_as1(c.x, c.y, b, 9);
            model_copy(c.x, c.y, pix, c.w, 0, 0, c.w, c.h, op == 0 ? -1 : op == 1 ? 0 : 9);
            EXPECT_VRAM_IS_MODEL() << c.what << " op " << op;
            EXPECT_EQ(log, c.steps) << c.what << " op " << op;
        }
    }
}

TEST_P(BlockTest, SpicAs1ShowsGlyphsOnTheBackgroundColour) {
    // A glyph crossing the bank 0/1 boundary and one in the off-screen rows.
    auto pix = numbered(8, 15, true);
    inst::spic_vesa_as1(250, 100, block(8, 15, pix), 5);
    inst::spic_vesa_as1(600, 790, block(8, 15, pix), 0x1F5);  // low byte only
    model_copy(250, 100, pix, 8, 0, 0, 8, 15, 5);
    model_copy(600, 790, pix, 8, 0, 0, 8, 15, 0xF5);
    EXPECT_VRAM_IS_MODEL();
    EXPECT_EQ(screen(250, 100), 5) << "block pixel 0 is 0";
}

// Glyph-wide blocks (8 x 15) put at every column and row around the bank
// 0/1 boundary, with bytes whose high and low bits differ (0x80, 0x7F, 0xFF,
// 0x01) beside zeros: the pixels are the model's, and the bank steps once
// exactly when the rows, with the row step after the last, reach 0x10000.
TEST_P(BlockTest, GlyphWidePutsSweptAcrossABankBoundary) {
    std::vector<uint8_t> pix(8 * 15);
    const uint8_t kinds[] = {0x00, 0x80, 0x7F, 0xFF, 0x01, 0x00, 0xFE, 0x81, 0x00};
    for (size_t k = 0; k < pix.size(); ++k) pix[k] = kinds[(k * 5 + k / 8) % std::size(kinds)];
    for (int16_t y = 88; y <= 103; ++y)
        for (int16_t x : {0, 8, 200, 240, 248, 249, 252, 255, 256, 400, 632}) {
            uint32_t start = 640u * uint32_t(y) + uint32_t(x);
            bool steps = start + 640u * 15 >= 0x10000 && start < 0x10000;
            for (int op = 0; op < 3; ++op) {
                log.clear();
                const uint8_t* b = block(8, 15, pix);
                if (op == 0) inst::ppic_vesa(x, y, b);
                if (op == 1) inst::spic_vesa(x, y, b);
                if (op == 2) inst::spic_vesa_as1(x, y, b, 0x83);
                model_copy(x, y, pix, 8, 0, 0, 8, 15, op == 0 ? -1 : op == 1 ? 0 : 0x83);
                ASSERT_TRUE(vram() == model) << x << "," << y << " op " << op << vesatest::differences(vram(), model);
                int first = start >= 0x10000 ? 1 : 0;
                ASSERT_EQ(log, steps ? put_step(first, first + 1) : (Log{{'I', wr(), pos(first)}}))
                    << x << "," << y << " op " << op;
            }
        }
}

// Block pixels that gpic_vesa fills: column i, row j of a w-wide block.
TEST_P(BlockTest, GpicTakesTheRectangleAndLeavesCutOffPixels) {
    struct Case {
        const char* what;
        int16_t x, y, w, h;
        int bx, by;  // first block column and row filled; the rest from the screen
    };
    const Case cases[] = {
        {"left edge", -5, 0, 15, 21, 5, 0},          {"top edge", 10, -3, 4, 6, 0, 3},
        {"off-screen rows", 579, 480, 15, 21, 0, 0}, {"through the bank 3/4 boundary", 380, 405, 10, 8, 0, 0},
        {"rows 797 and 798", 0, 797, 640, 2, 0, 0},  {"wholly left", -20, 0, 10, 5, 10, 5},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> fill(size_t(c.w) * c.h, 0xEE);
        uint8_t* b = block(0, 0, fill);
        inst::gpic_vesa(c.x, c.y, c.w, c.h, b);
        EXPECT_EQ(b[0] | b[1] << 8, c.w) << c.what;
        EXPECT_EQ(b[2] | b[3] << 8, c.h) << c.what;
        for (int j = 0; j < c.h; ++j)
            for (int i = 0; i < c.w; ++i) {
                bool taken = i >= c.bx && j >= c.by && c.x + i >= 0 && c.y + j >= 0;
                uint8_t want = taken ? at(c.x + i, c.y + j) : 0xEE;
                ASSERT_EQ(b[4 + j * c.w + i], want) << c.what << " block pixel " << i << "," << j;
            }
    }
    EXPECT_VRAM_IS_MODEL() << "reading changes nothing";
}

// gpic_vesa reads through the read window and steps it with INT 10h.
TEST_P(BlockTest, GpicStepsTheReadWindowThroughInt10) {
    uint8_t* b = block(0, 0, std::vector<uint8_t>(20 * 2));
    inst::gpic_vesa(100, 102, 10, 2, b);  // the row step carries
    EXPECT_EQ(log, (Log{{'I', rd(), pos(0)}, {'I', rd(), pos(1)}}));
    log.clear();
    inst::gpic_vesa(250, 102, 10, 1, b);  // the boundary inside the row
    EXPECT_EQ(log, (Log{{'I', rd(), pos(0)}, {'I', rd(), pos(1)}}));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(b[4 + i], at(250 + i, 102)) << i;
}

TEST_P(BlockTest, TakenAndShownAgainRestoresTheScreenAcrossBanks) {
    struct Rect {
        int16_t x, y, w, h;
    };
    const Rect rects[] = {{0, 101, 640, 3}, {200, 395, 200, 30}, {120, 300, 15, 21}, {0, 500, 640, 40}};
    for (auto r : rects) {
        uint8_t* saved = block(0, 0, std::vector<uint8_t>(size_t(r.w) * r.h));
        inst::gpic_vesa(r.x, r.y, r.w, r.h, saved);
        for (int j = 0; j < r.h; ++j) inst::lineh_v(r.x, int16_t(r.y + j), r.w, 0x5A);
        for (int j = 0; j < r.h; ++j) ASSERT_EQ(screen(r.x, r.y + j), 0x5A);
        inst::spic_vesa(r.x, r.y, saved);
        EXPECT_VRAM_IS_MODEL() << r.x << "," << r.y;
    }
}

// Arguments the installer never passes: nothing is written outside the
// video memory the installer relies on, and blocks are not walked past the
// end of conventional memory.
class HostileBlockTest : public VesaFixture {
protected:
    void SetUp() override {
        VesaFixture::SetUp();
        start(drawing_cards()[0]);
    }
};

TEST_F(HostileBlockTest, EmptyOrNegativeSizesTransferNothing) {
    const std::pair<int16_t, int16_t> sizes[] = {{0, 5}, {5, 0}, {-3, 5}, {5, -3}, {-1, -1}, {-32768, 2}};
    for (auto [w, h] : sizes) {
        const uint8_t* b = block(w, h, numbered(8, 8));
        inst::ppic_vesa(10, 10, b);
        inst::spic_vesa(10, 10, b);
        inst::spic_vesa_as1(10, 10, b, 5);
        uint8_t* got = block(0, 0, std::vector<uint8_t>(64, 0xEE));
        inst::gpic_vesa(10, 10, w, h, got);
        EXPECT_EQ(int16_t(got[0] | got[1] << 8), w);
        EXPECT_EQ(int16_t(got[2] | got[3] << 8), h);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(got[4 + i], 0xEE) << w << "x" << h;
    }
    EXPECT_VRAM_IS_MODEL();
}

TEST_F(HostileBlockTest, ColumnsPast639AreCut) {
    auto narrow = numbered(20, 2);
    inst::spic_vesa(630, 50, block(20, 2, narrow));
    model_copy(630, 50, narrow, 20, 0, 0, 10, 2, 0);
    inst::spic_vesa_as1(630, 60, block(20, 2, narrow), 3);
    model_copy(630, 60, narrow, 20, 0, 0, 10, 2, 3);
    auto wide = numbered(2000, 2);
    inst::spic_vesa(0, 100, block(2000, 2, wide));
    model_copy(0, 100, wide, 2000, 0, 0, 640, 2, 0);
    EXPECT_VRAM_IS_MODEL();

    uint8_t* got = block(0, 0, std::vector<uint8_t>(20 * 2, 0xEE));
    inst::gpic_vesa(630, 50, 20, 2, got);
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 20; ++i) ASSERT_EQ(got[4 + j * 20 + i], i < 10 ? at(630 + i, 50 + j) : 0xEE) << i;
}

// The card has 1 MB; the operations stay within the first 512 KB, whose last
// whole row is 818.
TEST_F(HostileBlockTest, NothingIsWrittenPast512Kb) {
    auto pix = numbered(640, 10);
    inst::spic_vesa(0, 815, block(640, 10, pix));
    inst::spic_vesa_as1(0, 815, block(640, 10, pix), 4);
    model_copy(0, 815, pix, 640, 0, 0, 640, 4, 4);
    inst::lineh_v(0, 900, 640, 1);
    inst::lineh_v(0, 32767, 640, 1);
    inst::spic_vesa(0, 32767, block(640, 1, pix));
    EXPECT_VRAM_IS_MODEL();

    uint8_t* got = block(0, 0, std::vector<uint8_t>(640 * 10, 0xEE));
    inst::gpic_vesa(0, 815, 640, 10, got);
    for (int j = 0; j < 10; ++j)
        for (int i = 0; i < 640; i += 7) ASSERT_EQ(got[4 + j * 640 + i], j < 4 ? at(i, 815 + j) : 0xEE) << j;
}

// A header claiming rows 30000 bytes apart: only rows whose bytes lie below
// A0000h are transferred, and nothing at or above A0000h is touched.
TEST_F(HostileBlockTest, BlocksAreNotWalkedPastConventionalMemory) {
    uint8_t* b = block(30000, 480, std::vector<uint8_t>(640, 0x42));
    const uint32_t pixels = pc::phys_of(b) + 4;
    const std::vector<uint8_t> upper(machine->phys(0xA0000), machine->phys(0xA0000) + 0x60000);
    int rows = 0;
    while (pixels + uint32_t(rows) * 30000 + 640 <= 0xA0000) ++rows;
    ASSERT_GT(rows, 1);
    ASSERT_LT(rows, 480);

    inst::spic_vesa(0, 0, b);
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < 640; ++i) at(i, r) = *machine->phys(pixels + uint32_t(r) * 30000 + uint32_t(i));
    EXPECT_VRAM_IS_MODEL();

    inst::gpic_vesa(0, 200, 30000, 480, b);
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < 640; i += 13)
            ASSERT_EQ(*machine->phys(pixels + uint32_t(r) * 30000 + uint32_t(i)), at(i, 200 + r)) << r;
    EXPECT_VRAM_IS_MODEL();
    // The segment holds the last bank read; everything above it is as it was.
    EXPECT_TRUE(std::equal(upper.begin() + 0x10000, upper.end(), machine->phys(0xB0000)));
}

INSTANTIATE_TEST_SUITE_P(Cards, BlockTest, ::testing::ValuesIn(drawing_cards()), card_name);

}  // namespace
