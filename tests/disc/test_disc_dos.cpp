// The CD drive through DOS: the disc's files answer the same calls as the
// folder the image was made from, mapped write-protected beside it (D: the
// folder, E: the disc), and every call that would write is refused as on a
// locked disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>

#include "cdaudio/cdrom.h"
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
        cfg.drives['D'].read_only = true;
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
    // reads back the same. The folder shows a long name under its alias,
    // the disc under the name the tool recorded in its primary volume.
    void expect_same_tree(const std::string& dir, const std::string& disc_dir, const fs::path& host, int* files) {
        std::map<std::string, std::string> disc_name;  // the folder's DOS name -> the disc's
        for (auto& e : fs::directory_iterator(host)) {
            std::string name = e.path().filename().string();
            disc_name[pc::Dos::dos_name_of(host, name).value_or("?")] = primary_name(name, GetParam());
        }
        auto on_folder = find_all("D:\\" + dir + "*.*", pc::kAttrDirectory);
        for (Listed& l : on_folder) {
            if (disc_name.count(l.name)) l.name = disc_name[l.name];
        }
        std::sort(on_folder.begin(), on_folder.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
        auto on_disc = find_all("E:\\" + disc_dir + "*.*", pc::kAttrDirectory);
        ASSERT_EQ(on_disc, on_folder) << dir;
        EXPECT_FALSE(on_disc.empty()) << dir;
        std::map<std::string, std::string> folder_name;
        for (auto& [f, d] : disc_name) folder_name[d] = f;
        for (const Listed& l : on_disc) {
            if (l.name == "." || l.name == "..") continue;
            std::string on_d = folder_name.count(l.name) ? folder_name[l.name] : l.name;
            if (l.attrib & pc::kAttrDirectory) {
                fs::path sub;
                for (auto& e : fs::directory_iterator(host)) {
                    if (primary_name(e.path().filename().string(), GetParam()) == l.name) sub = e.path();
                }
                expect_same_tree(dir + on_d + "\\", disc_dir + l.name + "\\", sub, files);
            } else {
                EXPECT_EQ(read_whole("E:\\" + disc_dir + l.name), read_whole("D:\\" + dir + on_d)) << dir << l.name;
                ++*files;
            }
        }
    }
};

TEST_P(CdDrive, ListsAndReadsAsTheFolderItWasMadeOf) {
    boot(iso);
    int files = 0;
    expect_same_tree("", "", medium.path(), &files);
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
    std::string deep = GetParam() == Names::RockRidge ? "L1\\L2\\L3\\L4\\L5\\L6\\L7\\L8\\L9\\L10"
                                                      : "L1\\L2\\L3\\L4\\L5\\L6";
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
    cfg.drives['D'].read_only = true;
    cfg.cd_drives.push_back({4, host::load_disc(cue, "game.cue")});
    pc::Machine machine(cfg, &fe);
    auto on_folder = find_all("D:\\ANI\\*.*", 0);
    ASSERT_EQ(on_folder.size(), 2u);
    EXPECT_EQ(on_folder[1].name, "VERYLO~1.FLI");
    on_folder[1].name = "VERYLONG.FLI";  // the disc's primary volume names it so
    EXPECT_EQ(find_all("E:\\ANI\\*.*", 0), on_folder);
    EXPECT_EQ(read_whole("E:\\DATA\\BIG.DAT"), pattern(300001, 1));
    EXPECT_EQ(read_whole("E:\\MY_LONG_.TXT"), "long\n") << "the primary volume's name";
    EXPECT_EQ(read_whole("D:\\MYLONG~1.TXT"), "long\n") << "the folder's alias";
}

}  // namespace

namespace {

// A disc made by a tool from a medium folder, in drive E: beside that
// folder as a write-protected D:.
class DiscBesideFolder : public ::testing::TestWithParam<const char*> {
protected:
    TempDir medium, work;
    testsupport::RecordingFrontend fe;
    std::unique_ptr<pc::Machine> machine;

    void boot(const std::string& tool) {
        fs::path iso = make_iso_by(tool, medium.path(), work.path() / "game.iso");
        pc::MachineConfig cfg;
        cfg.drives['D'] = medium.path();
        cfg.drives['D'].read_only = true;
        cfg.cd_drives.push_back({4, host::load_disc(iso, "game.iso")});
        cfg.start_drive = 'E';
        cfg.time_limit_s = 60;
        machine = std::make_unique<pc::Machine>(cfg, &fe);
    }
};

std::string tool_label(const ::testing::TestParamInfo<const char*>& info) {
    std::string out;
    for (const char* c = info.param; *c; ++c) out += std::isalnum(uint8_t(*c)) ? *c : '_';
    return out;
}

std::vector<std::string> names_of(const std::vector<Listed>& list) {
    std::vector<std::string> out;
    for (const Listed& l : list) out.push_back(l.name);
    return out;
}

// DOS sees a disc's primary volume: the names recorded there, whatever long
// names Joliet and Rock Ridge give the same files, and no aliases of those.
// The folder the disc was made of keeps its aliases.
class DiscNames : public DiscBesideFolder {};

TEST_P(DiscNames, AreThePrimaryVolumesNames) {
    medium.write("setup-1.dat", "setup\n");
    medium.write("read-me.txt", "lies\n");
    medium.write("longfilename.txt", "long\n");
    medium.write("x y.z", "xyz\n");
    boot(GetParam());
    EXPECT_EQ(names_of(find_all("E:\\*.*", 0)),
              (std::vector<std::string>{"LONGFILE.TXT", "READ_ME.TXT", "SETUP_1.DAT", "X_Y.Z"}));
    EXPECT_EQ(names_of(find_all("D:\\*.*", 0)),
              (std::vector<std::string>{"LONGFI~1.TXT", "READ-ME.TXT", "SETUP-1.DAT", "XY~1.Z"}));
    EXPECT_EQ(read_whole("E:\\SETUP_1.DAT"), "setup\n");
    EXPECT_EQ(read_whole("E:\\LONGFILE.TXT"), "long\n");
    for (const char* other : {"E:\\SETUP-1.DAT", "E:\\READ-ME.TXT", "E:\\LONGFI~1.TXT", "E:\\XY~1.Z"}) {
        EXPECT_EQ(pc::dos_fopen(other, "rb"), nullptr) << other;
        EXPECT_EQ(machine->dos().last_error(), pc::DosError::FileNotFound) << other;
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, DiscNames,
                         ::testing::Values("genisoimage -J -R", "xorriso -as mkisofs -J -R", "xorriso -as mkisofs -R"),
                         tool_label);

// A primary volume name longer than 8.3 (ISO 9660 levels 2 and 3) is listed
// as a DOS CD driver lists it: as it is when it fits the twelve characters
// of a search block, as an empty name past that; no DOS name opens it.
TEST(DiscNamesOfLevel2, LongerThanEightThreeAreListedButNotNamed) {
    TempDir medium, work;
    medium.write("LONGFILENAME.TXT", "long\n");
    medium.write("ABCDEFGHI.TX", "nine\n");
    medium.write("SHORT.TXT", "short\n");
    fs::path iso = make_iso_by("genisoimage -iso-level 2", medium.path(), work.path() / "level2.iso");
    testsupport::RecordingFrontend fe;
    pc::MachineConfig cfg;
    cfg.cd_drives.push_back({4, host::load_disc(iso, "level2.iso")});
    pc::Machine machine(cfg, &fe);
    auto all = find_all("E:\\*.*", 0);
    EXPECT_EQ(names_of(all), (std::vector<std::string>{"ABCDEFGHI.TX", "", "SHORT.TXT"}));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].size, 5u) << "LONGFILENAME.TXT";
    EXPECT_EQ(names_of(find_all("E:\\LONGFILE.*", 0)), std::vector<std::string>{""});
    for (const char* name : {"E:\\LONGFILENAME.TXT", "E:\\LONGFILE.TXT", "E:\\LONGFI~1.TXT", "E:\\ABCDEFGHI.TX"}) {
        EXPECT_EQ(pc::dos_fopen(name, "rb"), nullptr) << name;
        EXPECT_EQ(machine.dos().last_error(), pc::DosError::FileNotFound) << name;
    }
    EXPECT_EQ(read_whole("E:\\SHORT.TXT"), "short\n");
}

// The ISO 9660 "existence" flag is DOS's hidden attribute: a search with
// attribute 0 passes the file over, one that asks for hidden files finds it.
TEST(DiscAttributes, TheExistenceFlagIsTheHiddenAttribute) {
    TempDir medium, work;
    medium.write("HIDDEN.EXE", "hidden\n");
    medium.write("SHOWN.EXE", "shown\n");
    fs::path iso = make_iso_by("genisoimage -J -R -hidden HIDDEN.EXE", medium.path(), work.path() / "game.iso");
    testsupport::RecordingFrontend fe;
    pc::MachineConfig cfg;
    cfg.cd_drives.push_back({4, host::load_disc(iso, "game.iso")});
    pc::Machine machine(cfg, &fe);
    EXPECT_EQ(names_of(find_all("E:\\*.EXE", 0)), std::vector<std::string>{"SHOWN.EXE"});
    EXPECT_EQ(names_of(find_all("E:\\*.*", pc::kAttrDirectory)), std::vector<std::string>{"SHOWN.EXE"});
    auto all = find_all("E:\\*.EXE", 0x06);
    ASSERT_EQ(names_of(all), (std::vector<std::string>{"HIDDEN.EXE", "SHOWN.EXE"}));
    EXPECT_EQ(all[0].attrib, 0x23) << "archive, hidden and, as every file of a disc, read-only";
    EXPECT_EQ(all[1].attrib, 0x21);
    EXPECT_EQ(read_whole("E:\\HIDDEN.EXE"), "hidden\n") << "a hidden file opens by its name";
}

// A disc's times are shown as recorded, not moved by the zone the record
// gives nor by the host's.
TEST(DiscAttributes, TimesAreShownAsRecorded) {
    TempDir medium, work;
    medium.write("FILE.TXT", "text\n");
    fs::path iso = make_iso(medium.path(), work.path() / "game.iso", Names::Level1);
    auto image = read_bytes(iso);
    size_t at = record_of(image, root_sector(image), "FILE.TXT;1");
    const uint8_t when[7] = {103, 11, 30, 16, 46, 30, uint8_t(int8_t(-20))};  // 2003-11-30 16:46:30 at -05:00
    std::copy(when, when + 7, image.begin() + std::ptrdiff_t(at) + 18);
    write_bytes(iso, image);

    std::string old_tz = getenv("TZ") ? getenv("TZ") : "";
    bool had_tz = getenv("TZ") != nullptr;
    setenv("TZ", "CET-1", 1);  // a host one hour east of UTC
    tzset();
    testsupport::RecordingFrontend fe;
    pc::MachineConfig cfg;
    cfg.cd_drives.push_back({4, host::load_disc(iso, "game.iso")});
    auto listed = [&] {
        pc::Machine machine(cfg, &fe);
        return find_all("E:\\FILE.TXT", 0);
    }();
    if (had_tz) setenv("TZ", old_tz.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].time, (16 << 11) | (46 << 5) | (30 / 2));
    EXPECT_EQ(listed[0].date, ((2003 - 1980) << 9) | (11 << 5) | 30);
}

// A search for a folder's name with its backslash names no file, and two
// backslashes in a row name no folder: on a folder drive as on a disc.
TEST(DiscPaths, EmptyNamesFindNothingOnEitherKind) {
    TempDir medium, work;
    medium.write("README.TXT", "lies\n");
    medium.write("ANI/INTRO.DAT", "intro\n");
    fs::path iso = make_iso(medium.path(), work.path() / "game.iso", Names::Level1);
    testsupport::RecordingFrontend fe;
    pc::MachineConfig cfg;
    cfg.drives['D'] = medium.path();
    cfg.drives['D'].read_only = true;
    cfg.cd_drives.push_back({4, host::load_disc(iso, "game.iso")});
    pc::Machine machine(cfg, &fe);
    for (std::string drive : {"D:", "E:"}) {
        SCOPED_TRACE(drive);
        EXPECT_TRUE(find_all(drive + "\\ANI\\", 0).empty());
        EXPECT_TRUE(find_all(drive + "\\ANI\\", 0x16).empty());
        EXPECT_EQ(find_all(drive + "\\ANI\\*.*", 0).size(), 1u);
        EXPECT_EQ(pc::dos_fopen((drive + "\\\\README.TXT").c_str(), "rb"), nullptr);
        EXPECT_EQ(machine.dos().last_error(), pc::DosError::PathNotFound);
        EXPECT_TRUE(find_all(drive + "\\\\README.TXT", 0).empty());
        EXPECT_EQ(pc::dos_fopen((drive + "\\ANI\\\\INTRO.DAT").c_str(), "rb"), nullptr);
        EXPECT_TRUE(find_all(drive + "\\ANI\\\\*.*", 0).empty());
        EXPECT_EQ(read_whole(drive + "\\ANI\\INTRO.DAT"), "intro\n");
    }
}

// Everything below a drive's root as DOS lists it (folders, hidden and
// system files too), each file with its bytes.
void list_tree(const std::string& dir, std::vector<std::pair<Listed, std::string>>& out) {
    for (const Listed& l : find_all(dir + "*.*", 0x16)) {
        if (l.name == "." || l.name == "..") continue;
        Listed shown = l;
        shown.name = dir.substr(3) + l.name;
        if (l.attrib & pc::kAttrDirectory) {
            out.push_back({shown, ""});
            list_tree(dir + l.name + "\\", out);
        } else {
            out.push_back({shown, read_whole(dir + l.name)});
        }
    }
}

// A disc's Rock Ridge links, special files and relocated folders as the
// folder the disc was made of shows them: a link that stays inside reads as
// what it names, one that leads out (or nowhere, or round) and a FIFO are
// not shown, and a folder relocated for its depth stands where it belongs.
class DiscRockRidge : public DiscBesideFolder {};

TEST_P(DiscRockRidge, ShowsWhatTheFolderShows) {
    medium.write("RES/README.ORG", pattern(916 - 300, 8));
    medium.write("SHARED/GRF/KU.DAX", pattern(200, 9));
    medium.write("SHARED/GRF/TEIL.PCX", pattern(100, 10));
    medium.write("L1/L2/L3/L4/L5/L6/L7/L8/L9/L10/DEEP.TXT", "tief unten\n");
    auto link = [&](const char* target, const char* name) { fs::create_symlink(target, medium.path() / name); };
    link("RES/README.ORG", "READ.ME");
    link("SHARED/GRF", "GRF");
    link("../../README.ORG", "RES/UP.TXT");  // leads out of the disc
    link("/etc/hostname", "HOST.TXT");       // names the host's root
    link("NOWHERE.TXT", "DANGLE.TXT");
    link("LOOP2.TXT", "LOOP1.TXT");
    link("LOOP1.TXT", "LOOP2.TXT");
    link("../SHARED/GRF/KU.DAX", "RES/AGAIN.TXT");  // inside, by way of ".."
    ASSERT_EQ(::mkfifo((medium.path() / "PIPE.DAT").c_str(), 0644), 0);
    for (auto& e : fs::recursive_directory_iterator(medium.path())) {
        if (!e.is_symlink()) stamp(e.path(), "1994-05-06 07:08:10");
    }
    boot(GetParam());

    std::vector<std::pair<Listed, std::string>> on_folder, on_disc;
    list_tree("D:\\", on_folder);
    list_tree("E:\\", on_disc);
    EXPECT_EQ(on_disc, on_folder);
    EXPECT_EQ(read_whole("E:\\READ.ME"), pattern(616, 8));
    EXPECT_EQ(read_whole("E:\\RES\\AGAIN.TXT"), pattern(200, 9));
    EXPECT_EQ(read_whole("E:\\GRF\\KU.DAX"), pattern(200, 9));
    EXPECT_EQ(read_whole("E:\\L1\\L2\\L3\\L4\\L5\\L6\\L7\\L8\\L9\\L10\\DEEP.TXT"), "tief unten\n");
    for (const char* unseen : {"E:\\PIPE.DAT", "E:\\HOST.TXT", "E:\\DANGLE.TXT", "E:\\LOOP1.TXT", "E:\\RES\\UP.TXT"}) {
        EXPECT_EQ(pc::dos_fopen(unseen, "rb"), nullptr) << unseen;
    }
    EXPECT_TRUE(find_all("E:\\RR_MOVED", 0x16).empty()) << "Rock Ridge's store of relocated folders";
}

INSTANTIATE_TEST_SUITE_P(Tools, DiscRockRidge,
                         ::testing::Values("genisoimage -J -R", "xorriso -as mkisofs -R", "xorriso -as mkisofs -R -J"),
                         tool_label);

}  // namespace

namespace {

// DOS keeps a file's size in 32 bits. A disc's file of 8 GB (two extents of
// 4 GB, as the tools write such files) is listed with the largest size DOS
// has, but cannot be opened: reading what the size says would be a copy
// cut short, reported as complete.
TEST(DiscSizes, AFileLargerThanDosSizesIsListedButNotOpened) {
    TempDir medium, work;
    medium.write("PART1.BIN", pattern(4096, 5));
    medium.write("PART2.BIN", pattern(1000, 6));
    medium.write("SMALL.BIN", pattern(1000, 7));
    fs::path iso = make_iso(medium.path(), work.path() / "big.iso", Names::Level1);
    auto image = read_bytes(iso);
    size_t first = record_of(image, root_sector(image), "PART1.BIN;1");
    size_t second = record_of(image, root_sector(image), "PART2.BIN;1");
    // Two extents of 4 GB less a sector each, in sectors past the image's
    // end, which becomes a sparse file long enough to hold them.
    const uint32_t extent_bytes = 0xFFFFF800u, extent_sectors = extent_bytes / 2048;
    uint32_t start = uint32_t(image.size() / 2048);
    image[first + 25] |= 0x80;  // more extents follow
    put733(image, first + 2, start);
    put733(image, first + 10, extent_bytes);
    image[second + 33 + 4] = '1';
    put733(image, second + 2, start + extent_sectors);
    put733(image, second + 10, extent_bytes);
    uint32_t sectors = start + 2 * extent_sectors;
    put733(image, 16 * 2048 + 80, sectors);
    write_bytes(iso, image);
    fs::resize_file(iso, uint64_t(sectors) * 2048);

    testsupport::RecordingFrontend fe;
    pc::MachineConfig cfg;
    cfg.cd_drives.push_back({4, host::load_disc(iso, "big.iso")});
    pc::Machine machine(cfg, &fe);
    auto listed = find_all("E:\\*.BIN", 0);
    ASSERT_EQ(names_of(listed), (std::vector<std::string>{"PART1.BIN", "SMALL.BIN"}));
    EXPECT_EQ(listed[0].size, 0xFFFFFFFFu);
    EXPECT_EQ(pc::dos_fopen("E:\\PART1.BIN", "rb"), nullptr);
    EXPECT_EQ(machine.dos().last_error(), pc::DosError::AccessDenied);
    EXPECT_EQ(read_whole("E:\\SMALL.BIN"), pattern(1000, 7));
}

// The same on a folder drive, read-only or not: a host file past 4 GB (a
// sparse one here) is listed with the largest DOS size and not opened, where
// reading it would run past every size DOS can give.
TEST(DiscSizes, AFolderFileLargerThanDosSizesIsListedButNotOpenedEither) {
    for (bool read_only : {true, false}) {
        TempDir medium;
        medium.write("PART1.BIN", "");
        fs::resize_file(medium.path() / "PART1.BIN", 0x100000000ull + 2048);
        medium.write("SMALL.BIN", pattern(1000, 7));
        testsupport::RecordingFrontend fe;
        pc::MachineConfig cfg;
        cfg.drives['D'] = medium.path();
        if (read_only) cfg.drives['D'].read_only = true;
        pc::Machine machine(cfg, &fe);
        auto listed = find_all("D:\\*.BIN", 0);
        ASSERT_EQ(names_of(listed), (std::vector<std::string>{"PART1.BIN", "SMALL.BIN"})) << read_only;
        EXPECT_EQ(listed[0].size, 0xFFFFFFFFu);
        for (const char* how : {"rb", "r+b"}) {
            if (read_only && how[1] == '+') continue;
            EXPECT_EQ(pc::dos_fopen("D:\\PART1.BIN", how), nullptr) << how;
            EXPECT_EQ(machine.dos().last_error(), pc::DosError::AccessDenied) << how;
        }
        EXPECT_EQ(read_whole("D:\\SMALL.BIN"), pattern(1000, 7));
        EXPECT_EQ(fs::file_size(medium.path() / "PART1.BIN"), 0x100000000ull + 2048);
    }
}

// One entry a letter: a folder takes the letter of a CD drive from its
// disc, the drive keeping its unit; the CD driver lists its drives in the
// order they were given, not by letter; an entry of no folder gives its
// free space to the disc shown at its letter.
TEST(DiscDriveLetters, AFolderWinsOverTheDiscAndTheUnitsKeepTheirOrder) {
    TempDir medium, work, folder;
    medium.write("DISC.TXT", "disc\n");
    folder.write("FOLDER.TXT", "folder\n");
    fs::path iso = make_iso_by("genisoimage", medium.path(), work.path() / "game.iso");
    testsupport::RecordingFrontend fe;
    pc::MachineConfig cfg;
    cfg.drives['E'] = folder.path();
    cfg.drives['F'].free_mb = 7;
    cfg.cd_drives.push_back({5, host::load_disc(iso, "game.iso")});  // F:
    cfg.cd_drives.push_back({4, host::load_disc(iso, "game.iso")});  // E:
    cfg.start_drive = 'E';
    pc::Machine machine(cfg, &fe);
    EXPECT_EQ(names_of(find_all("E:\\*.TXT", 0)), std::vector<std::string>{"FOLDER.TXT"});
    EXPECT_EQ(read_whole("F:\\DISC.TXT"), "disc\n");
    pc::Dos::DiskFree space{};
    ASSERT_TRUE(machine.dos().disk_free('F', space));
    EXPECT_EQ(uint64_t(space.free_clusters) * space.sectors_per_cluster * space.bytes_per_sector, 7u << 20);
    ASSERT_EQ(cdaudio::cd_init(), 1);
    ASSERT_EQ(cdaudio::lwanz, 2);
    EXPECT_EQ(cdaudio::lwch[0], 'F');
    EXPECT_EQ(cdaudio::lwch[1], 'E');
}

}  // namespace
