// The CD drive through DOS: the disc's files answer the same calls as the
// folder the image was made from, mapped write-protected beside it (D: the
// folder, E: the disc), and every call that would write is refused as on a
// locked disk.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "disc_images.h"
#include "host/disc/disc.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/pc.h"

namespace fs = std::filesystem;
using namespace disctest;
using testsupport::TempDir;

namespace {

struct Listed {
    std::string name;
    int attrib, time, date;
    uint32_t size;
    bool operator==(const Listed&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Listed& l) {
    return os << l.name << " attr " << l.attrib << " " << l.date << "/" << l.time << " " << l.size;
}

// Find first and next over a pattern, in the order DOS hands them out.
std::vector<Listed> find_all(const std::string& pattern, int attrib) {
    std::vector<Listed> out;
    pc::ffblk b{};
    for (int rc = pc::dos_findfirst(pattern.c_str(), &b, attrib); rc == 0; rc = pc::dos_findnext(&b))
        out.push_back({b.ff_name, b.ff_attrib, b.ff_ftime, b.ff_fdate, b.ff_fsize});
    return out;
}

std::string read_whole(const std::string& name) {
    pc::DosFile* f = pc::dos_fopen(name.c_str(), "rb");
    EXPECT_TRUE(f) << name;
    if (!f) return "";
    std::string out;
    char buf[3000];
    for (size_t n; (n = pc::dos_fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    EXPECT_FALSE(pc::dos_ferror(f)) << name;
    pc::dos_fclose(f);
    return out;
}

class CdDrive : public ::testing::TestWithParam<Names> {
protected:
    TempDir medium, work;
    testsupport::RecordingFrontend fe;
    std::unique_ptr<pc::Machine> machine;
    fs::path iso;

    void boot(const fs::path& disc) {
        pc::MachineConfig cfg;
        cfg.drives['D'] = medium.path();
        cfg.read_only_drives.insert('D');
        cfg.cd_drives.push_back({4, host::load_disc(disc, disc.filename().string())});
        cfg.start_drive = 'E';
        cfg.time_limit_s = 60;
        machine = std::make_unique<pc::Machine>(cfg, &fe);
    }
    void SetUp() override {
        fill_medium(medium, GetParam());
        iso = make_iso(medium.path(), work.path() / "game.iso", GetParam());
    }

    // Folder by folder, the disc lists what the folder lists, and each file
    // reads back the same.
    void expect_same_tree(const std::string& dir, int* files) {
        auto on_folder = find_all("D:\\" + dir + "*.*", pc::kAttrDirectory);
        auto on_disc = find_all("E:\\" + dir + "*.*", pc::kAttrDirectory);
        ASSERT_EQ(on_disc, on_folder) << dir;
        EXPECT_FALSE(on_disc.empty()) << dir;
        for (const Listed& l : on_disc) {
            if (l.name == "." || l.name == "..") continue;
            if (l.attrib & pc::kAttrDirectory) {
                expect_same_tree(dir + l.name + "\\", files);
            } else {
                EXPECT_EQ(read_whole("E:\\" + dir + l.name), read_whole("D:\\" + dir + l.name)) << dir << l.name;
                ++*files;
            }
        }
    }
};

TEST_P(CdDrive, ListsAndReadsAsTheFolderItWasMadeOf) {
    boot(iso);
    int files = 0;
    expect_same_tree("", &files);
    EXPECT_EQ(files, GetParam() == Names::Level1 ? 7 : 10);
    // Wildcards and the attribute filter as on the folder.
    EXPECT_EQ(find_all("E:\\DATA\\*.DAT", 0), find_all("D:\\DATA\\*.DAT", 0));
    EXPECT_EQ(find_all("E:\\S*.*", 0), find_all("D:\\S*.*", 0));
    EXPECT_EQ(find_all("E:\\*.*", 0).size() + 3, find_all("E:\\*.*", pc::kAttrDirectory).size())
        << "DATA, ANI and L1 are there only with the directory attribute";
}

TEST_P(CdDrive, SeeksAndReadsAtAnyOffset) {
    boot(iso);
    const std::string want = pattern(300001, 1);
    pc::DosFile* f = pc::dos_fopen("E:\\DATA\\BIG.DAT", "rb");
    ASSERT_TRUE(f);
    EXPECT_EQ(pc::dos_filelength(f), 300001);
    char buf[10];
    for (long at : {0L, 2047L, 2048L, 150000L, 299995L}) {
        ASSERT_EQ(pc::dos_fseek(f, at, 0), 0);
        size_t n = pc::dos_fread(buf, 1, sizeof buf, f);
        EXPECT_EQ(std::string(buf, n), want.substr(size_t(at), 10)) << at;
    }
    EXPECT_EQ(pc::dos_ftell(f), 300001);
    EXPECT_TRUE(pc::dos_feof(f));
    ASSERT_EQ(pc::dos_fseek(f, -4, 2), 0);
    EXPECT_EQ(pc::dos_fgetc(f), uint8_t(want[299997]));
    ASSERT_EQ(pc::dos_fseek(f, -2, 1), 0);
    EXPECT_EQ(pc::dos_ftell(f), 299996);
    EXPECT_EQ(pc::dos_fclose(f), 0);
}

TEST_P(CdDrive, CurrentDirectoryAndDotDot) {
    boot(iso);
    char cwd[80];
    ASSERT_EQ(pc::dos_getdisk(), 4);
    ASSERT_EQ(pc::dos_chdir("ANI"), 0);
    ASSERT_EQ(pc::dos_getcwd(cwd, sizeof cwd), 0);
    EXPECT_STREQ(cwd, "E:\\ANI");
    EXPECT_EQ(read_whole("INTRO.DAT"), pattern(5000, 3));
    EXPECT_EQ(read_whole("..\\README.TXT"), "Lies mich.\r\n");
    ASSERT_EQ(pc::dos_chdir("..\\DATA"), 0);
    ASSERT_EQ(pc::dos_getcwd(cwd, sizeof cwd), 0);
    EXPECT_STREQ(cwd, "E:\\DATA");
    ASSERT_EQ(pc::dos_chdir(".."), 0);
    EXPECT_NE(pc::dos_chdir(".."), 0) << "above the disc's root";
    EXPECT_NE(pc::dos_chdir("README.TXT"), 0) << "a file is no folder";
    std::string deep = GetParam() == Names::RockRidge ? "L1\\L2\\L3\\L4\\L5\\L6\\L7\\L8\\L9\\L10" : "L1\\L2\\L3\\L4\\L5\\L6";
    ASSERT_EQ(pc::dos_chdir(deep.c_str()), 0);
    EXPECT_EQ(read_whole("DEEP.TXT"), "tief unten\n");
    ASSERT_EQ(pc::dos_getcwd(cwd, sizeof cwd), 0);
    EXPECT_EQ(cwd, "E:\\" + deep);
}

INSTANTIATE_TEST_SUITE_P(Images, CdDrive, ::testing::Values(Names::Level1, Names::Joliet, Names::RockRidge),
                         [](const auto& info) { return std::string(names_label(info.param)); });

class CdDriveRefusals : public CdDrive {};

// Every call that would write finds the disc write-protected, as DOS
// reports a locked disk, and nothing on the image changes.
TEST_P(CdDriveRefusals, EveryWriteIsTheWriteProtectError) {
    boot(iso);
    const std::string before = testsupport::read_file(iso);
    pc::Dos& dos = machine->dos();
    struct Case {
        const char* what;
        std::function<bool()> call;  // true when refused
    } cases[] = {
        {"create", [] { return pc::dos_fopen("E:\\NEW.TXT", "wb") == nullptr; }},
        {"overwrite", [] { return pc::dos_fopen("E:\\README.TXT", "wb") == nullptr; }},
        {"update", [] { return pc::dos_fopen("E:\\README.TXT", "r+b") == nullptr; }},
        {"append", [] { return pc::dos_fopen("E:\\DATA\\BIG.DAT", "ab") == nullptr; }},
        {"mkdir", [] { return pc::dos_mkdir("E:\\NEWDIR") != 0; }},
        {"rename", [] { return pc::dos_rename("E:\\README.TXT", "E:\\LIESMICH.TXT") != 0; }},
        {"remove", [] { return pc::dos_remove("E:\\SETUP.INS") != 0; }},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.call()) << c.what;
        EXPECT_EQ(dos.last_error(), pc::DosError::WriteProtect) << c.what;
    }
    EXPECT_EQ(read_whole("E:\\README.TXT"), "Lies mich.\r\n");
    EXPECT_EQ(testsupport::read_file(iso), before);
}

// A disc whose image changes during the run (cut short after the disc was
// checked, or written over in place) gives read errors, not short files:
// ferror tells them, feof stays clear, and a text line read into the
// failure is no line. Binary and text reads alike.
TEST_P(CdDriveRefusals, AnImageChangedDuringTheRunGivesReadErrors) {
    struct Case {
        const char* what;
        bool cut;  // else one byte written over, the size kept
        bool text;
    } cases[] = {
        {"cut short", true, false},
        {"cut short, read as text", true, true},
        {"written over in place", false, false},
        {"written over in place, read as text", false, true},
    };
    const std::string image = testsupport::read_file(iso);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir d;
        fs::path copy = d.write("game.iso", image);
        stamp(copy, "2001-02-03 04:05:06");  // a write now gives it a new time
        boot(copy);
        if (c.cut) fs::resize_file(copy, 40 * 2048);  // the folders stay, most data goes
        else std::fstream(copy, std::ios::in | std::ios::out | std::ios::binary).write("X", 1);
        pc::DosFile* f = pc::dos_fopen(c.text ? "E:\\SETUP.INS" : "E:\\DATA\\BIG.DAT", c.text ? "r" : "rb");
        ASSERT_TRUE(f);
        if (c.text) {
            char line[100];
            int lines = 0;
            while (pc::dos_fgets(line, sizeof line, f)) ++lines;
            EXPECT_LE(lines, 2);
        } else {
            size_t got = 0;
            char buf[4096];
            for (size_t n; (n = pc::dos_fread(buf, 1, sizeof buf, f)) > 0;) got += n;
            // What was read before the change was seen may be all of it;
            // past the cut nothing comes.
            if (c.cut) {
                EXPECT_LT(got, 300001u);
            }
        }
        EXPECT_TRUE(pc::dos_ferror(f));
        EXPECT_FALSE(pc::dos_feof(f));
        EXPECT_EQ(machine->dos().last_error(), pc::DosError::ReadFault);
        pc::dos_fclose(f);
        machine.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Images, CdDriveRefusals, ::testing::Values(Names::RockRidge),
                         [](const auto& info) { return std::string(names_label(info.param)); });

// The same from the raw frames of a cue sheet's data track, beside its audio.
TEST(CdDriveOfACueSheet, ListsAndReadsAsTheFolder) {
    TempDir medium, work;
    fill_medium(medium, Names::Joliet);
    fs::path iso = make_iso(medium.path(), work.path() / "game.iso", Names::Joliet);
    fs::path cue = make_bin_cue(iso, work.path() / "game.bin", Raw::Mode2, 600);
    testsupport::RecordingFrontend fe;
    pc::MachineConfig cfg;
    cfg.drives['D'] = medium.path();
    cfg.read_only_drives.insert('D');
    cfg.cd_drives.push_back({4, host::load_disc(cue, "game.cue")});
    pc::Machine machine(cfg, &fe);
    EXPECT_EQ(find_all("E:\\ANI\\*.*", 0), find_all("D:\\ANI\\*.*", 0));
    EXPECT_EQ(read_whole("E:\\DATA\\BIG.DAT"), pattern(300001, 1));
    EXPECT_EQ(read_whole("E:\\MYLONG~1.TXT"), "long\n");
}

}  // namespace
