/*
 * Runs the program at MKFLI_PATH as a child process and judges it by its exit status, its messages
 * and the files it leaves. picture and save make the PNG frames that go in, and fliref::decode
 * reads the animation that comes out, so pixels and palettes can be compared with the source
 * images. The tests expect status 2 for a bad command line, 1 for a frame or output that cannot be
 * used, and 0 for success. Where a run is refused, several tests also compare the files already
 * there with their earlier content.
 */
#include "fli_reference.h"
#include "host/record/png_io.h"
#include "run_command.h"
#include "support/test_machine.h"

#include <gtest/gtest.h>


namespace {

namespace fs = std::filesystem;

std::string mkfli() { return testrun::quote(MKFLI_PATH); }

// A 320x200 frame: a band that moves with `n` and a palette that shifts with it.
host::IndexedImage picture(int n) {
    host::IndexedImage image;
    image.width = 320;
    image.height = 200;
    image.pixels.resize(64000);
    // Values run from 0 to 15, with 100 added in rows 20 * n to 20 * n + 19: for n = 1, rows 20 to
    // 39.
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            image.pixels[y * 320 + x] = uint8_t((x / 8 + y / 8) % 16 + (y / 20 == n ? 100 : 0));
    // These are 8-bit values, which the tool must bring down to 6 bits: i = 1, n = 1 gives 51, and
    // 51 >> 2 = 12.
    for (int i = 0; i < 768; ++i) image.palette[i] = uint8_t((i * 11 + n * 40) & 0xFF);
    image.palette_size = 256;
    return image;
}

// Uses EXPECT because ASSERT returns without a value and will not compile in a function that
// returns one. A failed write is therefore reported and the path returned all the same.
fs::path save(const fs::path& path, const host::IndexedImage& image) {
    std::string error;
    EXPECT_TRUE(host::write_indexed_png(path, image.width, image.height, image.pixels.data(), image.width,
                                        image.palette.data(), &error))
        << error;
    return path;
}

TEST(Mkfli, EncodesTheFramesInOrderWithSixBitPalettes) {
    testsupport::TempDir dir;
    std::string frames;
    for (const char* name : {"f0.png", "f1.png", "f2.png"}) {
        frames += ' ';
        // The digit in the name picks the picture, so a mix-up of the order shows in the decoded
        // frames.
        frames += testrun::quote(save(dir.path() / name, picture(name[1] - '0')));
    }
    auto out = dir.path() / "anim.fli";
    auto result = testrun::run(mkfli() + " --speed 7 " + testrun::quote(out) + frames + " 2>&1");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "");

    auto anim = fliref::decode(testsupport::read_file(out));
    EXPECT_EQ(anim.speed, 7);
    ASSERT_EQ(anim.pictures.size(), 4u);
    // Picture 3 is what the ring frame leaves, so n % 3 compares it with frame 0.
    for (int n = 0; n <= 3; ++n) {
        host::IndexedImage want = picture(n % 3);
        EXPECT_EQ(anim.pictures[n].pixels, want.pixels) << n;
        for (int i = 0; i < 768; ++i) ASSERT_EQ(anim.pictures[n].palette[i], want.palette[i] >> 2);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "anim.fli.part"));
}

TEST(Mkfli, DefaultSpeedIsFiveTicks) {
    testsupport::TempDir dir;
    auto frame = save(dir.path() / "f.png", picture(0));
    auto out = dir.path() / "a.fli";
    ASSERT_EQ(testrun::run(mkfli() + " " + testrun::quote(out) + " " + testrun::quote(frame)).status, 0);
    EXPECT_EQ(fliref::decode(testsupport::read_file(out)).speed, 5);
}

struct BadArgs {
    const char* name;
    const char* args;
    const char* message;
};

// googletest calls this to show a parameter; without it a failure would print the struct's raw
// bytes, which are pointers here.
void PrintTo(const BadArgs& c, std::ostream* os) { *os << c.name; }

class MkfliUsage : public testing::TestWithParam<BadArgs> {};

TEST_P(MkfliUsage, BadArgumentsNameTheProblemAndExitWithStatus2) {
    auto result = testrun::run(mkfli() + " " + GetParam().args + " 2>&1");
    EXPECT_EQ(result.status, 2);
    // rfind with position 0 matches just at the start, so this is a prefix test.
    EXPECT_EQ(result.output.rfind(std::string("quarvel-mkfli: ") + GetParam().message, 0), 0u) << result.output;
    EXPECT_NE(result.output.find("Try 'quarvel-mkfli --help'"), std::string::npos) << result.output;
}

// 70000 does not fit the 16-bit speed field of the file. The name becomes part of the test's name,
// so it must be unique and use just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, MkfliUsage,
                         testing::Values(BadArgs{"nothing", "", "an output file and at least one frame"},
                                         BadArgs{"no_frames", "out.fli", "an output file and at least one frame"},
                                         BadArgs{"speed_not_a_number", "--speed fast out.fli a.png", "--speed takes"},
                                         BadArgs{"speed_too_large", "--speed=70000 out.fli a.png", "--speed takes"},
                                         BadArgs{"speed_missing", "--speed", "--speed needs"},
                                         BadArgs{"unknown_option", "--loop out.fli a.png", "unknown option --loop"}),
                         [](const testing::TestParamInfo<BadArgs>& info) { return std::string(info.param.name); });

// A bad frame ends the run with one line naming it and leaves the old output alone.
void expect_frame_refused(const testsupport::TempDir& dir, const fs::path& frame, const std::string& message) {
    auto out = dir.path() / "keep.fli";
    dir.write("keep.fli", std::string("old"));
    // A valid frame goes ahead of the bad one, so the tool must look beyond its first frame.
    auto good = save(dir.path() / "good.png", picture(0));
    auto result = testrun::run(mkfli() + " " + testrun::quote(out) + " " + testrun::quote(good) + " " +
                               testrun::quote(frame) + " 2>&1");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output.rfind("quarvel-mkfli: ", 0), 0u) << result.output;
    EXPECT_NE(result.output.find(message), std::string::npos) << result.output;
    // The first newline is also the last character, so the message is one line.
    EXPECT_EQ(result.output.find('\n'), result.output.size() - 1) << result.output;
    EXPECT_EQ(testsupport::read_file(out), "old");
}

TEST(Mkfli, FrameOfTheWrongSizeIsRefused) {
    testsupport::TempDir dir;
    host::IndexedImage small = picture(0);
    // The pixels are cut to match the height, so that the PNG itself is consistent and just its
    // size is wrong for the tool.
    small.height = 100;
    small.pixels.resize(320 * 100);
    expect_frame_refused(dir, save(dir.path() / "small.png", small),
                         "small.png: 320x100 pixels, frames must be 320x200");
}

TEST(Mkfli, MissingOrForeignFramesAreRefused) {
    testsupport::TempDir dir;
    expect_frame_refused(dir, dir.path() / "missing.png", "missing.png: No such file or directory");
    expect_frame_refused(dir, dir.write("text.png", std::string("hello")), "text.png: not a PNG file");
}

TEST(Mkfli, AnRgbFrameIsRefusedWithAWayToMakeItIndexedThatWorks) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not on PATH";
    testsupport::TempDir dir;
    fs::path rgb = dir.path() / "rgb.png";
    ASSERT_EQ(testrun::run("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=320x200 -frames:v 1 " +
                           testrun::quote(rgb))
                  .status,
              0);
    fs::path out = dir.path() / "a.fli";
    auto refused = testrun::run(mkfli() + " " + testrun::quote(out) + " " + testrun::quote(rgb) + " 2>&1");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("rgb.png: not an indexed PNG (RGB)"), std::string::npos) << refused.output;
    // The command it suggests, with the names filled in, makes a frame it takes.
    size_t at = refused.output.find("ffmpeg -i IN.png");
    ASSERT_NE(at, std::string::npos) << refused.output;
    std::string command = refused.output.substr(at, refused.output.find('\n', at) - at);
    // The input name is looked for from the front and the output name from the back; a name that
    // is absent makes replace throw, which fails the test.
    command.replace(command.find("IN.png"), 6, testrun::quote(rgb));
    fs::path indexed = dir.path() / "indexed.png";
    command.replace(command.rfind("OUT.png"), 7, testrun::quote(indexed));
    // substr(7) drops "ffmpeg " so that more options can go ahead of the suggested ones: no
    // reading from standard input, and errors alone as output.
    ASSERT_EQ(testrun::run("ffmpeg -nostdin -v error " + command.substr(7) + " 2>&1").status, 0) << command;
    auto taken = testrun::run(mkfli() + " " + testrun::quote(out) + " " + testrun::quote(indexed) + " 2>&1");
    EXPECT_EQ(taken.status, 0) << taken.output;
    EXPECT_TRUE(fs::exists(out));
}

// The output name forgotten, or a frame named as the output in another way:
// refused before anything is written, every file left as it was.
TEST(Mkfli, AnOutputThatIsAFrameOrAPngIsRefused) {
    testsupport::TempDir dir;
    save(dir.path() / "f1.png", picture(1));
    save(dir.path() / "f2.png", picture(2));
    save(dir.path() / "frame.fli", picture(3));  // a PNG under another name
    fs::create_symlink("f1.png", dir.path() / "link.fli");
    // Has to exist, or the path sub/../frame.fli would not resolve to the frame.
    fs::create_directory(dir.path() / "sub");
    const std::string before[] = {testsupport::read_file(dir.path() / "f1.png"),
                                  testsupport::read_file(dir.path() / "f2.png"),
                                  testsupport::read_file(dir.path() / "frame.fli")};
    struct Case {
        const char* args;
        const char* message;
    } cases[] = {
        {"f1.png f1.png f2.png", "the output f1.png ends in .png"},
        {"--speed 2 new.PNG f1.png", "the output new.PNG ends in .png"},
        {"frame.fli f1.png frame.fli", "the output frame.fli is also a frame"},
        {"sub/../frame.fli f2.png frame.fli", "the output sub/../frame.fli is also a frame"},
        {"link.fli f2.png f1.png", "the output link.fli is also a frame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Run from inside the directory, so the short names in the cases resolve and come back in
        // the messages as typed.
        auto result = testrun::run("cd " + testrun::quote(dir.path()) + " && " + mkfli() + " " + c.args + " 2>&1");
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
        EXPECT_EQ(testsupport::read_file(dir.path() / "f1.png"), before[0]);
        EXPECT_EQ(testsupport::read_file(dir.path() / "f2.png"), before[1]);
        EXPECT_EQ(testsupport::read_file(dir.path() / "frame.fli"), before[2]);
        EXPECT_FALSE(fs::exists(dir.path() / "new.PNG"));
    }
    // The checks above read f1.png itself; this one shows the link was not swapped for a plain
    // file.
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.fli"));
}

TEST(Mkfli, UnwritableOutputIsReported) {
    testsupport::TempDir dir;
    auto frame = save(dir.path() / "f.png", picture(0));
    // The folder none was not made, so the output cannot be created although the frame is good.
    auto result = testrun::run(mkfli() + " " + testrun::quote(dir.path() / "none" / "a.fli") + " " +
                               testrun::quote(frame) + " 2>&1");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("quarvel-mkfli: cannot write"), std::string::npos) << result.output;
}

}  // namespace
