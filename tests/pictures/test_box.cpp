// Framed boxes: the stack of saved areas in the XMS box store, exact
// restoration on every card profile, the frame and its colours.
#include <gtest/gtest.h>

#include "pictures/color.h"
#include "pictures_fixture.h"

namespace pictest {
namespace {

class BoxTest : public PicturesTest {
protected:
    void SetUp() override {
        PicturesTest::SetUp();
        start();
        start_box_store();
        paint_pattern();
    }
    // Bytes of the box store.
    std::vector<uint8_t>& store() { return *machine->xms().block(inst::ehand); }
    uint16_t word_at(uint32_t off) { return uint16_t(store().at(off) | store().at(off + 1) << 8); }
};

struct Rect {
    int16_t x, y, w, h;
};

class BoxStackOnCards : public PicturesTest, public ::testing::WithParamInterface<Card> {};

// Five boxes over each other, odd widths, crossing bank boundaries and the
// screen's edges; each close must give back exactly the screen from before
// its box opened.
TEST_P(BoxStackOnCards, FiveDeepStackClosesInReverseRestoringEveryPixel) {
    start(GetParam());
    start_box_store();
    paint_pattern();
    inst::B_COL = 0x4E;
    const Rect boxes[] = {
        {20, 20, 200, 42}, {0, 95, 640, 15}, {201, 60, 201, 131}, {383, 400, 257, 80}, {100, 300, 3, 3},
    };
    std::vector<std::vector<uint8_t>> before;
    int32_t expected_off = inst::kBoxAreaStart;
    for (int k = 0; k < 5; ++k) {
        before.push_back(rows(0, 480));
        const Rect& r = boxes[k];
        ASSERT_EQ(inst::o_box(r.x, r.y, r.w, r.h), k);
        EXPECT_EQ(inst::woff[k], expected_off);
        EXPECT_EQ(inst::wlen[k], uint32_t(r.w * r.h + 8));
        expected_off += r.w * r.h + 8;
        // The box covers its area and nothing else.
        auto now = rows(0, 480);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) {
                bool inside = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
                if (!inside) {
                    ASSERT_EQ(now[size_t(y * 640 + x)], before.back()[size_t(y * 640 + x)]) << x << "," << y;
                }
            }
        EXPECT_EQ(px(r.x, r.y), 0);
        if (r.w > 4 && r.h > 4) {
            EXPECT_EQ(px(r.x + 2, r.y + 2), 0x4E);
        }
    }
    // A sixth box finds no slot: nothing changes.
    auto full = rows(0, 480);
    EXPECT_EQ(inst::o_box(300, 200, 50, 50), -1);
    EXPECT_EQ(rows(0, 480), full);

    for (int k = 4; k >= 0; --k) {
        inst::s_box(int16_t(k));
        EXPECT_EQ(inst::woff[k], -1);
        ASSERT_EQ(rows(0, 480), before[size_t(k)]) << "after closing box " << k;
    }
}

// A box over the whole screen fills the box store to its end: its last row
// comes back as well.
TEST_P(BoxStackOnCards, FullScreenBoxGivesBackEveryRow) {
    start(GetParam());
    start_box_store();
    paint_pattern();
    auto clean = rows(0, 480);
    ASSERT_EQ(inst::o_box(0, 0, 640, 480), 0);
    EXPECT_EQ(px(639, 479), 0);  // the frame covers the bottom right corner
    inst::s_box(0);
    ASSERT_EQ(rows(479, 1), std::vector<uint8_t>(clean.end() - 640, clean.end()));
    EXPECT_EQ(rows(0, 480), clean);
}

INSTANTIATE_TEST_SUITE_P(Cards, BoxStackOnCards, ::testing::ValuesIn(cards()), card_name);

TEST_F(BoxTest, SavedAreasFollowEachOtherInTheStore) {
    ASSERT_EQ(inst::o_box(20, 20, 200, 42), 0);
    ASSERT_EQ(inst::o_box(50, 400, 540, 60), 1);
    EXPECT_EQ(inst::woff[0], 153600);
    EXPECT_EQ(inst::woff[1], 153600 + 200 * 42 + 8);
    EXPECT_EQ(inst::woff[1], 162008);
    // Each area: x, y, width, height, then the covered rows.
    const uint32_t a = 162008;
    EXPECT_EQ(word_at(a), 50);
    EXPECT_EQ(word_at(a + 2), 400);
    EXPECT_EQ(word_at(a + 4), 540);
    EXPECT_EQ(word_at(a + 6), 60);
    inst::s_box(1);
    auto shown = rows(0, 480);
    for (int r = 0; r < 60; ++r)
        for (int c = 0; c < 540; ++c)
            ASSERT_EQ(store()[a + 8 + size_t(r * 540 + c)], shown[size_t((400 + r) * 640 + 50 + c)]) << c << "," << r;

    // The freed number comes back, at the same place.
    EXPECT_EQ(inst::o_box(60, 300, 100, 30), 1);
    EXPECT_EQ(inst::woff[1], 162008);
    EXPECT_EQ(inst::wlen[1], 100u * 30 + 8);
}

// The store holds one screen of saved pixels and the heads of five areas:
// a full-screen box with four small ones over it fits; a box whose area
// would run past the store's end is not opened.
TEST_F(BoxTest, BoxStoreHoldsOneScreenAndRefusesMore) {
    auto clean = rows(0, 480);
    ASSERT_EQ(inst::o_box(0, 0, 640, 480), 0);
    auto covered = rows(0, 480);
    EXPECT_EQ(inst::o_box(0, 100, 640, 2), -1);
    EXPECT_EQ(inst::woff[1], -1);
    EXPECT_EQ(rows(0, 480), covered);
    std::vector<std::vector<uint8_t>> before;
    for (int16_t k = 1; k < 5; ++k) {
        before.push_back(rows(0, 480));
        ASSERT_EQ(inst::o_box(int16_t(100 * k), 200, 3, 3), k) << k;
    }
    for (int16_t k = 4; k >= 1; --k) {
        inst::s_box(k);
        ASSERT_EQ(rows(0, 480), before[size_t(k - 1)]) << k;
    }
    inst::s_box(0);
    EXPECT_EQ(rows(0, 480), clean);
}

TEST_F(BoxTest, ClosingTwiceOrAnUnknownNumberDoesNothing) {
    auto clean = rows(0, 480);
    ASSERT_EQ(inst::o_box(100, 100, 201, 51), 0);
    inst::s_box(0);
    EXPECT_EQ(rows(0, 480), clean);
    // Something drawn after the close must survive a second close.
    inst::lineh_v(100, 120, 50, 0x11);
    auto drawn = rows(0, 480);
    for (int16_t n : {0, -1, 5, 200}) {
        inst::s_box(n);
        EXPECT_EQ(rows(0, 480), drawn) << n;
    }
}

// The frame lines look their shades up in stdpal. With the standard all-zero
// table every shade is colour 0; with a grey ramp each line shows its own.
TEST_F(BoxTest, FrameIsTwoPixelsInColourZeroAroundTheFill) {
    inst::B_COL = 9;
    const int X = 30, Y = 40, W = 24, H = 17;
    ASSERT_EQ(inst::o_box(X, Y, W, H), 0);
    for (int y = Y; y < Y + H; ++y)
        for (int x = X; x < X + W; ++x) {
            bool frame = x < X + 2 || x >= X + W - 2 || y < Y + 2 || y >= Y + H - 2;
            ASSERT_EQ(px(x, y), frame ? 0 : 9) << x << "," << y;
        }
}

TEST_F(BoxTest, FrameShadesComeFromStdpal) {
    for (int n = 0; n < 64; ++n) inst::stdpal[3 * n] = inst::stdpal[3 * n + 1] = inst::stdpal[3 * n + 2] = uint8_t(n);
    for (int n = 64; n < 256; ++n) inst::stdpal[3 * n] = inst::stdpal[3 * n + 1] = inst::stdpal[3 * n + 2] = 63;
    inst::B_COL = 99;
    const int X = 10, Y = 10, W = 8, H = 6;
    ASSERT_EQ(inst::o_box(X, Y, W, H), 0);
    // Rows of the box, left to right: outer top (30) meets the right edge
    // (10, drawn later); the inner ring is 35 above and left, 20 below and right.
    const int want[H][W] = {
        {30, 30, 30, 30, 30, 30, 30, 10}, {30, 35, 35, 35, 35, 35, 20, 10}, {30, 35, 99, 99, 99, 99, 20, 10},
        {30, 35, 99, 99, 99, 99, 20, 10}, {30, 20, 20, 20, 20, 20, 20, 10}, {10, 10, 10, 10, 10, 10, 10, 10},
    };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) EXPECT_EQ(px(X + x, Y + y), want[y][x]) << x << "," << y;
}

TEST_F(BoxTest, BoxesReachingOffTheScreenAreCutAndRestored) {
    auto clean = rows(0, 480);
    const Rect cases[] = {{-10, -5, 40, 30}, {620, 470, 50, 40}, {630, 0, 2, 2}, {5, 5, 1, 200}};
    for (const Rect& r : cases) {
        int16_t n = inst::o_box(r.x, r.y, r.w, r.h);
        ASSERT_EQ(n, 0) << r.x << "," << r.y;
        inst::s_box(n);
        EXPECT_EQ(rows(0, 480), clean) << r.x << "," << r.y;
    }
    // Nothing of these lies on the screen.
    EXPECT_EQ(inst::o_box(640, 10, 20, 20), -1);
    EXPECT_EQ(inst::o_box(10, -40, 20, 20), -1);
    EXPECT_EQ(inst::o_box(10, 10, 0, 20), -1);
    EXPECT_EQ(inst::woff[0], -1);
    EXPECT_EQ(rows(0, 480), clean);
}

TEST_F(BoxTest, GpicXmsLimitsTheWidthAndSpicXmsPutsTheRectangleElsewhere) {
    // 1000 columns are limited to 640: the rows saved are whole screen rows.
    inst::gpic_xms(0, 200, 1000, 2, 100, inst::ehand);
    EXPECT_EQ(word_at(100), 640);
    EXPECT_EQ(word_at(102), 2);
    auto src = rows(200, 2);
    inst::spic_xms(0, 300, 100, inst::ehand);
    EXPECT_EQ(rows(300, 2), src);

    // An odd width: rows are packed at that width although every move is even.
    inst::gpic_xms(3, 10, 5, 4, 2000, inst::ehand);
    std::vector<uint8_t> want;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 5; ++c) want.push_back(px(3 + c, 10 + r));
    EXPECT_EQ(std::vector<uint8_t>(store().begin() + 2004, store().begin() + 2024), want);
    inst::spic_xms(600, 470, 2000, inst::ehand);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 5; ++c) EXPECT_EQ(px(600 + c, 470 + r), want[size_t(r * 5 + c)]);
}

}  // namespace
}  // namespace pictest
