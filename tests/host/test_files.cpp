/*
 * Checks what the host reads and writes on disk, on files the tests build themselves in a TempDir.
 * The output half writes through WavWriter and OutputFile, then reads the result back as raw
 * bytes, so a header is judged by its offsets and not by the writer's own account. The input half
 * writes cue sheets with matching track files, passes them to load_cue and compares track starts
 * and the lead-out in sectors, 75 to a second. Refusals are pinned by the text of host::Error as
 * well as by the exception. A last test parses --drive options against folders it has just made.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <thread>

#include "host/disc/cue.h"
#include "host/record/output_file.h"
#include "host/base/error.h"
#include "host/run/options.h"
#include "host/record/wav.h"
#include "support/test_machine.h"

// libcue loses a track record when a sheet fails to parse; the leak checker
// of sanitizer builds is told that this is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcue.so\n"; }

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Each char goes through uint8_t first: where char is signed, a byte such as 0xAC would otherwise
// widen to 0xFFFFFFAC and spoil the upper bits. The bytes 44 AC 00 00 give 0xAC44, which is 44100.
// The caller must make sure that four bytes exist at `at`.
uint32_t le32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}
// The result is unsigned; callers that read samples cast it to int16_t, which turns 0x8000 back
// into -32768.
uint16_t le16(const std::string& s, size_t at) { return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8); }

// Two writes of different length show that frames add up across calls: 3 + 2 = 5 frames of 4 bytes
// make the 20 data bytes behind the 44 byte header.
TEST(Wav, HeaderDescribesStereo16BitPcmAndCountsTheData) {
    TempDir dir;
    fs::path file = dir.path() / "out.wav";
    {
        host::WavWriter wav(file, 22050);
        const int16_t a[] = {1, -1, 0x1234, -32768, 32767, 0};
        const int16_t b[] = {-2, 2, 7, 8};
        // The count is in frames, not samples: 3 frames take all six values of `a`, left and right
        // in turn.
        wav.write(a, 3);
        wav.write(b, 2);
        EXPECT_EQ(wav.frames(), 5u);
        wav.close();
    }
    std::string s = testsupport::read_file(file);
    ASSERT_EQ(s.size(), 44u + 20u);
    EXPECT_EQ(s.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own 8 bytes of tag and size, so it is 64 - 8 = 56 here.
    EXPECT_EQ(le32(s, 4), 36u + 20u);
    EXPECT_EQ(s.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(s, 16), 16u);
    EXPECT_EQ(le16(s, 20), 1);       // PCM
    EXPECT_EQ(le16(s, 22), 2);       // stereo
    EXPECT_EQ(le32(s, 24), 22050u);  // frames per second
    EXPECT_EQ(le32(s, 28), 88200u);  // bytes per second
    EXPECT_EQ(le16(s, 32), 4);       // bytes per frame
    EXPECT_EQ(le16(s, 34), 16);      // bits per sample
    EXPECT_EQ(s.substr(36, 4), "data");
    EXPECT_EQ(le32(s, 40), 20u);
    const int16_t expected[] = {1, -1, 0x1234, -32768, 32767, 0, -2, 2, 7, 8};
    // The second write must follow the first without a gap, so both arrays are compared as one run
    // of samples; the extremes -32768 and 32767 show that nothing is clipped or swapped.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(int16_t(le16(s, 44 + 2 * size_t(i))), expected[i]) << "sample " << i;
}

// The WAV file is an OutputFile: it takes its name when closed, so a run
// that is refused or cut off leaves the file of an earlier run as it was.
TEST(Wav, TakesItsNameOnlyWhenClosedAndBadTargetsAreRefusedBeforeAnythingIsMade) {
    TempDir dir;
    fs::path keep = dir.write("keep.wav", "an earlier recording");
    {
        host::WavWriter wav(keep, 44100);
        const int16_t a[] = {1, 2, 3, 4};
        wav.write(a, 2);
    }  // not closed: dropped
    EXPECT_EQ(testsupport::read_file(keep), "an earlier recording");
    {
        // Closing without a single write still replaces the earlier recording, this time with a
        // bare header.
        host::WavWriter wav(keep, 44100);
        wav.close();
    }
    std::string s = testsupport::read_file(keep);
    ASSERT_EQ(s.size(), 44u) << "an empty recording is still a valid file";
    EXPECT_EQ(le32(s, 4), 36u);
    EXPECT_EQ(le32(s, 40), 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1) << "no temporary file";

    // Made after the entry count above, which expects keep.wav to be the one entry in the folder.
    fs::create_directories(dir.path() / "folder.wav");
    struct Case {
        fs::path target;
        const char* cause;
    } cases[] = {
        {dir.path() / "no" / "such" / "dir.wav", "No such file or directory"},
        {dir.path() / "folder.wav", "Is a directory"},
        {dir.path() / "keep.wav" / "x.wav", "Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // The first pass asks the static check, the second constructs a writer: both have to
        // refuse the target with the same words, so a caller may check early and get the message
        // that opening would give.
        for (int opening = 0; opening < 2; ++opening) {
            try {
                if (opening) host::WavWriter(c.target, 44100);
                else host::WavWriter::check(c.target);
                ADD_FAILURE() << "accepted";
            } catch (const host::Error& e) {
                EXPECT_EQ(std::string(e.what()), "cannot write " + c.target.string() + ": " + c.cause);
            }
        }
    }
    // A writer that put a temporary file inside the target folder before noticing that it is one
    // would show up here.
    EXPECT_TRUE(fs::is_empty(dir.path() / "folder.wav"));
}

// A pipe cannot be gone back over to fix the header: its sizes say "up to
// the end of the stream" from the start, and closing is no failure.
TEST(Wav, OnAPipeTheHeaderSaysUpToTheEndOfTheStream) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string got;
    // The reader has to run alongside the writer: the stream is 44 + 120000 bytes, more than a
    // pipe usually buffers, so a write with nobody reading would block.
    std::thread reader([&] {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, size_t(n));
    });
    {
        // Names the pipe's write end by a path, as a user could. The test still owns fds[1] and
        // closes it itself after the writer is gone.
        host::WavWriter wav("/dev/fd/" + std::to_string(fds[1]), 22050);
        std::vector<int16_t> frames(2 * 30000);
        // The products outgrow 16 bits and wrap, which gives a pattern that exposes lost or
        // shifted bytes. Sample 12345 is 86415 - 65536 = 20879, checked below.
        for (size_t i = 0; i < frames.size(); ++i) frames[i] = int16_t(i * 7);
        wav.write(frames.data(), 30000);
        EXPECT_NO_THROW(wav.close());
    }
    ::close(fds[1]);
    // Joined after the write end is closed, since read returns 0 only when no writer is left;
    // `got` may be looked at only after the join.
    reader.join();
    ::close(fds[0]);
    ASSERT_EQ(got.size(), 44u + 30000u * 4);
    EXPECT_EQ(got.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(got, 4), 0xFFFFFFFFu);
    EXPECT_EQ(got.substr(36, 4), "data");
    EXPECT_EQ(le32(got, 40), 0xFFFFFFFFu);
    EXPECT_EQ(le32(got, 24), 22050u);
    EXPECT_EQ(int16_t(le16(got, 44 + 2 * 12345)), int16_t(12345 * 7));
}

// Where an output's bytes go, for each kind of target: a link is followed
// (the file it names is written, the link stays), a FIFO is written into,
// and what cannot take a file is refused before anything is made.
TEST(OutputFile, EachKindOfTargetGetsTheBytesWhereTheyBelong) {
    // One row per kind of target. `prepare` builds it in an empty folder and returns the path to
    // write to; `check` looks at the folder afterwards and may be left out, as the empty
    // std::function is tested before it is called.
    struct Case {
        const char* what;
        std::function<fs::path(const fs::path& dir)> prepare;  // the target
        const char* refusal;                                   // nullptr: written
        std::function<void(const fs::path& dir)> check = {};
    } cases[] = {
        {"a new file", [](const fs::path& d) { return d / "new.bin"; }, nullptr,
         [](const fs::path& d) { EXPECT_EQ(testsupport::read_file(d / "new.bin"), "payload"); }},
        {"a link to a file",
         [](const fs::path& d) {
             std::ofstream(d / "file.bin") << "old";
             // The link's text is relative, so it is resolved from the folder the link lies in and
             // not from the working directory of the test.
             fs::create_symlink("file.bin", d / "link.bin");
             return d / "link.bin";
         },
         nullptr,
         [](const fs::path& d) {
             EXPECT_TRUE(fs::is_symlink(d / "link.bin"));
             EXPECT_EQ(testsupport::read_file(d / "file.bin"), "payload");
         }},
        {"a chain of links to a file not there yet",
         [](const fs::path& d) {
             fs::create_directories(d / "sub");
             // The chain mixes both kinds of link: `first` holds a full path to `second`, whose
             // relative text leads on to sub/made.bin. Only the folder `sub` exists beforehand, so
             // the file has to be created at the far end.
             fs::create_symlink("sub/made.bin", d / "second");
             fs::create_symlink(d / "second", d / "first");
             return d / "first";
         },
         nullptr,
         [](const fs::path& d) {
             EXPECT_TRUE(fs::is_symlink(d / "first"));
             EXPECT_TRUE(fs::is_symlink(d / "second"));
             EXPECT_EQ(testsupport::read_file(d / "sub" / "made.bin"), "payload");
         }},
        {"a FIFO, through a link",
         [](const fs::path& d) {
             ::mkfifo((d / "fifo").c_str(), 0644);
             fs::create_symlink("fifo", d / "to-fifo");
             return d / "to-fifo";
         },
         nullptr, [](const fs::path& d) { EXPECT_TRUE(fs::is_fifo(d / "fifo")); }},
        {"a folder",
         [](const fs::path& d) {
             fs::create_directories(d / "folder");
             return d / "folder";
         },
         "Is a directory"},
        {"a folder that does not exist", [](const fs::path& d) { return d / "missing" / "x.bin"; },
         "No such file or directory"},
        {"links in a circle",
         [](const fs::path& d) {
             fs::create_symlink("b", d / "a");
             fs::create_symlink("a", d / "b");
             return d / "a";
         },
         "Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path target = c.prepare(dir.path());
        std::set<std::string> before;
        // Taken after prepare has run, so any difference later on is the output's doing.
        for (const auto& e : fs::directory_iterator(dir.path())) before.insert(e.path().filename().string());
        // A FIFO's reader: it gets the bytes as they are written.
        std::string piped;
        std::thread reader;
        // Started before the output is opened, because opening a FIFO for writing normally waits
        // for a reader. In the other cases the thread stays empty and is not joined.
        if (fs::is_fifo(dir.path() / "fifo"))
            reader = std::thread([&] { piped = testsupport::read_file(dir.path() / "fifo"); });
        std::string error;
        host::OutputFile out(target);
        const bool checked = out.check(&error);
        if (c.refusal) {
            EXPECT_FALSE(checked);
            EXPECT_EQ(error, "cannot write " + target.string() + ": " + c.refusal);
            // Opening has to refuse by itself too, even for a caller that passes over the result
            // of check.
            EXPECT_FALSE(out.open(&error));
        } else {
            EXPECT_TRUE(checked) << error;
            ASSERT_TRUE(out.open(&error)) << error;
            std::fputs("payload", out.stream());
            EXPECT_TRUE(out.commit(&error)) << error;
        }
        if (reader.joinable()) {
            // The reader's file ends when the output lets go of the FIFO, so the join comes after
            // the commit; it also makes `piped` ready to be read.
            reader.join();
            EXPECT_EQ(piped, "payload");
        }
        std::set<std::string> after;
        for (const auto& e : fs::directory_iterator(dir.path())) after.insert(e.path().filename().string());
        // A plain new file is left out, as its name is meant to appear. For links the names at the
        // top must stay the same: made.bin arises in `sub`, which this listing does not descend
        // into.
        if (c.refusal || fs::is_symlink(target)) {
            EXPECT_EQ(after, before) << "nothing added, nothing replaced";
        }
        if (c.check) c.check(dir.path());
    }
}

// Builds a stereo 16 bit WAVE file of silence with chunks before and after the data, so a reader
// must walk the chunks and take the data chunk's own size. Pass an even `data_bytes`: no padding
// is added behind the data.
std::string wave_file(uint32_t data_bytes) {
    auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    // The explicit length 4 is needed because these literals contain zero bytes, at which a plain
    // C string would end.
    std::string fmt = "fmt " + u32(16) + std::string("\x01\x00\x02\x00", 4) + u32(44100) + u32(176400) +
                      std::string("\x04\x00\x10\x00", 4);
    // The size field says 5 and does not count the padding byte, so the chunk takes 8 + 5 + 1 = 14
    // bytes. A reader that forgets the padding misses the data chunk by one byte.
    std::string list = "LIST" + u32(5) + "abcde" + std::string(1, '\0');  // odd chunk, padded
    std::string data = "data" + u32(data_bytes) + std::string(data_bytes, '\0');
    std::string body = "WAVE" + fmt + list + data + "junk" + u32(4) + "tail";
    return "RIFF" + u32(uint32_t(body.size())) + body;
}

// A file of `bytes` zero bytes that takes no room on disk.
void sparse_file(const fs::path& p, uintmax_t bytes) {
    // resize_file needs an existing file, so an empty one is made first; the part it grows by
    // reads as zeros.
    std::ofstream(p, std::ios::binary).close();
    fs::resize_file(p, bytes);
}

// Starts are absolute sectors, with 150 (two seconds) ahead of the image's first. Track 2 starts
// at its INDEX 01, not at INDEX 00: 150 + 12 * 75 = 1050. The lead-out comes from the size of the
// image: 90 seconds are 6750 sectors, so 6900.
TEST(Cue, OneImageWithDataAndAudioTracks) {
    TempDir dir;
    sparse_file(dir.path() / "game.bin", 2352 * 75 * 90);  // 90 seconds
    fs::path cue = dir.write("game.cue",
                             "FILE \"game.bin\" BINARY\n"
                             "  TRACK 01 MODE1/2352\n"
                             "    INDEX 01 00:00:00\n"
                             "  TRACK 02 AUDIO\n"
                             "    INDEX 00 00:10:00\n"
                             "    INDEX 01 00:12:00\n"
                             "  TRACK 03 AUDIO\n"
                             "    INDEX 01 01:00:00\n");
    pc::CdDisc disc = host::load_cue(cue);
    ASSERT_EQ(disc.tracks.size(), 3u);
    struct Expect {
        uint8_t number;
        uint32_t start;
        bool data;
    } expected[] = {{1, 150, true}, {2, 150 + 12 * 75, false}, {3, 150 + 60 * 75, false}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(disc.tracks[i].number, expected[i].number);
        EXPECT_EQ(disc.tracks[i].start, expected[i].start) << "track " << i + 1;
        EXPECT_EQ(disc.tracks[i].data, expected[i].data);
    }
    EXPECT_EQ(disc.leadout, 150u + 90 * 75);
}

// Traced through: data.iso has 300 sectors, so track 2 starts at 150 + 300 = 450. Its 150 sectors
// end at 600, and the PREGAP of two seconds, which is in no file, moves track 3 to 750. The 41
// sectors of that track put the lead-out at 791.
TEST(Cue, TracksInSeparateFilesFollowEachOtherWithInsertedGaps) {
    TempDir dir;
    sparse_file(dir.path() / "data.iso", 2048 * 300);
    // Exactly 150 sectors of data: counting the 70 bytes of other chunks and headers as sound
    // would round the track up to 151.
    dir.write("track2.wav", wave_file(2352 * 150));
    // The sheet spells this name in small letters, so the track file must be found whatever its
    // letter case.
    dir.write("TRACK3.WAV", wave_file(2352 * 40 + 100));  // a partial last sector still counts
    fs::path cue = dir.write("disc.cue",
                             "FILE \"data.iso\" BINARY\n"
                             "TRACK 01 MODE1/2048\n"
                             "INDEX 01 00:00:00\n"
                             "FILE \"track2.wav\" WAVE\n"
                             "TRACK 02 AUDIO\n"
                             "INDEX 01 00:00:00\n"
                             "FILE \"track3.wav\" WAVE\n"
                             "TRACK 03 AUDIO\n"
                             "PREGAP 00:02:00\n"
                             "INDEX 01 00:00:00\n");
    pc::CdDisc disc = host::load_cue(cue);
    ASSERT_EQ(disc.tracks.size(), 3u);
    EXPECT_EQ(disc.tracks[0].start, 150u);
    EXPECT_TRUE(disc.tracks[0].data);
    EXPECT_EQ(disc.tracks[1].start, 450u);
    EXPECT_FALSE(disc.tracks[1].data);
    EXPECT_EQ(disc.tracks[2].start, 450u + 150 + 150);
    EXPECT_EQ(disc.leadout, 750u + 41);
}

TEST(Cue, UnusableSheetsAreErrors) {
    TempDir dir;
    // Ten sectors long: an INDEX at one second, sector 75, lies beyond its end, while 00:00:05 and
    // 00:00:02 lie inside and fail by their order alone.
    dir.write("ok.bin", std::string(2352 * 10, '\0'));
    struct Case {
        const char* sheet;
        const char* message;
    } cases[] = {
        {"FILE \"gone.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", "cannot read"},
        {"FILE \"ok.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:01:00\n",
         "the last track ends before it starts"},
        {"FILE \"ok.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:05\nTRACK 02 AUDIO\nINDEX 01 00:00:02\n",
         "track 2 starts out of order"},
        {"FILE \"ok.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 00 00:00:00\n", "track 1 has no INDEX 01"},
        {"this is not a cue sheet\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheet);
        fs::path cue = dir.write("bad.cue", c.sheet);
        try {
            host::load_cue(cue);
            ADD_FAILURE() << "accepted";
        } catch (const host::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            // Whatever the cause, the message has to name the sheet.
            EXPECT_NE(std::string(e.what()).find("bad.cue"), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(host::load_cue(dir.path() / "missing.cue"), host::Error);
}

// A track file that says it is a WAVE file is one up to its data chunk:
// chunks that run past the file's end, or no data chunk, make it none.
TEST(Cue, WaveTrackFilesWhoseChunksLieAreNoTrackFiles) {
    auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    // The sizes aim at 32 bit sums. 0xFFFFFFF8 plus the 8 byte chunk header is 2^32, which wraps
    // to 0 and would leave a reader at the same chunk for good; 0xFFFFFFFF plus padding and header
    // wraps to a step of 8. The third row claims 100 bytes where 4 are left.
    struct Case {
        const char* what;
        std::string file;
    } cases[] = {
        {"a chunk of 4 GB - 8 bytes (its step was 0 in 32 bits)",
         "RIFF" + u32(36) + "WAVEjunk" + u32(0xFFFFFFF8) + u32(0)},
        {"a chunk of 4 GB - 1 bytes, odd", "RIFF" + u32(36) + "WAVEjunk" + u32(0xFFFFFFFF) + u32(0)},
        {"a chunk past the end", "RIFF" + u32(36) + "WAVEjunk" + u32(100) + u32(0)},
        {"no data chunk", "RIFF" + u32(28) + "WAVEfmt " + u32(16) + std::string(16, '\x01')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("t.wav", c.file);
        fs::path cue = dir.write("t.cue", "FILE \"t.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
        try {
            // The third argument takes the place of the sheet's path at the head of the message,
            // so the user sees the option as typed; the whole text is compared.
            host::load_cue(cue, nullptr, "--cd t.cue");
            ADD_FAILURE() << "accepted";
        } catch (const host::Error& e) {
            EXPECT_STREQ(e.what(), "--cd t.cue: t.wav: not a valid track file");
        }
    }
}

TEST(ReadOnlyDrives, DriveOptionWithRoWriteProtectsThatDrive) {
    TempDir dir;
    fs::create_directories(dir.path() / "medium");
    fs::create_directories(dir.path() / "c");
    host::Environment env;
    // The folders in the options below are relative and count from this directory.
    env.cwd = dir.path();
    env.home = dir.path().string();
    auto parse = [&](std::vector<std::string> args) { return host::parse_command_line(args, "X.EXE", env); };
    // Covers both spellings, the value as the next argument and behind an equals sign. The ",ro"
    // must be cut from the folder's name, and C, given without it, must stay writable.
    host::Settings s = parse({"--drive", "D=medium,ro", "--drive=C=c"});
    EXPECT_EQ(s.machine.drives.at('D').folder, dir.path() / "medium");
    EXPECT_EQ(testsupport::read_only_letters(s.machine), (std::set<char>{'D'}));
    // Small and capital letters name the same drive, so the second mapping replaces the first
    // together with its write protection.
    s = parse({"--drive", "d=medium,ro", "--drive", "D=medium"});
    EXPECT_TRUE(testsupport::read_only_letters(s.machine).empty()) << "the last mapping of a letter counts";
    // With ",ro" cut off no folder remains here, and the next line names one that was not made;
    // the suffix excuses neither.
    EXPECT_THROW(parse({"--drive", "D=,ro"}), host::Error);
    EXPECT_THROW(parse({"--drive", "D=missing,ro"}), host::Error);
}

}  // namespace
