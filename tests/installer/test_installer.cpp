// The installer's main flow, start-up and copy run, driven through
// install_main on a small medium on drive D: with the destination on C:.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>
#include <string>
#include <vector>

#include "installer/copy.h"
#include "installer/font.h"
#include "installer/install.h"
#include "installer/msgbox.h"
#include "installer/path.h"
#include "installer/startup.h"
#include "common/text.h"
#include "installer/fit.h"
#include "kit/kit.h"
#include "music/install_music.h"
#include "pc/dos.h"
#include "pc/dos/host_folder.h"
#include "pc/run_main.h"
#include "pc/xms.h"
#include "pcservices/admi.h"
#include "pcservices/timer.h"
#include "pcservices/xms.h"
#include "pictures/box.h"
#include "pictures/color.h"
#include "pictures/pcx.h"
#include "support/test_machine.h"
#include "vesa/vesa.h"

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::TempDir;

#include "installer_texts.h"

namespace {

using installtest::kAbortText;
using installtest::kStartHint;
using installtest::pcx;

constexpr uint8_t kEnter = 0x0D, kEnterScan = 0x1C, kEsc = 0x1B, kEscScan = 0x01;


std::string pattern_bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t v = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        v = v * 1103515245u + 12345u;
        s[i] = char(v >> 16);
    }
    return s;
}


class InstallerTest : public testsupport::MachineTest {
protected:
    TempDir cdir;                                            // drive C:, the destination
    std::vector<std::pair<std::string, std::string>> files;  // medium files, relative, as listed

    InstallerTest() {
        cfg.drives['C'] = cdir.path();
        cfg.drives['C'].free_mb = 100;
        cfg.time_limit_s = 300;
    }

    // A medium with the two pictures, a list and the files it names.
    void make_medium(const std::string& list) {
        dir.write("res/tessmar.tsm", pcx(64, 48, 3));
        dir.write("res/ver_res.tsm", pcx(640, 320, 7));
        dir.write("tarvent.ins", list);
    }
    // For one case of a table: a new medium on `d` with the two pictures and
    // `list`, drive C: on `c`, and a machine still to boot.
    void fresh_case(const TempDir& d, const fs::path& c, const std::string& list) {
        cfg.drives['D'] = d.path();
        cfg.drives['C'] = c;
        machine.reset();
        fe = testsupport::RecordingFrontend{};
        d.write("res/tessmar.tsm", pcx(64, 48, 3));
        d.write("res/ver_res.tsm", pcx(640, 320, 7));
        d.write("tarvent.ins", list);
    }
    void add_file(const std::string& rel, const std::string& bytes) {
        dir.write(rel, bytes);
        files.emplace_back(rel, bytes);
    }
    // The standard medium: marker files, a subdirectory, a wildcard, a line
    // with blanks, CR LF line ends, an FLI file, a file not listed and lines
    // that name a directory but no file.
    void standard_medium() {
        add_file("quarvel.exe", pattern_bytes(20000, 1));
        add_file("belm.exe", pattern_bytes(8192, 2));
        add_file("ostk.exe", pattern_bytes(0, 3));
        add_file("grf/ku.dax", pattern_bytes(70000, 4));
        add_file("res/w_nest.tsm", pattern_bytes(100, 5));
        add_file("mus/a.dat", pattern_bytes(1234, 6));
        add_file("mus/b.dat", pattern_bytes(8193, 7));
        add_file("read.me", "Lies mich\r\n");
        dir.write("ani/akt1.fli", pattern_bytes(3000, 8));
        dir.write("mus/c.xyz", "not listed");
        make_medium(
            "quarvel.exe\r\nBELM.EXE\r\nostk .exe\r\ngrf\\ku.dax\r\nres\\w_nest.tsm\r\n"
            "mus\\*.dat\r\nread.me\r\nani\\*.*\r\nnothing.here\r\n\r\nmus\\\r\ngrf/\r\n");
    }

    // Keys arrive at whole steps of emulated time, one per dialog, far
    // enough apart that each dialog is waiting when its key comes.
    static constexpr double kStep = 1.0;
    void key_at(int step, uint8_t scan, uint8_t ch) { fe.keys.push_back({uint64_t(step * kStep * 1e9), scan, ch}); }
    void enter_at(int step) { key_at(step, kEnterScan, kEnter); }
    void esc_at(int step) { key_at(step, kEscScan, kEsc); }
    // Enter at steps 1..n: notice, path, create, result...
    void enters(int n) {
        for (int i = 1; i <= n; ++i) enter_at(i);
    }

    // Replaces the destination's default in the editor by `text` and
    // confirms it, keys 20 ms apart from the start of `step`.
    void type_path_at(int step, const std::string& text) {
        uint64_t t = uint64_t(step * kStep * 1e9);
        auto at = [&](uint8_t scan, uint8_t ch) {
            fe.keys.push_back({t, scan, ch});
            t += 20'000'000;
        };
        at(0x4F, 0);                                  // End
        for (int i = 0; i < 12; ++i) at(0x0E, 0x08);  // Backspace over "c:\QUARVEL"
        for (char c : text) at(0x1E, uint8_t(c));
        at(kEnterScan, kEnter);
    }
    // The five files that make a folder an installation.
    static void make_markers(const fs::path& folder) {
        for (const char* rel : {"QUARVEL.EXE", "BELM.EXE", "OSTK.EXE", "GRF/KU.DAX", "RES/W_NEST.TSM"}) {
            fs::create_directories((folder / rel).parent_path());
            std::ofstream(folder / rel) << "m";
        }
    }

    int run(std::vector<std::string> args = {}) {
        if (!machine) boot();
        inst::program_start();
        args.insert(args.begin(), "D:\\INSTALL.EXE");
        return pc::run_main(inst::install_main, args, pc::OnReturn::Keep);
    }
    // A second program run on a fresh machine, same drives; the caller
    // clears the front end first.
    int rerun(std::vector<std::string> args = {}) {
        machine.reset();
        return run(std::move(args));
    }

    fs::path ini() const { return cdir.path() / "QUARVEL.INI"; }
    // Destination files are named in upper case, as DOS stores them.
    fs::path dest(const std::string& rel) const {
        std::string up = rel;
        for (char& c : up) c = char(std::toupper(static_cast<unsigned char>(c)));
        return cdir.path() / "QUARVEL" / up;
    }
    // The medium file a destination file came from, or nullptr.
    const std::string* source_of(const std::string& upper_rel) const {
        for (auto& [rel, bytes] : files) {
            if (dest(rel) == dest(upper_rel)) return &bytes;
        }
        return nullptr;
    }
    bool ends_with(const std::string& s, const std::string& tail) const {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    }
    // Regular files below the destination, relative paths in upper case.
    std::vector<std::string> dest_files() const {
        std::vector<std::string> out;
        if (!fs::exists(cdir.path() / "QUARVEL")) return out;
        for (auto& e : fs::recursive_directory_iterator(cdir.path() / "QUARVEL")) {
            if (e.is_regular_file()) out.push_back(fs::relative(e.path(), cdir.path() / "QUARVEL").string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

// ---- progress bar and list lines ------------------------------------------

// The share in sixty cells; a bar that would be empty is drawn full, so a
// large file starts with a full bar and then grows from its true share.
TEST(ProgressBar, DotsFollowTheShareInSixtyCellsAndAnEmptyBarIsFull) {
    struct Case {
        uint32_t done, len;
        int16_t dots;
    } cases[] = {
        {0, 0, 0},                      // empty file: no bar
        {8192, 60u * 8192 * 4, 60},     // under one dot: full
        {8192, 60u * 8192 + 1, 60},     // just under one dot
        {8192, 60u * 8192, 1},          // one dot
        {8192 * 8, 60u * 8192 * 4, 2},  // then the true share
        {8192, 8192 * 2, 30},
        {8192, 8192, 60},
        {36u << 20, 40u << 20, 54},  // past 35 MB: no 32-bit overflow
        {0xFFFFFFFFu, 0xFFFFFFFFu, 60},
        {(40u << 20) - 1, 40u << 20, 59},  // never full before the end
        {9000, 8192, 60},                  // a file that grew: capped
    };
    for (const auto& c : cases) {
        EXPECT_EQ(inst::bar_cells(c.done, c.len), c.dots) << c.done << " of " << c.len;
    }
}

// Only a ".." that climbs above the line's start leaves the tree; a drive
// or a leading backslash names nothing below the source and is no danger.
TEST(ListLines, LinesThatClimbOutOfTheTreeAreRefused) {
    struct Case {
        const char* line;
        bool safe;
    } cases[] = {
        {"QUARVEL.EXE", true},
        {"GRF\\KU.DAX", true},
        {"MUS\\*.*", true},
        {"A.B\\..X", true},
        {"GRF\\..\\X", true},
        {"GRF\\..", true},
        {".\\X", true},
        {"\\AUTOEXEC.BAT", true},
        {"C:X.EXE", true},
        {"D:\\X", true},
        {"/X", true},
        {"C:\\..\\X", true},
        {"..\\EVIL.EXE", false},
        {"GRF\\..\\..\\X", false},
        {"GRF/../../X", false},
        {"\\..\\X", false},
        {".\\..\\X", false},
        {"GRF\\\\..\\..\\X", false},
        {"..", false},
    };
    for (const auto& c : cases) EXPECT_EQ(inst::list_line_safe(c.line), c.safe) << c.line;
}

// ---- DOS rename and remove -------------------------------------------------

class DosFilesTest : public testsupport::MachineTest {
protected:
    TempDir other;
    DosFilesTest() { cfg.drives['E'] = other.path(); }
};

TEST_F(DosFilesTest, RenameReplacesAndStaysInsideItsDrive) {
    boot();
    dir.write("NEW.TMP", "new");
    dir.write("OLD.INI", "old");
    other.write("X.DAT", "x");
    EXPECT_EQ(pc::dos_rename("d:\\new.tmp", "d:\\old.ini"), 0);
    EXPECT_EQ(read_file(dir.path() / "OLD.INI"), "new");
    EXPECT_FALSE(fs::exists(dir.path() / "NEW.TMP"));

    EXPECT_EQ(pc::dos_rename("D:\\OLD.INI", "E:\\OLD.INI"), -1);  // another drive
    EXPECT_EQ(pc::dos_rename("D:\\MISSING", "D:\\B"), -1);
    EXPECT_EQ(pc::dos_rename("D:\\OLD.INI", "D:\\..\\..\\X"), -1);  // above the root
    EXPECT_EQ(pc::dos_rename("D:\\OLD.INI", "D:\\NODIR\\X"), -1);
    EXPECT_EQ(read_file(dir.path() / "OLD.INI"), "new");
}

TEST_F(DosFilesTest, RemoveDeletesFilesOnly) {
    boot();
    dir.write("A.DAT", "a");
    fs::create_directory(dir.path() / "SUB");
    EXPECT_EQ(pc::dos_remove("a.dat"), 0);
    EXPECT_FALSE(fs::exists(dir.path() / "A.DAT"));
    EXPECT_EQ(pc::dos_remove("a.dat"), -1);
    EXPECT_EQ(pc::dos_remove("SUB"), -1);
    EXPECT_TRUE(fs::is_directory(dir.path() / "SUB"));
}

// ---- a complete installation ------------------------------------------------

TEST_F(InstallerTest, InstallsEveryListedFileAndRecordsThePath) {
    standard_medium();
    enters(4);  // notice, path, "create?", result
    EXPECT_EQ(run(), 0);

    for (auto& [rel, bytes] : files) {
        EXPECT_TRUE(read_file(dest(rel)) == bytes) << rel;
    }
    std::vector<std::string> want = {"BELM.EXE", "GRF/KU.DAX",  "MUS/A.DAT", "MUS/B.DAT",
                                     "OSTK.EXE", "QUARVEL.EXE", "READ.ME",   "RES/W_NEST.TSM"};
    EXPECT_EQ(dest_files(), want);  // no FLI file, nothing unlisted
    for (const char* sub : {"RES", "GRF", "MUS", "ANI"}) EXPECT_TRUE(fs::is_directory(dest(sub))) << sub;

    EXPECT_EQ(read_file(ini()), std::string("C:\\QUARVEL") + '\0');
    EXPECT_FALSE(fs::exists(cdir.path() / "QUARVEL.$$$"));
    EXPECT_TRUE(ends_with(fe.out, kStartHint)) << fe.out;
    EXPECT_EQ(machine->dos().cwd_path(), "C:\\QUARVEL");
    EXPECT_EQ(machine->vga().mode(), 3);
    EXPECT_EQ(machine->dos().open_files(), 0u);
}

// DOS reads a slash as a backslash, and so does the list run when it splits
// a line's folder off its name: each file lands in its own folder.
TEST_F(InstallerTest, ListLinesWithSlashesInstallIntoTheirFolders) {
    add_file("grf/ku.dax", "ku");
    add_file("mus/a.dat", "a");
    add_file("mus/b.dat", "b");
    add_file("res/sub/deep.dat", "deep");
    dir.write("mus/c.xyz", "not listed");
    make_medium("GRF/KU.DAX\nmus/*.dat\nres/sub\\deep.dat\n");
    fs::create_directories(dest("RES/SUB"));  // a folder the list names is not made
    enters(3);                                // notice, path (it exists), result
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(ends_with(fe.out, kStartHint)) << fe.out;
    EXPECT_EQ(fe.next_key, 3u);
    EXPECT_EQ(dest_files(), (std::vector<std::string>{"GRF/KU.DAX", "MUS/A.DAT", "MUS/B.DAT", "RES/SUB/DEEP.DAT"}));
    for (auto& [rel, bytes] : files) EXPECT_EQ(read_file(dest(rel)), bytes) << rel;
    EXPECT_FALSE(fs::exists(cdir.path() / "QUARVEL" / "KU.DAX"));
}

TEST_F(InstallerTest, WinRunAfterAnInstallationEndsSilently) {
    standard_medium();
    enters(4);
    ASSERT_EQ(run(), 0);
    ASSERT_TRUE(fs::exists(ini()));

    for (const char* option : {"WIN", "windows", "/win95"}) {
        fe = testsupport::RecordingFrontend{};
        EXPECT_EQ(rerun({option}), 0);
        EXPECT_EQ(fe.out, "") << option;
        EXPECT_EQ(machine->vga().mode(), 3) << option;
        EXPECT_EQ(machine->dos().cwd_path(), "D:\\") << option;
    }
}

TEST_F(InstallerTest, OtherOptionsOrAMissingMarkerRunTheDialogs) {
    standard_medium();
    enters(4);
    ASSERT_EQ(run(), 0);
    // Not WIN: the renewal question comes; ESC there ends with the start hint.
    fe = testsupport::RecordingFrontend{};
    esc_at(1);
    EXPECT_EQ(rerun({"-WIN"}), 0);
    EXPECT_EQ(fe.out, kStartHint);
    EXPECT_EQ(machine->dos().cwd_path(), "C:\\QUARVEL");

    // A marker gone: no question, the notice box comes first; ESC there.
    // There is no installation to start: the abort text.
    fs::remove(dest("GRF/KU.DAX"));
    fe = testsupport::RecordingFrontend{};
    esc_at(1);
    EXPECT_EQ(rerun({"WIN"}), 0);
    EXPECT_EQ(fe.out, kAbortText);
    EXPECT_EQ(machine->dos().cwd_path(), "D:\\");
    EXPECT_FALSE(fs::exists(dest("GRF/KU.DAX")));
}

TEST_F(InstallerTest, IniPathIsReadWithoutBlanksAndTrailingBackslash) {
    standard_medium();
    cdir.write("QUARVEL.INI", std::string("C:\\MY GAMES\\") + '\0' + "junk");
    make_markers(cdir.path() / "MYGAMES");
    // ESC at the renewal question: the start hint leads into the path from the ini file.
    esc_at(1);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(std::string(inst::pfad), "C:\\MYGAMES");
    EXPECT_EQ(machine->dos().cwd_path(), "C:\\MYGAMES");
    EXPECT_EQ(fe.out, kStartHint);
}

// A bare drive is taken without any test (1 MB free is not refused) and
// stands for its root: the tree and the files go into C:\, the record is C:
// and its zero byte (the game appends "\FILE"), and a later run recognises
// the installation from it.
TEST_F(InstallerTest, BareDriveInstallsIntoItsRootAndIsRecordedAsTheDrive) {
    cfg.drives['C'].free_mb = 1;
    standard_medium();
    enter_at(1);              // notice
    type_path_at(2, "C:\\");  // no question follows: nothing is tested
    enter_at(3);              // result
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(fe.next_key, fe.keys.size());
    EXPECT_TRUE(ends_with(fe.out, kStartHint)) << fe.out;
    EXPECT_EQ(read_file(ini()), std::string("C:") + '\0');
    for (auto& [rel, bytes] : files) {
        std::string up = rel;
        for (char& ch : up) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_TRUE(read_file(cdir.path() / up) == bytes) << rel;
    }
    for (const char* sub : {"RES", "GRF", "MUS", "ANI"}) EXPECT_TRUE(fs::is_directory(cdir.path() / sub)) << sub;
    EXPECT_EQ(machine->dos().cwd_path(), "C:\\");
    fe = testsupport::RecordingFrontend{};
    EXPECT_EQ(rerun({"WIN"}), 0);
    EXPECT_EQ(fe.out, "") << "recognised";
}

// ---- runs that fail -----------------------------------------------------------

// Each failure ends with the abort text, writes no ini file, leaves an
// older one as it was and leaves no partial file behind.
class InstallerFailureTest : public InstallerTest {
protected:
    void expect_failed_run() {
        EXPECT_TRUE(ends_with(fe.out, kAbortText)) << fe.out;
        EXPECT_FALSE(fs::exists(ini()));
        EXPECT_FALSE(fs::exists(cdir.path() / "QUARVEL.$$$"));
        EXPECT_EQ(machine->vga().mode(), 3);
        EXPECT_EQ(machine->dos().open_files(), 0u);
        // Whatever arrived is complete.
        for (auto& name : dest_files()) {
            const std::string* src = source_of(name);
            ASSERT_NE(src, nullptr) << name;
            EXPECT_TRUE(read_file(dest(name)) == *src) << name;
        }
    }
};

TEST_F(InstallerFailureTest, EscDuringTheCopyStopsWithoutPartialFile) {
    add_file("big.dat", pattern_bytes(100000, 9));
    add_file("after.dat", "after");
    make_medium("big.dat\nafter.dat\n");
    enters(3);    // notice, path, "create?"
    esc_at(3);    // waiting when the copy run starts
    enter_at(4);  // "Installation unterbrochen."
    EXPECT_EQ(run(), 0);
    expect_failed_run();
    EXPECT_FALSE(fs::exists(dest("BIG.DAT")));
    EXPECT_FALSE(fs::exists(dest("AFTER.DAT")));
}

TEST_F(InstallerFailureTest, MissingListShowsTwoBoxesAndCopiesNothing) {
    dir.write("res/tessmar.tsm", pcx(64, 48, 3));
    dir.write("res/ver_res.tsm", pcx(640, 320, 7));
    dir.write("quarvel.exe", "x");
    enters(5);  // notice, path, create?, "fehlt", "unterbrochen"
    EXPECT_EQ(run(), 0);
    expect_failed_run();
    EXPECT_TRUE(dest_files().empty());
    EXPECT_EQ(fe.next_key, 5u);  // both boxes waited for their key
}

TEST_F(InstallerFailureTest, AFileThatCannotBeCopiedStopsTheRun) {
    struct Case {
        const char* what;
        std::string list;
    } cases[] = {
        {"destination directory missing", "first.dat\nnew\\x.dat\nlast.dat\n"},
        {"line above the destination", "first.dat\n..\\x.dat\nlast.dat\n"},
        {"line that climbs out of a folder", "first.dat\nnew\\..\\..\\x.dat\nlast.dat\n"},
        {"path too long", "first.dat\n" + std::string(90, 'a') + "\\x.dat\nlast.dat\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d, cd;
        fresh_case(d, cd.path(), c.list);
        d.write("first.dat", "first");
        d.write("last.dat", "last");
        d.write("new/x.dat", "x");
        d.write("x.dat", "x");
        TempDir outside;
        outside.write("secret.dat", "secret");
        fs::create_symlink(outside.path() / "secret.dat", d.path() / "link.dat");
        cd.write("QUARVEL.INI", std::string("C:\\OLD") + '\0');
        fs::create_directories(cd.path() / "OLD");
        // notice, path (C:\OLD exists: no question), failure box, "unterbrochen".
        enters(4);
        EXPECT_EQ(run(), 0);
        EXPECT_TRUE(ends_with(fe.out, kAbortText)) << fe.out;
        EXPECT_EQ(fe.next_key, 4u);
        EXPECT_EQ(read_file(cd.path() / "QUARVEL.INI"), std::string("C:\\OLD") + '\0');
        EXPECT_EQ(read_file(cd.path() / "OLD" / "FIRST.DAT"), "first");
        EXPECT_FALSE(fs::exists(cd.path() / "OLD" / "LAST.DAT"));
        EXPECT_FALSE(fs::exists(cd.path() / "OLD" / "LINK.DAT"));
        EXPECT_FALSE(fs::exists(cd.path() / "X.DAT"));
        EXPECT_FALSE(fs::exists(cd.path() / "OLD" / "NEW"));
        EXPECT_EQ(machine->dos().open_files(), 0u);
    }
}

// A medium whose folder `locked` is there but cannot be read, as a folder
// this user may not read or a failing disc's: the host file system says so
// with DOS's read fault.
class UnreadableFolderFs : public pc::HostFolderFs {
public:
    UnreadableFolderFs(const fs::path& folder, std::string locked)
        : HostFolderFs(folder, true), locked_(std::move(locked)) {}
    pc::FsFolderPtr open_folder(const pc::FsFolder& parent, const std::string& name, pc::DosError* error) override {
        if (name != locked_) return HostFolderFs::open_folder(parent, name, error);
        if (error) *error = pc::DosError::ReadFault;
        return nullptr;
    }

private:
    std::string locked_;
};

// A folder of the medium that cannot be read is not an empty one: its line
// stops the run as a file that cannot be read does, and no ini file says
// that a game without its files is installed.
TEST_F(InstallerFailureTest, AFolderOfTheMediumThatCannotBeReadStopsTheRun) {
    add_file("first.dat", "first");
    dir.write("mus/a.dat", "a");
    dir.write("last.dat", "last");
    make_medium("first.dat\nmus\\*.*\nlast.dat\n");
    cfg.drives['D'].file_system = std::make_shared<UnreadableFolderFs>(dir.path(), "mus");
    enters(5);  // notice, path, create?, failure box, "unterbrochen"
    EXPECT_EQ(run(), 0);
    expect_failed_run();
    EXPECT_EQ(fe.next_key, 5u);  // both boxes waited for their key
    EXPECT_EQ(dest_files(), std::vector<std::string>{"FIRST.DAT"});
}

// Lines with a drive name no file below the source (D:\C:\AUTOEXEC.BAT) and
// are passed over as lines that match nothing; a line from the root does
// not stop the run either, and writes nothing outside the destination; a
// ".." that stays inside the tree is followed. The rest installs.
TEST_F(InstallerTest, LinesThatNameNoFileBelowTheSourceArePassedOver) {
    add_file("first.dat", "first");
    add_file("in.dat", "in");
    add_file("last.dat", "last");
    dir.write("x.dat", "x");
    dir.write("autoexec.bat", "from the medium");
    dir.write("grf/ku.dax", "ku");
    cdir.write("AUTOEXEC.BAT", "keep");
    make_medium("first.dat\nc:\\autoexec.bat\n\\x.dat\n/x.dat\nd:x.dat\nd:\\x.dat\ngrf\\..\\in.dat\nlast.dat\n");
    enters(4);  // notice, path, create?, result
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(fe.next_key, 4u);
    EXPECT_TRUE(ends_with(fe.out, kStartHint)) << fe.out;
    // D:\\X.DAT, where DOS finds nothing, is taken here for D:\X.DAT: it
    // may arrive, below the destination.
    std::vector<std::string> got = dest_files();
    std::erase(got, "X.DAT");
    EXPECT_EQ(got, (std::vector<std::string>{"FIRST.DAT", "IN.DAT", "LAST.DAT"}));
    for (auto& [rel, bytes] : files) EXPECT_EQ(read_file(dest(rel)), bytes) << rel;
    EXPECT_EQ(read_file(cdir.path() / "AUTOEXEC.BAT"), "keep");
    EXPECT_FALSE(fs::exists(cdir.path() / "X.DAT"));
    EXPECT_FALSE(fs::exists(cdir.path() / "QUARVEL" / "C:"));
    EXPECT_EQ(read_file(ini()), std::string("C:\\QUARVEL") + '\0');
}

TEST_F(InstallerFailureTest, DestinationPathOverItsBufferIsRefused) {
    // 56 characters of destination, the editor's limit, and a 35-character
    // directory part: the directory fits its 95 characters, the file's full
    // destination path (105) does not fit its 100.
    const std::string deep = "AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD";
    const std::string target = "C:\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH";
    ASSERT_EQ(target.size(), 56u);
    ASSERT_EQ(deep.size(), 35u);
    add_file("first.dat", "first");
    add_file("AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/ABCDEFGH.DAT", "deep");
    add_file("last.dat", "last");
    make_medium("first.dat\n" + deep + "\\abcdefgh.dat\nlast.dat\n");
    cdir.write("QUARVEL.INI", target + '\0');
    fs::path host_target = cdir.path() / "ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH";
    fs::create_directories(host_target / "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD");
    enters(4);  // notice, path, failure box, "unterbrochen"
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(ends_with(fe.out, kAbortText)) << fe.out;
    EXPECT_EQ(fe.next_key, 4u);
    EXPECT_EQ(read_file(host_target / "FIRST.DAT"), "first");
    EXPECT_FALSE(fs::exists(host_target / "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/ABCDEFGH.DAT"));
    EXPECT_FALSE(fs::exists(host_target / "LAST.DAT"));
    EXPECT_EQ(read_file(ini()), target + '\0');
}

TEST_F(InstallerFailureTest, WriteErrorStopsTheRunAndRemovesThePartialFile) {
    add_file("small.dat", pattern_bytes(3000, 10));
    add_file("big.dat", pattern_bytes(60000, 11));
    add_file("last.dat", "last");
    make_medium("small.dat\nbig.dat\nlast.dat\n");
    enters(5);  // notice, path, create?, write failure, "unterbrochen"
    // The host refuses files beyond 40000 bytes: a full disk in the middle of big.dat.
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 40000;
    setrlimit(RLIMIT_FSIZE, &small);
    int status = run();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(status, 0);
    expect_failed_run();
    EXPECT_EQ(fe.next_key, 5u);
    EXPECT_TRUE(read_file(dest("SMALL.DAT")) == files[0].second);
    EXPECT_FALSE(fs::exists(dest("BIG.DAT")));
    EXPECT_FALSE(fs::exists(dest("LAST.DAT")));
}

TEST_F(InstallerFailureTest, AbortedRunLeavesAnOlderIniFileAlone) {
    standard_medium();
    cdir.write("QUARVEL.INI", std::string("C:\\QUARVEL") + '\0');
    enters(2);    // notice, path
    enter_at(3);  // "create?", with ESC waiting behind it for the copy run
    esc_at(3);
    enter_at(4);  // "Installation unterbrochen."
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(ends_with(fe.out, kAbortText)) << fe.out;
    EXPECT_EQ(read_file(ini()), std::string("C:\\QUARVEL") + '\0');
}

TEST_F(InstallerFailureTest, TooLittleSpaceRefusesTheDestination) {
    standard_medium();
    cfg.drives['C'].free_mb = 19;
    enters(3);  // notice, path, "Zuwenig Platz" box
    esc_at(4);  // the editor again: give up
    EXPECT_EQ(run(), 0);
    expect_failed_run();
    EXPECT_FALSE(fs::exists(cdir.path() / "QUARVEL"));
}

TEST_F(InstallerFailureTest, FullDiskStopsTheRunAndKeepsNoPartialFile) {
    // 20 MB free passes the space test; the 21 MB file does not fit.
    cfg.drives['C'].free_mb = 20;
    add_file("small.dat", pattern_bytes(3000, 12));
    add_file("huge.dat", pattern_bytes(21 << 20, 13));
    make_medium("small.dat\nhuge.dat\n");
    enters(5);  // notice, path, create?, write failure, "unterbrochen"
    EXPECT_EQ(run(), 0);
    expect_failed_run();
    EXPECT_TRUE(read_file(dest("SMALL.DAT")) == files[0].second);
    EXPECT_FALSE(fs::exists(dest("HUGE.DAT")));
}

// ---- start-up -------------------------------------------------------------------

TEST_F(InstallerTest, StartUpFailuresEndInTextModeWithTheirMessage) {
    struct Case {
        const char* what;
        uint32_t xms_kb, conventional_kb;
        bool vesa;
        std::string out;
        uint16_t xms_handles = 32;
    } cases[] = {
        {"no XMS driver", 0, 640, true, "\nKein XMS"},
        {"999 KB XMS", 999, 640, true, "\nKein XMS"},
        {"XMS free but no handle to give", 16384, 640, true, "\nZuwenig XMS", 0},
        {"too little DOS memory", 16384, 200, true, "\nZuwenig DOS-Speicher"},
        {"no VESA BIOS", 16384, 640, false, ""},
    };
    standard_medium();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cfg.xms_kb = c.xms_kb;
        cfg.conventional_kb = c.conventional_kb;
        cfg.vesa.present = c.vesa;
        cfg.xms_handles = c.xms_handles;
        machine.reset();
        fe = testsupport::RecordingFrontend{};
        boot();
        uint32_t free_paras = machine->free_paragraphs();
        uint32_t free_xms = machine->xms().free_kb();
        enters(4);
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(fe.out, c.out);
        EXPECT_EQ(machine->vga().mode(), 3);
        EXPECT_FALSE(fs::exists(ini()));
        EXPECT_TRUE(dest_files().empty());
        // What start-up obtained before it gave up is back.
        EXPECT_EQ(machine->xms().free_kb(), free_xms);
        EXPECT_EQ(machine->free_paragraphs(), free_paras);
        EXPECT_EQ(fe.next_key, 0u);
    }
}

TEST_F(InstallerTest, ThousandKbOfXmsIsEnough) {
    standard_medium();
    cfg.xms_kb = 1000;
    enters(4);
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(ends_with(fe.out, kStartHint)) << fe.out;
    EXPECT_TRUE(fs::exists(ini()));
}

TEST_F(InstallerTest, MissingLogoEndsThroughTheShutdownRoutine) {
    standard_medium();
    fs::remove(dir.path() / "res" / "tessmar.tsm");
    boot();
    uint32_t free_xms = machine->xms().free_kb();
    pc::RealAddr v23 = machine->vector(0x23);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(fe.out, kAbortText);
    EXPECT_EQ(machine->vga().mode(), 3);
    EXPECT_EQ(machine->xms().free_kb(), free_xms);
    EXPECT_EQ(machine->vector(0x23), v23);
    EXPECT_FALSE(fs::exists(ini()));
}

TEST_F(InstallerTest, BreakHandlersAreInForceUntilTheEnd) {
    standard_medium();
    boot();
    pc::RealAddr before[3] = {machine->vector(0x1B), machine->vector(0x23), machine->vector(0x24)};
    inst::program_start();
    std::strcpy(inst::res_p, "res\\");
    try {
        inst::init_ed(0);
    } catch (const pc::ProgramExit& e) {
        FAIL() << "exit " << e.status << fe.out;
    }
    pc::RealAddr dummy = pc::far_proc(inst::dummy1);
    EXPECT_EQ(machine->vector(0x1B), dummy);
    EXPECT_EQ(machine->vector(0x23), dummy);
    EXPECT_EQ(machine->vector(0x24), dummy);
    EXPECT_EQ(inst::B_COL, inst::col_lut(5, 5, 27, inst::sys_pal));
    EXPECT_NE(inst::pbBuf, nullptr);
    EXPECT_NE(inst::ppp, nullptr);
    EXPECT_NE(inst::ehand, 0);
    inst::end_pb();
    EXPECT_EQ(machine->vector(0x1B), before[0]);
    EXPECT_EQ(machine->vector(0x23), before[1]);
    EXPECT_EQ(machine->vector(0x24), before[2]);
    EXPECT_EQ(inst::pbBuf, nullptr);
    EXPECT_EQ(inst::ehand, 0);
    EXPECT_EQ(install_mus::sound & install_mus::kSoundRunning, 0);
}

// ---- nothing lost ---------------------------------------------------------------

TEST(ShownPath, ALongPathKeepsItsEndBehindAMark) {
    struct Case {
        std::string path, shown;
    } cases[] = {
        {"C:\\QUARVEL\\GRF\\KU.DAX", "C:\\QUARVEL\\GRF\\KU.DAX"},
        {std::string(60, 'A'), std::string(60, 'A')},
        {std::string(61, 'A') + "\\KU.DAX", "..." + std::string(50, 'A') + "\\KU.DAX"},
        {"C:\\" + std::string(90, 'B') + "\\NAME.EXT", "..." + std::string(48, 'B') + "\\NAME.EXT"},
        {"", ""},
    };
    for (const auto& c : cases) {
        char out[inst::kShownPathChars + 1];
        EXPECT_EQ(std::string(inst::shown_path(out, c.path.c_str())), c.shown) << c.path;
    }
}

// A destination that is the source folder, or a file that is its own
// source, is never opened for writing: a message, then the run ends as an
// interrupted installation with every medium file as it was.
TEST_F(InstallerFailureTest, DestinationThatIsTheSourceIsRefused) {
    enum Setup { kMediumRoot, kSameFolderOtherDrive, kHardLink };
    struct Case {
        const char* what;
        Setup setup;
        const char* typed;  // nullptr: the default from the ini file
    } cases[] = {
        {"the medium's root typed as the destination", kMediumRoot, "D:\\"},
        {"the medium's drive with no directory", kMediumRoot, "D:"},
        {"drive C: mapped onto the medium's folder", kSameFolderOtherDrive, "C:\\"},
        {"an installed file that is a hard link to its source", kHardLink, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d, cd;
        fresh_case(d, c.setup == kSameFolderOtherDrive ? d.path() : cd.path(), "big.dat\nsmall.dat\n");
        const std::string big = pattern_bytes(100000, 21), small = "small";
        d.write("big.dat", big);
        d.write("small.dat", small);
        if (c.setup == kHardLink) {
            fs::create_directories(cd.path() / "GAME");
            fs::create_hard_link(d.path() / "big.dat", cd.path() / "GAME" / "BIG.DAT");
            cd.write("QUARVEL.INI", std::string("C:\\GAME") + '\0');
        }
        enter_at(1);  // notice
        if (c.typed) type_path_at(2, c.typed);
        else enter_at(2);  // the path from the ini file, which exists
        enter_at(3);       // the refusal
        enter_at(4);       // "Installation unterbrochen."
        enter_at(5);       // not wanted
        EXPECT_EQ(run(), 0);
        EXPECT_TRUE(ends_with(fe.out, kAbortText)) << fe.out;
        EXPECT_EQ(fe.next_key, fe.keys.size() - 1) << "two boxes";
        EXPECT_TRUE(read_file(d.path() / "big.dat") == big);
        EXPECT_EQ(read_file(d.path() / "small.dat"), small);
        EXPECT_FALSE(fs::exists(d.path() / "QINSTALL.$$$"));
        EXPECT_FALSE(fs::exists(d.path() / "QUARVEL.INI"));
        EXPECT_FALSE(fs::exists(d.path() / "RES" / "RES"));
        if (c.setup == kHardLink) {
            EXPECT_EQ(read_file(cd.path() / "QUARVEL.INI"), std::string("C:\\GAME") + '\0');
            EXPECT_FALSE(fs::exists(cd.path() / "GAME" / "SMALL.DAT"));
        }
        EXPECT_EQ(machine->dos().open_files(), 0u);
    }
}

// A second installation over a first that is stopped in the middle of a
// file (ESC, a failed write, the program ended from outside) leaves that
// file as the first installation left it: never none, never a part.
TEST_F(InstallerTest, AStoppedCopyLeavesTheEarlierFileWhole) {
    enum Stop { kEscKey, kWriteFails, kHostEnds };
    struct Case {
        const char* what;
        Stop stop;
        bool earlier;  // a first installation exists
    } cases[] = {
        {"ESC over an earlier installation", kEscKey, true},
        {"a failed write over an earlier installation", kWriteFails, true},
        {"the host ends the program over an earlier installation", kHostEnds, true},
        {"the host ends the first installation", kHostEnds, false},
    };
    const std::string old_big = pattern_bytes(300000, 31), new_big = pattern_bytes(300000, 32);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d, cd;
        fresh_case(d, cd.path(), "big.dat\nafter.dat\n");
        d.write("big.dat", new_big);
        d.write("after.dat", "new after");
        fs::path game = cd.path() / "GAME";
        fs::create_directories(game);
        if (c.earlier) {
            cd.write("GAME/BIG.DAT", old_big);
            cd.write("GAME/AFTER.DAT", "old after");
        }
        cd.write("QUARVEL.INI", std::string("C:\\GAME") + '\0');
        // Machine calls that take their time: the copy spans many polls.
        cfg.call_cost = 200;
        machine.reset();
        enter_at(1);  // notice
        enter_at(2);  // C:\GAME exists: no question
        // The stop comes while BIG.DAT is being written; the keys for the
        // boxes that follow come well after it.
        bool stopped = false;
        fe.on_poll = [&](pc::Machine& m) {
            if (stopped || !fs::exists(game / "QINSTALL.$$$")) return;
            stopped = true;
            if (c.stop == kEscKey) m.key_event(kEscScan, kEsc);
            if (c.stop == kHostEnds) m.request_quit();
            for (uint64_t k = 1; k <= 3; ++k) fe.keys.push_back({m.now_ns() + k * 3'000'000'000u, kEnterScan, kEnter});
        };

        struct rlimit old;
        getrlimit(RLIMIT_FSIZE, &old);
        auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        if (c.stop == kWriteFails) {
            struct rlimit small = old;
            small.rlim_cur = 100000;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        bool host_ended = false;
        try {
            run();
        } catch (const pc::HostQuit&) {
            host_ended = true;
        }
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, old_handler);

        EXPECT_TRUE(stopped) << "the copy was stopped in the middle";
        EXPECT_EQ(host_ended, c.stop == kHostEnds);
        if (c.earlier) {
            EXPECT_TRUE(read_file(game / "BIG.DAT") == old_big);
            EXPECT_EQ(read_file(game / "AFTER.DAT"), "old after");
        } else {
            EXPECT_FALSE(fs::exists(game / "BIG.DAT"));
            EXPECT_FALSE(fs::exists(game / "AFTER.DAT"));
        }
        EXPECT_FALSE(fs::exists(game / "QINSTALL.$$$"));
        EXPECT_EQ(read_file(cd.path() / "QUARVEL.INI"), std::string("C:\\GAME") + '\0');
        EXPECT_EQ(machine->dos().open_files(), 0u);
        if (host_ended) {
            EXPECT_EQ(inst::run_open, 1) << "the host can tell an interrupted installation";
        } else {
            EXPECT_TRUE(ends_with(fe.out, kAbortText)) << fe.out;
        }
    }
}

// A medium file that another program changes while it is copied fails the
// copy with the read error's box: never a cut or mixed file reported as an
// installation.
TEST_F(InstallerFailureTest, ASourceChangedDuringItsCopyFailsTheCopy) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
    } cases[] = {
        {"cut short", [](const fs::path& p) { fs::resize_file(p, 100000); }},
        {"cut at a block's end", [](const fs::path& p) { fs::resize_file(p, 8192 * 3); }},
        {"lengthened", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "more"; }},
        {"rewritten, its time moved",
         [](const fs::path& p) {
             auto t = fs::last_write_time(p);
             std::fstream(p, std::ios::in | std::ios::out | std::ios::binary).write("X", 1);
             fs::last_write_time(p, t + std::chrono::seconds(2));
         }},
    };
    const std::string big = pattern_bytes(300000, 51);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d, cd;
        fresh_case(d, cd.path(), "first.dat\nbig.dat\nafter.dat\n");
        d.write("first.dat", "first");
        fs::path source = d.write("big.dat", big);
        d.write("after.dat", "after");
        cfg.call_cost = 200;  // the copy spans many polls
        machine.reset();
        enters(3);  // notice, path, create?
        // The change comes while BIG.DAT is being written; the keys for the
        // read error's box and the closing box come well after it.
        bool changed = false;
        fe.on_poll = [&](pc::Machine& m) {
            fs::path temp = cd.path() / "QUARVEL" / "QINSTALL.$$$";
            if (changed || !fs::exists(temp) || read_file(cd.path() / "QUARVEL" / "FIRST.DAT") != "first") return;
            changed = true;
            c.change(source);
            for (uint64_t k = 1; k <= 2; ++k) fe.keys.push_back({m.now_ns() + k * 3'000'000'000u, kEnterScan, kEnter});
        };
        EXPECT_EQ(run(), 0);
        EXPECT_TRUE(changed) << "the source changed in the middle of its copy";
        EXPECT_EQ(fe.next_key, 5u) << "the read error's box and the closing box each took their key";
        EXPECT_TRUE(ends_with(fe.out, kAbortText)) << fe.out;
        EXPECT_EQ(read_file(cd.path() / "QUARVEL" / "FIRST.DAT"), "first");
        EXPECT_FALSE(fs::exists(cd.path() / "QUARVEL" / "BIG.DAT"));
        EXPECT_FALSE(fs::exists(cd.path() / "QUARVEL" / "AFTER.DAT"));
        EXPECT_FALSE(fs::exists(cd.path() / "QUARVEL" / "QINSTALL.$$$"));
        EXPECT_FALSE(fs::exists(cd.path() / "QUARVEL.INI"));
        EXPECT_EQ(machine->dos().open_files(), 0u);
    }
}

// A complete copy replaces the earlier file and leaves no temporary file.
TEST_F(InstallerTest, ASecondInstallationReplacesEveryFile) {
    add_file("big.dat", pattern_bytes(100000, 41));
    add_file("sub/x.dat", "x");
    make_medium("big.dat\nsub\\x.dat\n");
    fs::create_directories(cdir.path() / "GAME" / "SUB");
    cdir.write("GAME/BIG.DAT", "old");
    cdir.write("GAME/SUB/X.DAT", std::string(20000, 'o'));
    cdir.write("QUARVEL.INI", std::string("C:\\GAME") + '\0');
    enters(3);  // notice, path (exists), result
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(read_file(cdir.path() / "GAME" / "BIG.DAT") == files[0].second);
    EXPECT_EQ(read_file(cdir.path() / "GAME" / "SUB" / "X.DAT"), "x");
    EXPECT_FALSE(fs::exists(cdir.path() / "GAME" / "QINSTALL.$$$"));
    EXPECT_FALSE(fs::exists(cdir.path() / "GAME" / "SUB" / "QINSTALL.$$$"));
    EXPECT_TRUE(ends_with(fe.out, kStartHint)) << fe.out;
}

// Without its record an installation is not found again: a failed ini
// write is a failed run, and an older ini file stays as it was.
TEST_F(InstallerTest, FailedIniWriteIsAFailedRun) {
    enum Fault { kDiskFull, kNameIsAFolder };
    struct Case {
        const char* what;
        Fault fault;
    } cases[] = {{"drive C: is full", kDiskFull}, {"C:\\QUARVEL.INI is a folder", kNameIsAFolder}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d, cd, e;
        fresh_case(d, cd.path(), "a.dat\n");
        cfg.drives['E'] = e.path();
        cfg.drives['C'].free_mb = c.fault == kDiskFull ? 0 : 100;
        cfg.drives['E'].free_mb = 100;
        d.write("a.dat", "a");
        if (c.fault == kDiskFull) cd.write("QUARVEL.INI", std::string("C:\\OLD") + '\0');
        else fs::create_directories(cd.path() / "QUARVEL.INI");
        enter_at(1);  // notice
        type_path_at(2, "E:\\QUARVEL");
        enter_at(3);  // create it
        enter_at(4);  // the failure
        enter_at(5);  // not wanted: no success box
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(fe.next_key, fe.keys.size() - 1);
        EXPECT_TRUE(ends_with(fe.out, kAbortText)) << fe.out;
        EXPECT_EQ(read_file(e.path() / "QUARVEL" / "A.DAT"), "a");
        if (c.fault == kDiskFull) EXPECT_EQ(read_file(cd.path() / "QUARVEL.INI"), std::string("C:\\OLD") + '\0');
        else EXPECT_TRUE(fs::is_directory(cd.path() / "QUARVEL.INI"));
        EXPECT_FALSE(fs::exists(cd.path() / "QUARVEL.$$$"));
        EXPECT_EQ(machine->dos().cwd_path(), "D:\\");
    }
}

// A relative destination is one place below its drive's current directory:
// the tree, the files and the ini file all name it, and nothing else is made.
TEST_F(InstallerTest, RelativeDestinationIsInstalledInOnePlace) {
    add_file("a.dat", "a");
    add_file("grf/b.dat", "b");
    make_medium("a.dat\ngrf\\b.dat\n");
    boot();
    fs::create_directories(cdir.path() / "BASE");
    ASSERT_EQ(pc::dos_chdir("C:\\BASE"), 0);
    enter_at(1);
    type_path_at(2, "C:GAMES");
    enter_at(3);  // create it
    enter_at(4);  // result
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(ends_with(fe.out, kStartHint)) << fe.out;
    EXPECT_EQ(read_file(ini()), std::string("C:\\BASE\\GAMES") + '\0');
    EXPECT_EQ(read_file(cdir.path() / "BASE" / "GAMES" / "A.DAT"), "a");
    EXPECT_EQ(read_file(cdir.path() / "BASE" / "GAMES" / "GRF" / "B.DAT"), "b");
    std::vector<std::string> folders;
    for (auto& entry : fs::recursive_directory_iterator(cdir.path()))
        if (entry.is_directory()) folders.push_back(fs::relative(entry.path(), cdir.path()).string());
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::string>{"BASE", "BASE/GAMES", "BASE/GAMES/ANI", "BASE/GAMES/GRF",
                                                 "BASE/GAMES/MUS", "BASE/GAMES/RES"}));
    EXPECT_EQ(machine->dos().cwd_path(), "C:\\BASE\\GAMES");
}

// The ini file's path ends at a line end as well as at its zero byte; an
// empty path is no installation, not the medium's own root.
TEST_F(InstallerTest, IniPathEndsAtALineEndAndAnEmptyOneIsNoInstallation) {
    struct Case {
        std::string ini;
        const char* pfad;
        bool recognised;
    } cases[] = {
        {"C:\\GAME\r\n", "C:\\GAME", true},
        {"C:\\GAME\n", "C:\\GAME", true},
        {std::string("C:\\GAME\\\r\n") + '\0', "C:\\GAME", true},
        {"C:\\GAME\rjunk", "C:\\GAME", true},
        {"", "c:\\QUARVEL", false},
        {"\r\n", "c:\\QUARVEL", false},
        {std::string(1, '\0'), "c:\\QUARVEL", false},
    };
    standard_medium();  // marker files at the medium's root
    make_markers(cdir.path() / "GAME");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.ini));
        cdir.write("QUARVEL.INI", c.ini);
        machine.reset();
        fe = testsupport::RecordingFrontend{};
        esc_at(1);  // the renewal question when recognised, else the notice
        EXPECT_EQ(run(), 0);
        EXPECT_STREQ(inst::pfad, c.pfad);
        EXPECT_EQ(fe.out, c.recognised ? kStartHint : kAbortText);
        EXPECT_EQ(machine->dos().cwd_path(), c.recognised ? "C:\\GAME" : "D:\\");
    }
}

// Without an installation to start, every way out that installed nothing
// ends with the abort text and stays in the start directory.
TEST_F(InstallerTest, NothingInstalledEndsWithTheAbortText) {
    struct Case {
        const char* what;
        bool logo;
        std::vector<std::pair<uint8_t, uint8_t>> keys;  // one a step
    } cases[] = {
        {"the logo is missing", false, {}},
        {"ESC at the notice", true, {{kEscScan, kEsc}}},
        {"ESC in the destination editor", true, {{kEnterScan, kEnter}, {kEscScan, kEsc}}},
        {"CANCEL at \"Pfad erstellen?\"", true, {{kEnterScan, kEnter}, {kEnterScan, kEnter}, {kEscScan, kEsc}}},
    };
    standard_medium();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.logo) dir.write("res/tessmar.tsm", pcx(64, 48, 3));
        else fs::remove(dir.path() / "res" / "tessmar.tsm");
        machine.reset();
        fe = testsupport::RecordingFrontend{};
        for (size_t i = 0; i < c.keys.size(); ++i) key_at(int(i) + 1, c.keys[i].first, c.keys[i].second);
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(fe.out, kAbortText);
        EXPECT_EQ(fe.next_key, c.keys.size());
        EXPECT_EQ(machine->dos().cwd_path(), "D:\\");
        EXPECT_FALSE(fs::exists(cdir.path() / "QUARVEL"));
        EXPECT_EQ(inst::missing_file != nullptr, !c.logo);
    }
}

}  // namespace
