// Horizontal runs, clipped lines and vertical lines on every card profile,
// drawn on a blank screen and read back from the video memory.
#include <cmath>
#include <map>
#include <set>

#include "vesa_fixture.h"

using namespace vesatest;

namespace {

using Pixels = std::set<std::pair<int, int>>;  // (x, y)

Pixels row(int y, int x0, int x1) {
    Pixels p;
    for (int x = x0; x <= x1; ++x) p.insert({x, y});
    return p;
}
Pixels col(int x, int y0, int y1) {
    Pixels p;
    for (int y = y0; y <= y1; ++y) p.insert({x, y});
    return p;
}
Pixels diagonal(int n, bool up) {
    Pixels p;
    for (int i = 0; i < n; ++i) p.insert({i, up ? n - 1 - i : i});
    return p;
}

std::string show(const Pixels& p) {
    std::string s;
    int n = 0;
    for (auto [x, y] : p) {
        if (++n > 12) return s + " ...";
        s += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
    }
    return s.empty() ? " none" : s;
}

class LineTest : public VesaFixture, public ::testing::WithParamInterface<Card> {
protected:
    static constexpr uint8_t kColour = 0x77;

    void SetUp() override {
        VesaFixture::SetUp();
        start(GetParam(), false);
    }
    int16_t wr() const { return inst::VESA_WR_WIN; }
    uint16_t pos(int bank) const { return uint16_t(bank * (64 / GetParam().granularity_kb)); }

    // The pixels drawn since the last call (the screen starts blank); the
    // screen is blank again afterwards.
    Pixels take_drawn() {
        Pixels p;
        pc::VideoMemory v = vram();
        for (size_t a = 0; a < v.size(); ++a) {
            if (v[a] == 0) continue;
            EXPECT_EQ(v[a], kColour) << "at " << a;
            p.insert({int(a % 640), int(a / 640)});
        }
        pc::VideoMemory m = machine->vga().vram_mut();
        std::fill(m.begin(), m.end(), 0);
        return p;
    }
};

struct LineCase {
    const char* what;
    int16_t x1, y1, x2, y2;
    Pixels want;
};

TEST_P(LineTest, LinesSetExactlyTheirClippedPixels) {
    const Pixels shallow = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 2}, {6, 2}, {7, 2}, {8, 2}, {9, 3}, {10, 3}};
    const Pixels falling = {{0, 5}, {1, 4}, {2, 3}, {3, 2}, {4, 1}, {5, 0}};
    // Clipped to (0, 50)-(639, 51): the row changes half way.
    Pixels flat_extreme = row(50, 0, 319);
    flat_extreme.merge(row(51, 320, 639));
    const LineCase cases[] = {
        {"shallow", 0, 0, 10, 3, shallow},
        {"shallow, ends swapped", 10, 3, 0, 0, shallow},
        {"rising to the right", 5, 0, 0, 5, falling},
        {"rising, ends swapped", 0, 5, 5, 0, falling},
        {"cut at the left", -10, 5, 9, 5, row(5, 0, 9)},
        {"cut at the right", 600, 10, 700, 10, row(10, 600, 639)},
        {"cut at the bottom", 100, 478, 100, 490, col(100, 478, 479)},
        {"one point", 3, 3, 3, 3, {}},
        {"diagonal through every bank", 0, 0, 479, 479, diagonal(480, false)},
        {"rising diagonal through every bank", 0, 479, 479, 0, diagonal(480, true)},
        {"diagonal cut on all sides", -100, -100, 800, 800, diagonal(480, false)},
        {"extreme ends", -32768, -32768, 32767, 32767, diagonal(480, false)},
        {"extreme flat ends", -32768, 0, 32767, 100, flat_extreme},
        {"across the bank 0/1 boundary", 200, 102, 300, 102, row(102, 200, 300)},
        {"vertical across the bank 3/4 boundary", 400, 400, 400, 420, col(400, 400, 420)},
        {"above", 0, -5, 639, -1, {}},
        {"left", -5, 0, -1, 479, {}},
        {"right", 640, 0, 700, 100, {}},
        {"below", 0, 480, 100, 500, {}},
    };
    for (const auto& c : cases) {
        inst::line_v(c.x1, c.y1, c.x2, c.y2, kColour);
        Pixels got = take_drawn();
        EXPECT_EQ(got, c.want) << c.what << ":" << show(got);
    }
}

// Lines whose exact pixels depend on rounding: one pixel for every step
// along the major axis over the visible extent, each near the true line.
TEST_P(LineTest, ClippedLinesStayOnTheirCourse) {
    struct Case {
        int16_t x1, y1, x2, y2;
        int from, to;  // visible extent along the major axis
    };
    const Case cases[] = {
        {10, -50, 20, 500, 0, 479}, {-300, 100, 900, 130, 0, 639}, {630, 470, 650, 490, 630, 639},
        {639, 0, 0, 479, 0, 639},   {256, 95, 257, 110, 95, 110},  {-50, 300, 700, 90, 0, 639},
    };
    for (const auto& c : cases) {
        inst::line_v(c.x1, c.y1, c.x2, c.y2, kColour);
        Pixels got = take_drawn();
        double dx = c.x2 - c.x1, dy = c.y2 - c.y1;
        bool by_x = std::abs(dx) >= std::abs(dy);
        std::map<int, int> seen;  // major coordinate -> count
        for (auto [x, y] : got) {
            int major = by_x ? x : y, minor = by_x ? y : x;
            double ideal = by_x ? c.y1 + (x - c.x1) * dy / dx : c.x1 + (y - c.y1) * dx / dy;
            EXPECT_LE(std::abs(minor - ideal), 1.5) << c.x1 << "," << c.y1 << " at " << x << "," << y;
            ++seen[major];
        }
        EXPECT_EQ(seen.size(), size_t(c.to - c.from + 1)) << c.x1 << "," << c.y1 << ":" << show(got);
        for (auto [major, n] : seen) {
            EXPECT_EQ(n, 1) << major;
            EXPECT_GE(major, c.from);
            EXPECT_LE(major, c.to);
        }
    }
}

// A vertical line is drawn upward: between rows 409 and 408 of column 400
// the window position steps back by one bank through INT 10h.
TEST_P(LineTest, UpwardLinesStepTheWindowBack) {
    inst::line_v(400, 400, 400, 420, kColour);
    EXPECT_EQ(log, (Log{{'I', wr(), pos(4)}, {'I', wr(), pos(3)}}));
    log.clear();
    inst::line_v(0, 479, 479, 0, kColour);
    EXPECT_EQ(positions(log, wr()), (std::vector<uint16_t>{pos(4), pos(3), pos(2), pos(1), pos(0)}));
    log.clear();
    inst::line_v(0, 0, 479, 479, kColour);  // downward: forward steps
    EXPECT_EQ(positions(log, wr()), (std::vector<uint16_t>{pos(0), pos(1), pos(2), pos(3), pos(4)}));
    for (auto& s : log) EXPECT_EQ(s.via, 'I');
}

TEST_P(LineTest, LinevDrawsFromItsStartByLength) {
    struct Case {
        int16_t x, y, len;
        Pixels want;
    };
    const Case cases[] = {
        {50, 60, 1, {}},  // both ends the same point
        {50, 60, 2, col(50, 60, 61)},
        {50, 470, 20, col(50, 470, 479)},
        {50, 60, 0, col(50, 60, 61)},  // y + len + 1
        {50, 60, -3, col(50, 58, 60)},
        {256, 95, 20, col(256, 95, 114)},  // through (256, 102), the first byte of bank 1
        {50, 32000, 10000, {}},            // the far end stays below the screen
    };
    for (const auto& c : cases) {
        inst::linev_v(c.x, c.y, c.len, kColour);
        Pixels got = take_drawn();
        EXPECT_EQ(got, c.want) << c.x << "," << c.y << " len " << c.len << ":" << show(got);
    }
}

TEST_P(LineTest, LinehSetsItsRunAndCutsRunsOffTheScreen) {
    struct Case {
        const char* what;
        int16_t x, y, len;
        Pixels want;
    };
    const Case cases[] = {
        {"row through the bank 0/1 boundary", 0, 102, 640, row(102, 0, 639)},
        {"len 0", 5, 5, 0, {}},
        {"len 1", 5, 5, 1, {{5, 5}}},
        {"short run across the boundary", 250, 102, 10, row(102, 250, 259)},
        {"odd run", 3, 9, 7, row(9, 3, 9)},
        {"last off-screen row", 0, 798, 640, row(798, 0, 639)},
        {"last row of 512 KB", 0, 818, 640, row(818, 0, 639)},
        {"beyond 512 KB", 0, 819, 640, {}},
        {"starting left of the screen", -10, 5, 20, row(5, 0, 9)},
        {"running past column 639", 630, 6, 20, row(6, 630, 639)},
        {"above the screen", 0, -1, 10, {}},
        {"negative length", 10, 7, -5, {}},
    };
    for (const auto& c : cases) {
        inst::lineh_v(c.x, c.y, c.len, kColour);
        Pixels got = take_drawn();
        EXPECT_EQ(got, c.want) << c.what << ":" << show(got);
    }
}

// A run that ends on offset 0xFFFF goes byte by byte and steps the window
// after its last byte; one byte shorter it stays in the window.
TEST_P(LineTest, LinehStepsBanksThroughInt10) {
    const std::pair<int16_t, Log> cases[] = {
        {640, {{'I', wr(), pos(0)}, {'I', wr(), pos(1)}}},
        {256, {{'I', wr(), pos(0)}, {'I', wr(), pos(1)}}},
        {255, {{'I', wr(), pos(0)}}},
    };
    for (const auto& [len, want] : cases) {
        log.clear();
        inst::lineh_v(0, 102, len, kColour);
        EXPECT_EQ(log, want) << len;
        EXPECT_EQ(take_drawn(), row(102, 0, len - 1)) << len;
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, LineTest, ::testing::ValuesIn(drawing_cards()), card_name);

// Rounding in the clipping of a very flat line lands an end far right of
// the window; nothing may be drawn beyond (639, 0).
TEST_F(VesaFixture, FlatLineClippedAtTheTopStaysInItsRow) {
    start(drawing_cards()[0], false);
    inst::line_v(-100, -1, 1000, 0, 0x77);
    const auto& v = vram();
    for (size_t a = 640; a < v.size(); ++a) ASSERT_EQ(v[a], 0) << "pixel (" << a % 640 << "," << a / 640 << ")";
}

}  // namespace
