// Files of our encoder, played by the player and by ffmpeg's flic decoder:
// both show exactly the frames that went in.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "flicheck/flicheck.h"
#include "fli_builder.h"
#include "flienc/fli_encoder.h"
#include "host/record/png_io.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "support/test_machine.h"
#include "tools/run_command.h"

namespace {

namespace fs = std::filesystem;

bool have_ffmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

std::vector<flienc::Frame> moving_scene(int count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<flienc::Frame> frames;
    flienc::Frame f;
    for (int i = 0; i < 256; ++i) {
        f.palette[size_t(3 * i)] = uint8_t(i / 4);
        f.palette[size_t(3 * i + 1)] = uint8_t((i * 7) % 64);
        f.palette[size_t(3 * i + 2)] = uint8_t(63 - i / 4);
    }
    for (int n = 0; n < count; ++n) {
        // A block moves, noise flickers in a corner, the palette turns every
        // fourth frame, and every fifth frame repeats the one before.
        if (n % 5 != 4) {
            int bx = (n * 13) % 280, by = (n * 7) % 170;
            for (int y = 0; y < 200; ++y) {
                for (int x = 0; x < 320; ++x) {
                    uint8_t& p = f.pixels[size_t(y * 320 + x)];
                    if (x >= bx && x < bx + 40 && y >= by && y < by + 30) p = uint8_t(200 + n % 50);
                    else if (x < 32 && y < 20) p = uint8_t(rng());
                    else p = uint8_t((x + y + n) / 3);
                }
            }
            if (n % 4 == 3) std::rotate(f.palette.begin(), f.palette.begin() + 3, f.palette.end());
        }
        frames.push_back(f);
    }
    return frames;
}

// The palette mode 13h starts with: the screen before the first frame is
// black in it.
flienc::Palette blank_screen_palette() {
    testsupport::RecordingFrontend fe;
    pc::Machine machine(pc::MachineConfig{}, &fe);
    pc::Regs r;
    r.ax = 0x0013;
    pc::int86(0x10, r);
    flienc::Palette p;
    std::copy(machine.screen().dac, machine.screen().dac + 768, p.begin());
    return p;
}

std::vector<flienc::Frame> black_in_blank_palette(int count) {
    std::vector<flienc::Frame> frames(static_cast<size_t>(count));
    for (auto& f : frames) f.palette = blank_screen_palette();
    return frames;
}

}  // namespace

TEST(PlayerAndFfmpeg, OurEncodersFilesShowTheSamePicturesInBoth) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not on PATH";
    testsupport::TempDir dir;
    struct Case {
        const char* name;
        std::vector<flienc::Frame> frames;
        uint16_t speed;
    } cases[] = {
        {"moving", moving_scene(24, 5), 3},
        {"one frame", moving_scene(1, 6), 0},
        {"all black", std::vector<flienc::Frame>(3), 1},
        // The first frame looks like the screen before it: it is still a picture.
        {"one frame like the blank screen", black_in_blank_palette(1), 1},
        {"like the blank screen, then another",
         [] {
             auto frames = black_in_blank_palette(2);
             frames[1].pixels[100] = 9;
             return frames;
         }(),
         2},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = dir.write(std::string(c.name) + ".fli", flienc::encode_fli(c.frames, c.speed));
        auto result = flicheck::compare(path);
        EXPECT_TRUE(result.same) << result.detail;

        // And the player shows the very frames that went in.
        std::string err;
        auto shown = flicheck::player_pictures(path, &err);
        std::vector<flicheck::Picture> want;
        for (auto& f : c.frames) {
            flicheck::Picture p;
            p.pixels = f.pixels;
            for (int i = 0; i < 768; ++i) p.rgb[size_t(i)] = host::dac_to_8bit(f.palette[size_t(i)]);
            if (want.empty() || !(want.back() == p)) want.push_back(p);
        }
        ASSERT_EQ(shown.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(shown[i] == want[i]) << "picture " << i;
    }
}

// A file without a palette chunk: the player shows VGA's start-up colours,
// ffmpeg black. The pictures are the same where no pixel shows a colour the
// two keep apart, and differ where one does.
TEST(PlayerAndFfmpeg, OnlyTheColoursAPictureShowsAreCompared) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not on PATH";
    testsupport::TempDir dir;
    flitest::Bytes one_pixel;
    flitest::put16(one_pixel, 0);                      // no lines skipped
    flitest::put16(one_pixel, 1);                      // one line
    one_pixel.insert(one_pixel.end(), {1, 10, 1, 1});  // skip 10, copy one pixel of colour 1
    struct Case {
        const char* what;
        flitest::Bytes first_frame;
        bool same;
        const char* detail;
    } cases[] = {
        {"black, no palette", flitest::frame({flitest::chunk(13, {})}), true, ""},
        {"colour 1, no palette", flitest::frame({flitest::chunk(13, {}), flitest::chunk(12, one_pixel)}), false,
         "picture 0: palette entry 1 differs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto path = dir.write(std::string(c.what) + ".fli", flitest::file(1, {c.first_frame}, 1));
        auto r = flicheck::compare(path);
        EXPECT_EQ(r.same, c.same) << r.detail;
        EXPECT_NE(r.detail.find(c.detail), std::string::npos) << r.detail;
    }
}

namespace {

// 5.4 KB that claim 65535 frames at the slowest speed: a palette, then 150
// one-pixel line deltas in turn of colours 1 and 2, so every frame is a new
// picture.
std::vector<uint8_t> hostile_fli(uint16_t header_frames) {
    std::vector<flitest::Bytes> frames;
    for (int i = 0; i < 150; ++i) {
        flitest::Bytes lc;
        flitest::put16(lc, 0);                               // no lines skipped
        flitest::put16(lc, 1);                               // one line
        lc.insert(lc.end(), {1, 0, 1, uint8_t(1 + i % 2)});  // one packet: skip 0, copy 1 pixel
        if (i == 0) frames.push_back(flitest::frame({flitest::palette64(0, 0, 20, 30, 40), flitest::chunk(12, lc)}));
        else frames.push_back(flitest::frame({flitest::chunk(12, lc)}));
    }
    return flitest::file(header_frames, frames, 0xFFFF);
}

uint32_t le32(const std::vector<uint8_t>& d, size_t at) {
    return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24;
}

// The encoder's 64-level palette chunks (type 11) rewritten as 256-level ones
// (type 4) with every value v as 4v + k, k = 0..3 by entry: the player's DAC
// holds v again, ffmpeg shows 4v + k.
std::vector<uint8_t> with_256_level_palettes(std::vector<uint8_t> fli) {
    size_t frame = 128;
    while (frame + 16 <= fli.size()) {
        const uint32_t frame_size = le32(fli, frame);
        const int chunks = fli[frame + 6] | fli[frame + 7] << 8;
        size_t chunk = frame + 16;
        for (int c = 0; c < chunks && chunk + 6 <= fli.size(); ++c) {
            const uint32_t size = le32(fli, chunk);
            if ((fli[chunk + 4] | fli[chunk + 5] << 8) == 11) {
                fli[chunk + 4] = 4;
                const int packets = fli[chunk + 6] | fli[chunk + 7] << 8;
                size_t at = chunk + 8;
                for (int p = 0; p < packets; ++p) {
                    int count = fli[at + 1] == 0 ? 256 : fli[at + 1];
                    at += 2;
                    for (int e = 0; e < count * 3; ++e, ++at) fli[at] = uint8_t(fli[at] * 4 + (e / 3) % 4);
                }
            }
            chunk += size;
        }
        frame += frame_size;
    }
    return fli;
}

}  // namespace

// A hostile header costs no more than its pictures: every one is compared,
// and the check ends within its time, saying which side it waited for.
TEST(PlayerAndFfmpeg, CheckOfAHostileFileIsBoundedAndNamesWhatStoppedIt) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not on PATH";
    testsupport::TempDir dir;
    auto path = dir.write("hostile.fli", hostile_fli(0xFFFF));
    ASSERT_LT(fs::file_size(path), 6000u);
    auto all = flicheck::compare(path);
    EXPECT_EQ(all.verdict, flicheck::Verdict::Same) << all.detail;
    EXPECT_EQ(all.player_count, 150u) << all.detail;
    EXPECT_EQ(all.ffmpeg_count, 150u) << all.detail;

    // No time at all: the player's first look at the clock ends it, and
    // ffmpeg's side, decoding beside it, may have seen the time first.
    auto none = flicheck::compare(path, {0});
    EXPECT_EQ(none.verdict, flicheck::Verdict::Stopped) << none.detail;
    EXPECT_EQ(none.detail.rfind("stopped: the player: still playing after 0 s (the limit)", 0), 0u) << none.detail;
    EXPECT_STREQ(flicheck::verdict_text(none.verdict), "STOPPED");
    EXPECT_FALSE(none.same);

    // ffmpeg's side keeps to the time on its own too.
    std::string error, stopped;
    auto theirs = flicheck::ffmpeg_pictures(path, &error, {0}, &stopped);
    EXPECT_TRUE(theirs.empty());
    EXPECT_EQ(stopped, "ffmpeg: still decoding after 0 s (the limit)") << error;
}

TEST(PlayerAndFfmpeg, CheckerComparesPalettesAtDacPrecisionAndNamesFilesItCannotCheck) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not on PATH";
    testsupport::TempDir dir;
    auto fli = flienc::encode_fli(moving_scene(8, 3), 2);
    auto path256 = dir.write("levels256.fli", with_256_level_palettes(fli));
    ASSERT_NE(testsupport::read_file(path256), std::string(fli.begin(), fli.end())) << "no palette chunk rewritten";
    auto same = flicheck::compare(path256);
    EXPECT_EQ(same.verdict, flicheck::Verdict::Same) << same.detail;
    EXPECT_TRUE(same.same);

    // The case is one: exact 8-bit colours differ, ffmpeg keeping 4v + k.
    std::string err;
    auto ours = flicheck::player_pictures(path256, &err);
    auto theirs = flicheck::ffmpeg_pictures(path256, &err);
    ASSERT_FALSE(ours.empty());
    ASSERT_FALSE(theirs.empty());
    EXPECT_NE(ours[0].rgb, theirs[0].rgb);
    EXPECT_EQ(ours[0].pixels, theirs[0].pixels);

    struct Case {
        const char* what;
        std::filesystem::path path;
        flicheck::Verdict verdict;
    } cases[] = {
        {"missing file", dir.path() / "none.fli", flicheck::Verdict::NotFound},
        {"a folder", dir.path(), flicheck::Verdict::NotFound},
        {"a text file", dir.write("notes.fli", std::string(300, 'x')), flicheck::Verdict::NotFli},
        {"a short file", dir.write("short.fli", std::string(20, '\0')), flicheck::Verdict::NotFli},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = flicheck::compare(c.path);
        EXPECT_EQ(r.verdict, c.verdict) << r.detail;
        EXPECT_FALSE(r.same);
    }
    EXPECT_STREQ(flicheck::verdict_text(flicheck::Verdict::NotFound), "not found");

    // The check needs no room for temporary files: with none to be had it
    // checks the file as ever.
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string before = tmpdir ? tmpdir : "";
    setenv("TMPDIR", "/proc", 1);
    auto nowhere = flicheck::compare(path256);
    if (tmpdir) setenv("TMPDIR", before.c_str(), 1);
    else unsetenv("TMPDIR");
    EXPECT_EQ(nowhere.verdict, flicheck::Verdict::Same) << nowhere.detail;
    EXPECT_EQ(nowhere.detail, same.detail);
}

// A file of one frame padded out to 1.5 GB (a hole that takes no room),
// after the frame or inside its record: the check reads what the player
// reads, and of ffmpeg's reads no frame record beyond 16 MB.
TEST(PlayerAndFfmpeg, AHugeFileCostsWhatItsFramesCost) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not on PATH";
    testsupport::TempDir dir;
    const auto fli = flienc::encode_fli(moving_scene(1, 4), 2);
    const uintmax_t huge = uintmax_t(1536) << 20;
    struct Case {
        const char* what;
        bool inside;
        flicheck::Verdict verdict;
        const char* detail;
    } cases[] = {
        {"padding after the frames", false, flicheck::Verdict::Same, "1 pictures identical"},
        {"padding inside the frame", true, flicheck::Verdict::Stopped,
         "stopped: ffmpeg: a frame of 1535 MB, more than the 16 MB the check reads of one (the limit)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = fli;
        if (c.inside) {
            const uint32_t frame = uint32_t(huge) - 256;  // the first frame's record, to near the end of the file
            for (int i = 0; i < 4; ++i) bytes[128 + size_t(i)] = uint8_t(frame >> (8 * i));
        }
        auto path = dir.write("padded.fli", bytes);
        fs::resize_file(path, huge);
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        auto r = flicheck::compare(path);
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        EXPECT_EQ(r.verdict, c.verdict) << r.detail;
        EXPECT_EQ(r.detail, c.detail);
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 200 * 1024) << "KB more at the peak";
    }
}

namespace {

// quarvel-flicheck as a user runs it, with `tmp` as its folder for temporary files.
pid_t start_check(const fs::path& fli, const fs::path& tmp) {
    const std::string tmpdir = "TMPDIR=" + tmp.string();
    char* env[] = {const_cast<char*>(tmpdir.c_str()), nullptr};
    std::string exe = QUARVEL_FLICHECK, file = fli.string();
    char* argv[] = {exe.data(), file.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &fa, nullptr, argv, env);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Whether the check `pid` plays `file`: its decoder thread runs and it
// holds the file open (after the header's read, which closes it again).
bool plays(pid_t pid, const fs::path& file) {
    std::error_code ec;
    const fs::path proc = "/proc/" + std::to_string(pid);
    size_t threads = 0;
    for (auto it = fs::directory_iterator(proc / "task", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        ++threads;
    if (threads < 2) return false;
    const fs::path want = fs::canonical(file, ec);
    for (const auto& e : fs::directory_iterator(proc / "fd", ec))
        if (fs::read_symlink(e.path(), ec) == want) return true;
    return false;
}

}  // namespace

// The check writes nothing for temporary files, neither while it plays nor
// when a signal ends it, and it ends by that signal.
TEST(PlayerAndFfmpeg, TheCheckLeavesNothingInTheTemporaryFolder) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not on PATH";
    testsupport::TempDir dir;
    // 65535 one-pixel frames that both sides show alike (the first sets
    // every colour): seconds of playing.
    std::vector<flitest::Bytes> frames;
    for (int i = 0; i < 65535; ++i) {
        flitest::Bytes lc;
        flitest::put16(lc, 0);
        flitest::put16(lc, 1);
        lc.insert(lc.end(), {1, 0, 1, uint8_t(1 + i % 2)});
        std::vector<flitest::Bytes> chunks{flitest::chunk(12, lc)};
        if (i == 0) {
            flitest::Bytes pal;
            flitest::put16(pal, 1);
            pal.insert(pal.end(), {0, 0});  // from colour 0, all 256
            for (int c = 0; c < 768; ++c) pal.push_back(uint8_t(c % 64));
            chunks.insert(chunks.begin(), flitest::chunk(11, pal));
        }
        frames.push_back(flitest::frame(chunks));
    }
    const auto path = dir.write("long.fli", flitest::file(0xFFFF, frames, 1));
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        const fs::path tmp = dir.path() / ("tmp" + std::to_string(sig));
        fs::create_directory(tmp);
        const pid_t pid = start_check(path, tmp);
        ASSERT_GT(pid, 0);
        for (int i = 0; i < 2000 && !plays(pid, path); ++i) usleep(5000);
        ASSERT_TRUE(plays(pid, path)) << "not seen playing the file";
        usleep(100000);  // well into playing
        EXPECT_TRUE(fs::is_empty(tmp)) << "written to " << tmp << " while playing";
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_TRUE(fs::is_empty(tmp)) << "left behind in " << tmp;
    }
}

// FFmpeg's libraries are loaded by a check that needs them, never for the
// help or the version; the dynamic loader says which it loaded.
TEST(PlayerAndFfmpeg, OnlyACheckLoadsFfmpeg) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not on PATH";
    testsupport::TempDir dir;
    std::vector<flitest::Bytes> frames;
    for (int i = 0; i < 3; ++i) {
        flitest::Bytes lc;
        flitest::put16(lc, 0);
        flitest::put16(lc, 1);
        lc.insert(lc.end(), {1, 0, 1, uint8_t(1 + i)});
        frames.push_back(flitest::frame({flitest::chunk(12, lc)}));
    }
    const std::string fli = dir.write("three.fli", flitest::file(3, frames, 1)).string();
    struct Case {
        std::string args;
        bool loads;
    };
    for (const Case& c : {Case{"--version", false}, Case{"--help", false}, Case{testrun::quote(fli), true}}) {
        SCOPED_TRACE(c.args);
        testrun::Result r = testrun::run("LD_DEBUG=libs " + testrun::quote(QUARVEL_FLICHECK) + " " + c.args + " 2>&1");
        if (c.loads) EXPECT_LE(r.status, 1) << "the file was checked";
        else EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output.find("libavcodec") != std::string::npos, c.loads);
        EXPECT_EQ(r.output.find("libavformat") != std::string::npos, c.loads);
    }
}
