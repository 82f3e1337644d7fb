// The check's drive: the host file's own bytes but for the frame speed,
// read-only, one file, and a file it cannot open named with the reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flicheck/player_drive.h"
#include "support/test_machine.h"

namespace {

// The tests open one host file through the drive, which shows it as CHECK.FLI in its root folder,
// and compare what comes back with a copy whose speed field is set to 1. The first test reads and
// seeks around that field, and the second tries each kind of change and then checks that the host
// file is still the same. Reads go through this helper, which returns just the bytes received and
// turns a failed read into "(error)", so that it can't pass for an empty one.
std::string bytes_of(pc::FsFile& f, size_t n) {
    std::string out(n, '\0');
    const int64_t got = f.read(out.data(), n);
    out.resize(got > 0 ? size_t(got) : 0);
    return got < 0 ? "(error)" : out;
}

}  // namespace

TEST(PlayerDrive, ReadsTheFileWithTheSpeedOfOneTick) {
    testsupport::TempDir dir;
    std::string original(300, '\0');
    // Bytes 16 and 17 come out as 115 and 122, so the speed of 1 found there later can only come
    // from the drive. Neighbouring bytes differ too, which shows up a read at the wrong place.
    for (size_t i = 0; i < original.size(); ++i) original[i] = char(i * 7 + 3);
    const auto path = dir.write("anim.fli", original);
    std::string expected = original;
    // The speed is a 16-bit value with its low byte first, so 1 is stored as 1, 0.
    expected[16] = 1;
    expected[17] = 0;

    flicheck::PlayerDrive drive(path);
    const pc::FsFolderPtr root = drive.root();
    ASSERT_TRUE(root);
    const std::vector<pc::FsEntry> entries = drive.list(*root);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "CHECK.FLI");
    EXPECT_EQ(entries[0].kind, pc::FsKind::File);
    const auto st = drive.stat(*root, "CHECK.FLI");
    ASSERT_TRUE(st);
    EXPECT_EQ(st->kind, pc::FsKind::File);
    EXPECT_EQ(st->size, original.size());
    EXPECT_TRUE(st->read_only);
    // The empty name stands for the folder itself.
    EXPECT_EQ(drive.stat(*root, "")->kind, pc::FsKind::Folder);
    EXPECT_FALSE(drive.stat(*root, "OTHER.FLI"));

    // Reads that cover the speed in part, in whole or not at all.
    struct Case {
        const char* what;
        int64_t at;
        size_t n;
    } cases[] = {
        {"the header", 0, 128},
        {"up to the speed's first byte", 0, 17},
        {"the speed's second byte alone", 17, 1},
        {"across the speed", 10, 30},
        {"past the speed", 18, 100},
        {"over the end", 250, 100},
        {"at the end", 300, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pc::DosError error = pc::DosError::None;
        auto f = drive.open(*root, "CHECK.FLI", {.read = true}, &error);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->size_at_open, int64_t(original.size()));
        ASSERT_EQ(f->seek(c.at, 0), c.at);
        // substr clips at the end just as a read should: 100 bytes from 250 give 50, and from 300,
        // the very end, an empty string.
        EXPECT_EQ(bytes_of(*f, c.n), expected.substr(size_t(c.at), c.n));
        EXPECT_TRUE(f->close());
    }
    // Reads go on from where the last one ended, and from a seek.
    auto f = drive.open(*root, "CHECK.FLI", {.read = true}, nullptr);
    ASSERT_TRUE(f);
    // The first read gets its own statement because the operands of + may be evaluated in either
    // order, which could swap the two reads. The second covers bytes 12 to 23, so the speed lies
    // in the middle of its buffer.
    const std::string first = bytes_of(*f, 12);
    EXPECT_EQ(first + bytes_of(*f, 12), expected.substr(0, 24));
    // The second argument is the origin: 0 the start, 1 the current position, 2 the end. From 24,
    // going back 8 gives 16.
    EXPECT_EQ(f->seek(-8, 1), 16);
    EXPECT_EQ(bytes_of(*f, 4), expected.substr(16, 4));
    EXPECT_EQ(f->seek(-2, 2), 298);
    EXPECT_EQ(bytes_of(*f, 4), expected.substr(298));
    // A position before the start is refused with -1.
    EXPECT_EQ(f->seek(-1, 0), -1);
}

TEST(PlayerDrive, RefusesEveryChangeAndOtherNames) {
    testsupport::TempDir dir;
    const auto path = dir.write("anim.fli", std::string(200, 'x'));
    flicheck::PlayerDrive drive(path);
    const pc::FsFolderPtr root = drive.root();
    ASSERT_TRUE(root);
    EXPECT_TRUE(drive.read_only());
    struct Case {
        const char* what;
        const char* name;
        pc::FsOpenMode mode;
        pc::DosError error;
    } cases[] = {
        {"writing", "CHECK.FLI", {.read = true, .write = true}, pc::DosError::WriteProtect},
        {"appending", "CHECK.FLI", {.write = true, .append = true}, pc::DosError::WriteProtect},
        {"emptying", "CHECK.FLI", {.write = true, .truncate = true}, pc::DosError::WriteProtect},
        {"creating", "NEW.FLI", {.write = true, .create = true}, pc::DosError::WriteProtect},
        {"another name", "OTHER.FLI", {.read = true}, pc::DosError::FileNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pc::DosError error = pc::DosError::None;
        // Creating NEW.FLI reports write protection although no such file exists, so FileNotFound
        // is left for plain reads of another name.
        EXPECT_FALSE(drive.open(*root, c.name, c.mode, &error));
        EXPECT_EQ(error, c.error);
    }
    pc::DosError error = pc::DosError::None;
    EXPECT_FALSE(drive.open_folder(*root, "SUB", &error));
    EXPECT_EQ(error, pc::DosError::PathNotFound);
    EXPECT_EQ(drive.make_folder(*root, "SUB"), pc::DosError::WriteProtect);
    EXPECT_EQ(drive.rename(*root, "CHECK.FLI", *root, "B.FLI"), pc::DosError::WriteProtect);
    EXPECT_EQ(drive.remove(*root, "CHECK.FLI"), pc::DosError::WriteProtect);
    EXPECT_EQ(testsupport::read_file(path), std::string(200, 'x'));

    // A file it cannot open is named, with the reason.
    try {
        flicheck::PlayerDrive missing(dir.path() / "none.fli");
        ADD_FAILURE() << "opened a missing file";
    } catch (const std::runtime_error& e) {
        // The constructor itself throws, and the text must match in full, path and system reason
        // included.
        EXPECT_EQ(std::string(e.what()),
                  "cannot read " + (dir.path() / "none.fli").string() + ": No such file or directory");
    }
}
