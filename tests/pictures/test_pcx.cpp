// The PCX reader: pictures written by other programs against netpbm's
// decoder, the layout rules on hand-built pictures, and malformed files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "pcx_builder.h"
#include "pictures_fixture.h"
#include "tools/run_command.h"

namespace fs = std::filesystem;

namespace pictest {
namespace {

class PcxTest : public PicturesTest {
protected:
    void SetUp() override {
        PicturesTest::SetUp();
        start();
        pal = far(768);
        std::memset(pal, 0xEE, 768);
    }

    // Loads D:\<name> at (x, y) with the palette into `pal`.
    int32_t load(const std::string& name, int16_t x = 0, int16_t y = 0, const char* pfad = "") {
        obj = inst::pcx_o{};
        obj.lpal = pal;
        obj.x = x;
        obj.y = y;
        return inst::loadpcx(pfad, name.c_str(), &obj);
    }

    uint8_t* pal = nullptr;
    inst::pcx_o obj;
};

// ---- pictures from other programs against netpbm's pcxtoppm --------------

struct Ppm {
    int w = 0, h = 0;
    std::string rgb;
};

// pcxtoppm's decoding of `file`; w = 0 when it is not at hand.
Ppm pcxtoppm(const fs::path& file) {
    Ppm p;
    auto r = testrun::run("pcxtoppm " + testrun::quote(file) + " 2>/dev/null");
    if (r.status != 0) return p;
    int maxval = 0, used = 0;
    if (std::sscanf(r.output.c_str(), "P6 %d %d %d%n", &p.w, &p.h, &maxval, &used) != 3 || maxval != 255) {
        p.w = 0;
        return p;
    }
    p.rgb = r.output.substr(size_t(used) + 1);
    if (p.rgb.size() != size_t(p.w) * size_t(p.h) * 3) p.w = 0;
    return p;
}

class PcxVsNetpbm : public PcxTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PcxVsNetpbm, SameColoursAsPcxtoppm) {
    fs::path src = fs::path(QUARVEL_TEST_DATA) / "pcx" / GetParam();
    Ppm ref = pcxtoppm(src);
    if (ref.w == 0) GTEST_SKIP() << "netpbm's pcxtoppm is not available";
    fs::copy_file(src, dir.path() / GetParam());

    // A marker row below the decoded area shows where the rows end.
    paint(480, 1, [](int, int) { return 0x5A; });
    ASSERT_EQ(load(GetParam()), int32_t(ref.w) * ref.h);
    EXPECT_EQ(obj.x - obj.sx + 1, ref.w);
    EXPECT_EQ(obj.y - obj.sy + 1, ref.h);

    int w = std::min(ref.w, 640), h = std::min(ref.h, 480);
    int bad = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t i = px(x, y);
            for (int c = 0; c < 3; ++c) {
                uint8_t want = uint8_t(uint8_t(ref.rgb[size_t((y * ref.w + x) * 3 + c)]) >> 2);
                if (pal[3 * i + c] != want && bad++ < 5)
                    ADD_FAILURE() << "pixel (" << x << "," << y << ") index " << int(i) << " component " << c << ": "
                                  << int(pal[3 * i + c]) << ", pcxtoppm gives " << int(want);
            }
        }
    EXPECT_EQ(bad, 0);
    // Nothing of the picture reaches past its rows or the 480 decoded ones.
    for (int x = 0; x < 640; ++x) ASSERT_EQ(px(x, 480), 0x5A) << x;
    if (h < 480) {
        for (int x = 0; x < 640; ++x) ASSERT_EQ(px(x, h), 0) << x;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PcxVsNetpbm,
                         ::testing::Values("c256.pcx", "wide.pcx", "tall.pcx", "c16.pcx", "c8.pcx", "c4.pcx",
                                           "mono.pcx", "im256.pcx", "im16.pcx"),
                         [](const auto& info) {
                             std::string n = info.param;
                             return n.substr(0, n.find('.'));
                         });

// ---- layout ----------------------------------------------------------------

std::array<uint8_t, 768> ramp_palette() {
    std::array<uint8_t, 768> p{};
    for (int i = 0; i < 768; ++i) p[size_t(i)] = uint8_t(i * 5 + i / 3);
    p[0] = 255;
    return p;
}

TEST_F(PcxTest, FullScreen8BitPictureFillsTheScreenAndQuartersThePalette) {
    std::vector<uint8_t> px8(640 * 480);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) px8[size_t(y * 640 + x)] = uint8_t((x / 3 + y * 5) ^ (x & 0x30));
    auto p8 = ramp_palette();
    dir.write("FULL.PCX", pcx8(640, 480, px8, p8));
    ASSERT_EQ(load("FULL.PCX"), 640 * 480);
    EXPECT_EQ(rows(0, 480), px8);
    for (int i = 0; i < 768; ++i) ASSERT_EQ(pal[i], p8[size_t(i)] >> 2) << i;
    EXPECT_EQ(pal[0], 63);
    EXPECT_EQ(obj.sx, 0);
    EXPECT_EQ(obj.sy, 0);
    EXPECT_EQ(obj.x, 639);
    EXPECT_EQ(obj.y, 479);
}

class PcxOnCards : public PicturesTest, public ::testing::WithParamInterface<Card> {};

// Rows 200 to 519 pass bank boundaries inside rows 204, 307 and 409 and at
// the start of off-screen row 512; every card must show the same picture.
TEST_P(PcxOnCards, RowsCrossBankBoundariesWhole) {
    start(GetParam());
    const int w = 640, h = 320;
    std::vector<uint8_t> px8(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px8[size_t(y * w + x)] = uint8_t(x * 5 + y * 3 + (x >> 4));
    dir.write("BANKS.PCX", pcx8(w, h, px8, ramp_palette()));
    inst::pcx_o o;
    o.y = 200;
    ASSERT_EQ(inst::loadpcx("", "BANKS.PCX", &o), w * h);
    EXPECT_EQ(rows(200, h), px8);
    EXPECT_EQ(rows(199, 1), std::vector<uint8_t>(640, 0));
    EXPECT_EQ(rows(200 + h, 1), std::vector<uint8_t>(640, 0));
}

INSTANTIATE_TEST_SUITE_P(Cards, PcxOnCards, ::testing::ValuesIn(cards()), card_name);

TEST_F(PcxTest, SixteenColourPlanesGiveIndicesAndTheHeaderPalette) {
    const int w = 37, h = 9;
    std::vector<uint8_t> idx(size_t(w * h));
    for (int i = 0; i < w * h; ++i) idx[size_t(i)] = uint8_t((i * 7 + i / w) % 16);
    std::array<uint8_t, 48> scala{};
    for (int i = 0; i < 48; ++i) scala[size_t(i)] = uint8_t(255 - i * 5);
    dir.write("P16.PCX", pcx_planes(w, h, 4, idx, scala));
    ASSERT_EQ(load("P16.PCX", 10, 20), w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(px(10 + x, 20 + y), idx[size_t(y * w + x)]) << x << "," << y;
    for (int i = 0; i < 48; ++i) EXPECT_EQ(pal[i], scala[size_t(i)] >> 2) << i;
    for (int i = 48; i < 768; ++i) ASSERT_EQ(pal[i], 0) << i;
}

TEST_F(PcxTest, OnlyThe640ColumnsAnd480RowsAreDecodedButTheSizeIsReported) {
    // 1024 x 600: the widest picture taken, taller than the screen. Each row
    // is coded in full; the decoded part must come from the right rows.
    const int w = 1024, h = 600;
    std::vector<uint8_t> px8(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px8[size_t(y * w + x)] = uint8_t(x < 640 ? (x + 3 * y) & 0x7F : 0xF0 | (y & 15));
    dir.write("BIG.PCX", pcx8(w, h, px8, ramp_palette()));
    paint(480, 5, [](int, int) { return 0x33; });
    ASSERT_EQ(load("BIG.PCX"), w * h);
    EXPECT_EQ(obj.x - obj.sx + 1, 1024);
    EXPECT_EQ(obj.y - obj.sy + 1, 600);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) ASSERT_EQ(px(x, y), px8[size_t(y * w + x)]) << x << "," << y;
    for (int x = 0; x < 640; ++x) ASSERT_EQ(px(x, 480), 0x33);
    // The palette still comes from the end of the file.
    EXPECT_EQ(pal[3], ramp_palette()[3] >> 2);
}

TEST_F(PcxTest, OriginAndPlacementFollowTheHeaderAndTheCaller) {
    std::vector<uint8_t> px8(20 * 4, 9);
    auto f = pcx8(20, 4, px8, ramp_palette());
    put16(f, 4, uint16_t(-5));  // xmin
    put16(f, 6, 100);           // ymin
    put16(f, 8, 14);            // xmax
    put16(f, 10, 103);          // ymax
    dir.write("ORG.PCX", f);
    // Off-screen rows take pictures as well.
    ASSERT_EQ(load("ORG.PCX", 600, 500), 20 * 4);
    EXPECT_EQ(obj.sx, -5);
    EXPECT_EQ(obj.sy, 100);
    EXPECT_EQ(obj.x, 14);
    EXPECT_EQ(obj.y, 103);
    for (int y = 500; y < 504; ++y)
        for (int x = 600; x < 620; ++x) ASSERT_EQ(px(x, y), 9);
    EXPECT_EQ(px(599, 500), 0);
    EXPECT_EQ(px(620, 500), 0);
    EXPECT_EQ(px(600, 504), 0);
    for (int y = 0; y < 480; ++y) ASSERT_EQ(px(600, y), 0);
}

TEST_F(PcxTest, RunsEndAtThePlaneRowAndZeroCountsStoreNothing) {
    // Two planes of 2 bytes each: plane 0's run of 3 is cut after 2 bytes and
    // plane 1 begins with a fresh byte.
    PcxHeader hd;
    hd.b_p = 1;
    hd.xmax = 15;
    hd.ymax = 1;
    hd.planes = 2;
    hd.bpl = 2;
    auto f = header_bytes(hd);
    append(f, {0xC3, 0xFF, 0x0F, 0x3C});  // row 0
    // Row 1: plane 0 a zero-count run (its value is consumed), then 0xAA and
    // a run of 5 cut to 1 byte; plane 1 all zero.
    append(f, {0xC0, 0x55, 0xAA, 0xC5, 0x81, 0xC2, 0x00});
    dir.write("CUT.PCX", f);
    ASSERT_EQ(load("CUT.PCX"), 16 * 2);
    for (int x = 0; x < 16; ++x) {
        int plane1 = x < 8 ? (x >= 4) : ((0x3C >> (15 - x)) & 1);
        EXPECT_EQ(px(x, 0), 1 | plane1 << 1) << x;
        int row1 = x < 8 ? ((0xAA >> (7 - x)) & 1) : ((0x81 >> (15 - x)) & 1);
        EXPECT_EQ(px(x, 1), row1) << x;
    }

    // 8-bit: a row of 4 coded bytes in a picture 8 wide keeps pixels 4..7 at 0.
    PcxHeader h8;
    h8.xmax = 7;
    h8.ymax = 1;
    h8.bpl = 4;
    auto g = header_bytes(h8);
    append(g, {0xC6, 0x05, 0x07, 0x08, 0x09, 0x0A});
    g.resize(g.size() + 768, 0);
    dir.write("CUT8.PCX", g);
    ASSERT_EQ(load("CUT8.PCX", 0, 10), 8 * 2);
    std::vector<uint8_t> want0 = {5, 5, 5, 5, 0, 0, 0, 0}, want1 = {7, 8, 9, 10, 0, 0, 0, 0};
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(px(x, 10), want0[size_t(x)]) << x;
        EXPECT_EQ(px(x, 11), want1[size_t(x)]) << x;
    }
}

TEST_F(PcxTest, BitPlanePicturesWiderThanTheScreenDropTheBytesPastColumn639) {
    // 704 pixels: 88 bytes a plane row, of which bytes 80.. lie past column 639.
    PcxHeader hd;
    hd.b_p = 1;
    hd.xmax = 703;
    hd.ymax = 1;
    hd.planes = 1;
    hd.bpl = 88;
    auto f = header_bytes(hd);
    std::vector<uint8_t> row(88, 0xFF);
    encode(f, row.data(), row.size());
    encode(f, row.data(), row.size());
    dir.write("WIDE1.PCX", f);
    paint(0, 3, [](int, int) { return 0x44; });
    ASSERT_EQ(load("WIDE1.PCX"), 704 * 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 640; ++x) ASSERT_EQ(px(x, y), 1) << x << "," << y;
    for (int x = 0; x < 640; ++x) ASSERT_EQ(px(x, 2), 0x44);
}

// ---- names -----------------------------------------------------------------

TEST_F(PcxTest, NamesAreJoinedStrippedAndFallBackToTsm) {
    std::vector<uint8_t> one(4, 3), two(4, 4);
    fs::create_directories(dir.path() / "RES");
    dir.write("RES/PIC.TSM", pcx8(2, 2, one, ramp_palette()));
    dir.write("RES/OTHER.PCX", pcx8(2, 2, two, ramp_palette()));
    struct Case {
        const char* pfad;
        const char* nam;
        int want;  // pixel value, 0 = no picture
    };
    const Case cases[] = {
        {"res\\", "pic.pcx", 3},           // missing .pcx read as .TSM
        {"res\\", "PIC.PCX.BAK", 3},       // text after .PCX is dropped
        {" res \\", "\tpi c.p\fcx\n", 3},  // blanks, tabs, line and form feeds go
        {"res\\", "other.pcx", 4},         // found under its own name
        {"res\\", "pic", 0},               // no .PCX to replace
        {"res\\", "pic.tsx", 0},
        {"res\\", "missing.pcx", 0},
    };
    for (const Case& c : cases) {
        paint(0, 2, [](int, int) { return 0x77; });
        std::memset(pal, 0xEE, 768);
        int32_t got = load(c.nam, 0, 0, c.pfad);
        SCOPED_TRACE(std::string(c.pfad) + c.nam);
        if (c.want) {
            EXPECT_EQ(got, 4);
            EXPECT_EQ(px(0, 0), c.want);
            EXPECT_EQ(pal[3], ramp_palette()[3] >> 2);
        } else {
            EXPECT_EQ(got, 0);
            EXPECT_EQ(px(0, 0), 0x77);
            EXPECT_EQ(pal[0], 0xEE);
            EXPECT_EQ(obj.x, 0);
            EXPECT_EQ(obj.sx, 0);
        }
    }
}

TEST_F(PcxTest, WithoutAPaletteBufferThePictureStillLoads) {
    std::vector<uint8_t> px8(6, 8);
    dir.write("NOPAL.PCX", pcx8(3, 2, px8, ramp_palette()));
    inst::pcx_o o;
    o.lpal = nullptr;
    EXPECT_EQ(inst::loadpcx("", "NOPAL.PCX", &o), 6);
    EXPECT_EQ(px(2, 1), 8);
}

// ---- malformed and hostile files ---------------------------------------------

TEST_F(PcxTest, ShortHeadersAndBadWidthsAreRefusedUntouched) {
    std::vector<uint8_t> good(16, 1);
    auto base = pcx8(4, 4, good, ramp_palette());
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    auto with = [&](int16_t xmin, int16_t xmax) {
        auto f = base;
        put16(f, 4, uint16_t(xmin));
        put16(f, 8, uint16_t(xmax));
        return f;
    };
    const Case cases[] = {
        {"EMPTY.PCX", {}},
        {"SHORT.PCX", std::vector<uint8_t>(base.begin(), base.begin() + 127)},
        {"W1025.PCX", with(0, 1024)},
        {"WHUGE.PCX", with(-32768, 32767)},
        {"W0.PCX", with(5, 4)},
        {"WNEG.PCX", with(100, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write(c.name, c.bytes);
        paint(0, 16, [](int, int) { return 0x61; });
        std::memset(pal, 0xEE, 768);
        EXPECT_EQ(load(c.name, 7, 9), 0);
        EXPECT_EQ(obj.x, 7);
        EXPECT_EQ(obj.y, 9);
        EXPECT_EQ(obj.sx, 0);
        EXPECT_EQ(px(7, 9), 0x61);
        EXPECT_EQ(pal[5], 0xEE);
    }
    // The widest picture taken is 1024 pixels.
    dir.write("W1024.PCX", with(0, 1023));
    EXPECT_EQ(load("W1024.PCX"), 1024 * 4);
}

TEST_F(PcxTest, AFileThatEndsEarlyGivesZerosForTheRest) {
    std::vector<uint8_t> px8(10 * 6);
    for (size_t i = 0; i < px8.size(); ++i) px8[i] = uint8_t(1 + i % 150);
    auto f = pcx8(10, 6, px8, ramp_palette());
    // Keep the header and exactly the first two rows (literal bytes, 10 each).
    f.resize(128 + 20);
    dir.write("TRUNC.PCX", f);
    paint(0, 8, [](int, int) { return 0x99; });
    ASSERT_EQ(load("TRUNC.PCX"), 10 * 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x) ASSERT_EQ(px(x, y), y < 2 ? px8[size_t(y * 10 + x)] : 0) << x << "," << y;
    // Every row of the picture was handed to the screen, and no more.
    EXPECT_EQ(px(0, 6), 0x99);
    // The file is shorter than a palette: black.
    for (int i = 0; i < 768; ++i) ASSERT_EQ(pal[i], 0) << i;

    // Cut inside a run: the run's value is missing.
    auto g = header_bytes([] {
        PcxHeader h;
        h.xmax = 3;
        h.ymax = 0;
        h.bpl = 4;
        return h;
    }());
    g.push_back(0x07);
    g.push_back(0xC3);
    dir.write("RUNCUT.PCX", g);
    paint(0, 1, [](int, int) { return 0x99; });
    ASSERT_EQ(load("RUNCUT.PCX"), 4);
    EXPECT_EQ(px(0, 0), 7);
    for (int x = 1; x < 4; ++x) EXPECT_EQ(px(x, 0), 0);
}

// Headers with extreme fields over a little data: each load must finish with
// the product of the header's extent, having drawn only where it may.
TEST_F(PcxTest, HostileHeadersEndWithAResult) {
    struct Case {
        const char* name;
        PcxHeader h;
        int32_t want;
    };
    auto hd = [](uint8_t b_p, int16_t xmin, int16_t xmax, int16_t ymin, int16_t ymax, uint8_t planes, int16_t bpl) {
        PcxHeader h;
        h.b_p = b_p;
        h.xmin = xmin;
        h.xmax = xmax;
        h.ymin = ymin;
        h.ymax = ymax;
        h.planes = planes;
        h.bpl = bpl;
        return h;
    };
    const Case cases[] = {
        {"many planes, long rows", hd(1, 0, 1023, 0, 479, 255, 32767), 1024 * 480},
        {"8-bit planes, long rows", hd(8, 0, 639, 0, 479, 255, 32767), 640 * 480},
        {"negative row length", hd(8, 0, 99, 0, 99, 1, -5), 100 * 100},
        {"zero row length", hd(8, 0, 99, 0, 9, 1, 0), 100 * 10},
        {"no planes", hd(1, 0, 99, 0, 9, 0, 13), 100 * 10},
        {"huge height", hd(8, 0, 0, -32768, 32767, 1, 2), 65536},
        {"no rows", hd(8, 0, 9, 5, 4, 1, 10), 0},
        {"negative height", hd(8, 0, 9, 100, 0, 1, 10), -990},
        {"odd bits per pixel", hd(4, 0, 639, 0, 3, 9, 640), 640 * 4},
    };
    std::mt19937 rng(1234);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int variant = 0; variant < 3; ++variant) {
            auto f = header_bytes(c.h);
            // Random bytes, then a file that is all runs of 63, then nothing.
            if (variant == 0)
                for (int i = 0; i < 3000; ++i) f.push_back(uint8_t(rng()));
            if (variant == 1)
                for (int i = 0; i < 3000; ++i) f.push_back(i % 2 ? uint8_t(rng()) : 0xFF);
            dir.write("HOSTILE.PCX", f);
            EXPECT_EQ(load("HOSTILE.PCX"), c.want) << "variant " << variant;
            EXPECT_EQ(obj.sx, c.h.xmin);
            EXPECT_EQ(obj.y, c.h.ymax);
        }
    }
}

TEST_F(PcxTest, RandomGarbageAfterAValidHeaderNeverCrashes) {
    std::mt19937 rng(99);
    for (int round = 0; round < 40; ++round) {
        PcxHeader h;
        h.b_p = round % 3 == 0 ? 1 : 8;
        h.xmax = int16_t(rng() % 1024);
        h.ymax = int16_t(rng() % 700);
        h.planes = uint8_t(1 + rng() % 6);
        h.bpl = int16_t(int(rng() % 1400) - 100);
        auto f = header_bytes(h);
        size_t n = rng() % 20000;
        for (size_t i = 0; i < n; ++i) f.push_back(uint8_t(rng()));
        dir.write("GARBAGE.PCX", f);
        int16_t x = int16_t(int(rng() % 700) - 30), y = int16_t(rng() % 900);
        EXPECT_EQ(load("GARBAGE.PCX", x, y), int32_t(h.xmax + 1) * (h.ymax + 1)) << "round " << round;
    }
}

}  // namespace
}  // namespace pictest
