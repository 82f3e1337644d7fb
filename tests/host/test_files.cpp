#include <gtest/gtest.h>

#include "host/disc/cue.h"
#include "host/run/error.h"
#include "host/run/options.h"
#include "host/record/wav.h"
#include "support/test_machine.h"

// libcue loses a track record when a sheet fails to parse; the leak checker
// of sanitizer builds is told that this is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcue.so\n"; }

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

uint32_t le32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}
uint16_t le16(const std::string& s, size_t at) { return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8); }

TEST(Wav, HeaderDescribesStereo16BitPcmAndCountsTheData) {
    TempDir dir;
    fs::path file = dir.path() / "out.wav";
    {
        host::WavWriter wav(file, 22050);
        const int16_t a[] = {1, -1, 0x1234, -32768, 32767, 0};
        const int16_t b[] = {-2, 2, 7, 8};
        wav.write(a, 3);
        wav.write(b, 2);
        EXPECT_EQ(wav.frames(), 5u);
        wav.close();
    }
    std::string s = testsupport::read_file(file);
    ASSERT_EQ(s.size(), 44u + 20u);
    EXPECT_EQ(s.substr(0, 4), "RIFF");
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
    for (int i = 0; i < 10; ++i) EXPECT_EQ(int16_t(le16(s, 44 + 2 * size_t(i))), expected[i]) << "sample " << i;
}

TEST(Wav, EmptyRecordingIsStillAValidFileAndBadPathsThrow) {
    TempDir dir;
    fs::path file = dir.path() / "silent.wav";
    { host::WavWriter wav(file, 44100); }  // closed by the destructor
    std::string s = testsupport::read_file(file);
    ASSERT_EQ(s.size(), 44u);
    EXPECT_EQ(le32(s, 4), 36u);
    EXPECT_EQ(le32(s, 40), 0u);
    EXPECT_THROW(host::WavWriter(dir.path() / "no" / "such" / "dir.wav", 44100), host::Error);
}

std::string wave_file(uint32_t data_bytes) {
    auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    std::string fmt = "fmt " + u32(16) + std::string("\x01\x00\x02\x00", 4) + u32(44100) + u32(176400) +
                      std::string("\x04\x00\x10\x00", 4);
    std::string list = "LIST" + u32(5) + "abcde" + std::string(1, '\0');  // odd chunk, padded
    std::string data = "data" + u32(data_bytes) + std::string(data_bytes, '\0');
    std::string body = "WAVE" + fmt + list + data + "junk" + u32(4) + "tail";
    return "RIFF" + u32(uint32_t(body.size())) + body;
}

// A file of `bytes` zero bytes that takes no room on disk.
void sparse_file(const fs::path& p, uintmax_t bytes) {
    std::ofstream(p, std::ios::binary).close();
    fs::resize_file(p, bytes);
}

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

TEST(Cue, TracksInSeparateFilesFollowEachOtherWithInsertedGaps) {
    TempDir dir;
    sparse_file(dir.path() / "data.iso", 2048 * 300);
    dir.write("track2.wav", wave_file(2352 * 150));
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
            EXPECT_NE(std::string(e.what()).find("bad.cue"), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(host::load_cue(dir.path() / "missing.cue"), host::Error);
}

TEST(ReadOnlyDrives, DriveOptionWithRoWriteProtectsThatDrive) {
    TempDir dir;
    fs::create_directories(dir.path() / "medium");
    fs::create_directories(dir.path() / "c");
    host::Environment env;
    env.cwd = dir.path();
    env.home = dir.path().string();
    auto parse = [&](std::vector<std::string> args) { return host::parse_command_line(args, "X.EXE", env); };
    host::Settings s = parse({"--drive", "D=medium,ro", "--drive=C=c"});
    EXPECT_EQ(s.machine.drives.at('D'), dir.path() / "medium");
    EXPECT_EQ(s.machine.read_only_drives, (std::set<char>{'D'}));
    s = parse({"--drive", "d=medium,ro", "--drive", "D=medium"});
    EXPECT_TRUE(s.machine.read_only_drives.empty()) << "the last mapping of a letter counts";
    EXPECT_THROW(parse({"--drive", "D=,ro"}), host::Error);
    EXPECT_THROW(parse({"--drive", "D=missing,ro"}), host::Error);
}

}  // namespace
