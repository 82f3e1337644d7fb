// quarvel-tsm2png: the PNG holds what the installer's reader puts on the
// screen, with the palette widened to 8 bits; errors and usage.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <string>

#include "host/record/png_io.h"
#include "pcx_builder.h"
#include "support/test_machine.h"
#include "tools/run_command.h"

namespace fs = std::filesystem;

namespace pictest {
namespace {

// Runs the converter as a separate process and judges it from outside. ToolRun carries the exit
// status, the captured output and the text of the error stream, which the helper sends to a file
// in the test's temporary directory and reads back. The tests write PCX input there, call the tool
// through that helper and compare what it reports and writes with the input. Failing runs must
// leave no PNG behind.
struct ToolRun {
    int status;
    std::string out, err;
};

ToolRun tsm2png(const std::string& args, const testsupport::TempDir& dir) {
    // The shell truncates this file on each run, so err holds the text of the latest call only.
    auto errfile = dir.path() / "stderr.txt";
    auto r = testrun::run(std::string(TSM2PNG_PATH) + " " + args + " 2>" + testrun::quote(errfile));
    return {r.status, r.output, testsupport::read_file(errfile)};
}

TEST(Tsm2png, WritesTheDecodedAreaAsAnIndexedPng) {
    testsupport::TempDir dir;
    std::vector<uint8_t> px(700 * 3);
    // Row starts differ by 700 * 13 mod 256 = 140, so a wrong row or stride shows up as wrong
    // pixels.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 13 % 256);
    std::array<uint8_t, 768> pal{};
    for (int i = 0; i < 768; ++i) pal[size_t(i)] = uint8_t(255 - i % 256);
    // A long host name that DOS cannot see still works.
    auto in = dir.write("a picture with a long name.pcx", pcx8(700, 3, px, pal));
    auto png = dir.path() / "out.png";
    ToolRun r = tsm2png(testrun::quote(in) + " " + testrun::quote(png), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("700 x 3"), std::string::npos) << r.out;

    host::IndexedImage img;
    std::string error;
    ASSERT_TRUE(host::read_indexed_png(png, img, &error)) << error;
    // The printed size is the header's 700, but the picture written stops at column 640.
    EXPECT_EQ(img.width, 640);
    EXPECT_EQ(img.height, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 640; ++x) ASSERT_EQ(img.pixels[size_t(y * 640 + x)], px[size_t(y * 700 + x)]);
    for (int i = 0; i < 768; ++i) {
        // Each component drops to 6 bits and is widened by repeating its top two bits: 100 becomes
        // 25, then 100 | 1 = 101, and 63 becomes 255.
        uint8_t v = uint8_t(pal[size_t(i)] >> 2);
        ASSERT_EQ(img.palette[size_t(i)], uint8_t(v << 2 | v >> 4)) << i;
    }
}

TEST(Tsm2png, PictureFromTheTestDataHasTheSizeItsHeaderGives) {
    testsupport::TempDir dir;
    auto png = dir.path() / "tall.png";
    ToolRun r =
        tsm2png(testrun::quote(fs::path(QUARVEL_TEST_DATA) / "pcx" / "tall.pcx") + " " + testrun::quote(png), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("12 x 500"), std::string::npos) << r.out;
    host::IndexedImage img;
    ASSERT_TRUE(host::read_indexed_png(png, img, nullptr));
    EXPECT_EQ(img.width, 12);
    EXPECT_EQ(img.height, 480);
}

TEST(Tsm2png, UnreadableFilesAndBadUsage) {
    testsupport::TempDir dir;
    auto png = dir.path() / "x.png";
    dir.write("SHORT.PCX", std::string(100, 'x'));
    PcxHeader h;
    h.xmax = 2000;
    dir.write("WIDE.PCX", header_bytes(h));
    struct Case {
        std::string args;
        int status;
    };
    // Status 1 means two arguments were given but the input could not be used; status 2 means the
    // number of arguments was wrong.
    const Case cases[] = {
        {testrun::quote(dir.path() / "MISSING.PCX") + " " + testrun::quote(png), 1},
        {testrun::quote(dir.path() / "SHORT.PCX") + " " + testrun::quote(png), 1},
        {testrun::quote(dir.path() / "WIDE.PCX") + " " + testrun::quote(png), 1},
        {testrun::quote(dir.path()) + " " + testrun::quote(png), 1},
        {"", 2},
        {testrun::quote(dir.path() / "SHORT.PCX"), 2},
        {"a b c", 2},
    };
    for (const Case& c : cases) {
        ToolRun r = tsm2png(c.args, dir);
        EXPECT_EQ(r.status, c.status) << c.args;
        // One line on the error output (a usage error adds the hint to
        // --help), nothing written.
        EXPECT_FALSE(r.err.empty()) << c.args;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.status == 2 ? 2 : 1) << c.args << ": " << r.err;
        EXPECT_EQ(r.err.back(), '\n') << c.args;
        // All cases share this path, so a file left by one would also fail those after it.
        EXPECT_FALSE(fs::exists(png)) << c.args;
    }
}

}  // namespace
}  // namespace pictest
