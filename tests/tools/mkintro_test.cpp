/*
 * Checks the intro animations in INTRO_DIR and the program at MKINTRO_PATH that makes such files.
 * The files are first looked up by name, then decoded with the strict reader and tested for speed,
 * length, movement and a clean loop. A fresh run into a temporary directory must give the same
 * bytes, and a wrong number of arguments must be refused.
 */
#include "fli_reference.h"
#include "run_command.h"
#include "support/test_machine.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

namespace fs = std::filesystem;

// The player's built-in sequence, in its order.
const char* const kIntroFiles[] = {"akt1.fli", "vorn.fli", "akt2.fli",  "kelm.fli", "akt3.fli", "wu.fli",
                                   "tq2.fli",  "dorn.fli", "nimbo.fli", "akt4.fli", "akt5.fli"};

TEST(Mkintro, BuildWroteTheElevenFilesAndNoLeftovers) {
    for (const char* name : kIntroFiles) EXPECT_TRUE(fs::is_regular_file(fs::path(INTRO_DIR) / name)) << name;
    for (const auto& entry : fs::directory_iterator(INTRO_DIR))
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
}

TEST(Mkintro, EveryAnimationIsAFewSecondsAndLoopsBackToItsFirstFrame) {
    uintmax_t total = 0;
    for (const char* name : kIntroFiles) {
        SCOPED_TRACE(name);
        std::string file = testsupport::read_file(fs::path(INTRO_DIR) / name);
        total += file.size();
        fliref::Animation anim;
        ASSERT_NO_THROW(anim = fliref::decode(file));
        EXPECT_EQ(anim.speed, 5);
        // With 70 ticks a second and 5 ticks a frame, the limits mean 28 to 70 frames.
        double seconds = anim.frames * anim.speed / 70.0;
        EXPECT_GE(seconds, 2.0);
        EXPECT_LE(seconds, 5.0);
        // The last picture is the one the ring frame leaves, so a mismatch would show as a jump at
        // each loop.
        EXPECT_EQ(anim.pictures.back().pixels, anim.pictures.front().pixels);
        EXPECT_EQ(anim.pictures.back().palette, anim.pictures.front().palette);
        for (const auto& pic : anim.pictures) {
            auto& types = pic.chunk_types;
            // A palette change goes first, so it reaches the DAC with the pixels.
            for (size_t c = 1; c < types.size(); ++c) EXPECT_NE(types[c], 11);
        }
        // Something moves: not every frame is the same picture.
        EXPECT_TRUE(std::any_of(anim.pictures.begin(), anim.pictures.end(), [&](const auto& p) {
            return p.pixels != anim.pictures[0].pixels || p.palette != anim.pictures[0].palette;
        }));
    }
    // 4u << 20 is 4 MiB for all eleven files together.
    EXPECT_LT(total, 4u << 20);
}

TEST(Mkintro, SameFilesOnEveryRun) {
    testsupport::TempDir dir;
    // Not created here, so the tool has to make it.
    auto out = dir.path() / "out";
    auto result = testrun::run(testrun::quote(MKINTRO_PATH) + " " + testrun::quote(out) + " 2>&1");
    ASSERT_EQ(result.status, 0) << result.output;
    // EXPECT_TRUE on == keeps a mismatch from dumping two binary files into the log.
    for (const char* name : kIntroFiles)
        EXPECT_TRUE(testsupport::read_file(out / name) == testsupport::read_file(fs::path(INTRO_DIR) / name)) << name;
}

TEST(Mkintro, WithoutADirectoryItSaysSo) {
    auto result = testrun::run(testrun::quote(MKINTRO_PATH) + " 2>&1");
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.output.find("mkintro: one output directory is needed"), std::string::npos) << result.output;
    EXPECT_EQ(testrun::run(testrun::quote(MKINTRO_PATH) + " a b 2>&1").status, 2);
}

}  // namespace
