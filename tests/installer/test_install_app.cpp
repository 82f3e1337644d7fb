// The quarvel-install executable run headless with scripted keys: a medium
// folder as drive D:, the destination drive C: in a scratch folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <fstream>
#include <vector>
#include <string>

#include "disc/disc_images.h"
#include "support/test_machine.h"
#include "tools/run_command.h"

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::TempDir;

#include "installer_texts.h"

namespace {

using installtest::kAbortText;
using installtest::kStartHint;
using installtest::pcx;


class InstallAppTest : public ::testing::Test {
protected:
    TempDir cdir, work;

    // What the run said on stderr.
    std::string err() const { return read_file(work.path() / "err.txt"); }

    testrun::Result install(const fs::path& medium, const std::string& script, const std::string& args = "",
                            const std::string& host_options = "") {
        fs::path input = work.path() / "keys.txt";
        std::ofstream(input) << script;
        std::string cmd = std::string(QUARVEL_INSTALL) + " --headless --time-limit 300 " + host_options +
                          " --drive D=" + testrun::quote(medium) + " --drive C=" + testrun::quote(cdir.path()) +
                          " --input " + testrun::quote(input) + (args.empty() ? "" : " -- " + args) + " 2>" +
                          testrun::quote(work.path() / "err.txt");
        return testrun::run(cmd);
    }

    // The two pictures every run of the installer shows, below `under` of a
    // medium's folder.
    static void write_pictures(TempDir& medium, const std::string& under = "") {
        medium.write(under + "res/tessmar.tsm", pcx(64, 48, 3));
        medium.write(under + "res/ver_res.tsm", pcx(640, 320, 7));
    }

    // Every file of the medium but the unlisted ones arrives byte for byte;
    // FLI files stay behind.
    void expect_installed(const fs::path& medium, const std::vector<std::string>& unlisted) {
        size_t copied = 0;
        for (auto& e : fs::recursive_directory_iterator(medium)) {
            if (!e.is_regular_file()) continue;
            std::string rel = fs::relative(e.path(), medium).string();
            std::string up = rel;
            for (char& c : up) c = char(std::toupper(static_cast<unsigned char>(c)));
            fs::path dst = cdir.path() / "QUARVEL" / up;
            if (up.find(".FLI") != std::string::npos ||
                std::find(unlisted.begin(), unlisted.end(), up) != unlisted.end()) {
                EXPECT_FALSE(fs::exists(dst)) << rel;
            } else {
                EXPECT_TRUE(fs::exists(dst) && read_file(dst) == read_file(e.path())) << rel;
                ++copied;
            }
        }
        EXPECT_GT(copied, 0u);
        EXPECT_EQ(read_file(cdir.path() / "QUARVEL.INI"), std::string("C:\\QUARVEL") + '\0');
    }
};

const char* const kInstallKeys =
    "wait 1000\nkey Enter\n"   // notice
    "wait 1000\nkey Enter\n"   // destination
    "wait 1000\nkey Enter\n"   // create it
    "wait 1000\nkey Enter\n";  // result

TEST_F(InstallAppTest, InstallsASmallMediumThenAWinRunEndsSilently) {
    TempDir medium;
    write_pictures(medium);
    medium.write("tarvent.ins", "quarvel.exe\r\nbelm.exe\r\nostk.exe\r\ngrf\\*.*\r\nres\\w_nest.tsm\r\nani\\*.*\r\n");
    medium.write("quarvel.exe", std::string(30000, 'q'));
    medium.write("belm.exe", "belm");
    medium.write("ostk.exe", "ostk");
    medium.write("grf/ku.dax", std::string(9000, 'k'));
    medium.write("res/w_nest.tsm", "nest");
    medium.write("ani/akt1.fli", "fli");

    auto first = install(medium.path(), kInstallKeys);
    EXPECT_EQ(first.status, 0);
    EXPECT_TRUE(first.output.size() >= kStartHint.size() &&
                first.output.compare(first.output.size() - kStartHint.size(), kStartHint.size(), kStartHint) == 0)
        << first.output;
    EXPECT_EQ(read_file(cdir.path() / "QUARVEL" / "QUARVEL.EXE"), std::string(30000, 'q'));
    EXPECT_EQ(read_file(cdir.path() / "QUARVEL" / "GRF" / "KU.DAX"), std::string(9000, 'k'));
    EXPECT_FALSE(fs::exists(cdir.path() / "QUARVEL" / "ANI" / "AKT1.FLI"));
    expect_installed(medium.path(), {"TARVENT.INS", "RES/TESSMAR.TSM", "RES/VER_RES.TSM"});

    auto again = install(medium.path(), "", "WIN");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.output, "");
}

// The installer on a medium file that another program cuts short in the
// middle of its copy: the copy fails with the read error's box, and the run
// installs no cut file and records no installation.
TEST_F(InstallAppTest, AMediumFileCutDuringItsCopyIsNotInstalled) {
    TempDir medium;
    write_pictures(medium);
    medium.write("tarvent.ins", "quarvel.exe\r\nbig.dat\r\n");
    medium.write("quarvel.exe", "q");
    fs::path big = medium.write("big.dat", "");
    fs::resize_file(big, size_t(512) << 20);  // sparse: read fast, written only as far as the cut
    fs::path temp = cdir.path() / "QUARVEL" / "QINSTALL.$$$";
    std::atomic<bool> done{false}, cut{false};
    std::thread cutter([&] {
        while (!done) {
            std::error_code ec;
            auto size = fs::file_size(temp, ec);
            if (!ec && size > (size_t(4) << 20)) {
                fs::resize_file(big, size_t(1) << 20);
                cut = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    auto r = install(medium.path(),
                     "wait 1000\nkey Enter\nwait 1000\nkey Enter\nwait 1000\nkey Enter\n"
                     "wait 3000\nkey Enter\nwait 3000\nkey Enter\n");  // ... the read error, the closing box
    done = true;
    cutter.join();
    ASSERT_TRUE(cut) << "the file was cut in the middle of its copy";
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.output.size() >= kAbortText.size() &&
                r.output.compare(r.output.size() - kAbortText.size(), kAbortText.size(), kAbortText) == 0)
        << r.output;
    EXPECT_EQ(read_file(cdir.path() / "QUARVEL" / "QUARVEL.EXE"), "q");
    EXPECT_FALSE(fs::exists(cdir.path() / "QUARVEL" / "BIG.DAT"));
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_FALSE(fs::exists(cdir.path() / "QUARVEL.INI"));
}

// The five blocks of start-up (238.9 KB, in paragraphs) need 287 KB of
// conventional memory beside the 48 KB of DOS and the program image; the
// buffers the program keeps in its own data segment take nothing from them,
// so with one KB less the only refusal is "Zuwenig DOS-Speicher", and with
// 287 KB the whole installation runs.
TEST_F(InstallAppTest, StartUpNeedsOnlyRoomForItsFiveBlocks) {
    TempDir medium;
    write_pictures(medium);
    medium.write("tarvent.ins", "a.dat\n");
    medium.write("a.dat", std::string(20000, 'a'));
    struct Case {
        int kb;
        bool enough;
    } cases[] = {{286, false}, {287, true}, {640, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kb);
        fs::remove_all(cdir.path() / "QUARVEL");
        fs::remove(cdir.path() / "QUARVEL.INI");
        auto r = install(medium.path(), kInstallKeys, "", "--mem " + std::to_string(c.kb));
        EXPECT_EQ(r.status, 0);
        if (c.enough) {
            EXPECT_TRUE(r.output.size() >= kStartHint.size() &&
                        r.output.compare(r.output.size() - kStartHint.size(), kStartHint.size(), kStartHint) == 0)
                << r.output;
            EXPECT_TRUE(read_file(cdir.path() / "QUARVEL" / "A.DAT") == std::string(20000, 'a'));
            EXPECT_EQ(read_file(cdir.path() / "QUARVEL.INI"), std::string("C:\\QUARVEL") + '\0');
        } else {
            EXPECT_EQ(r.output, "\nZuwenig DOS-Speicher");
            EXPECT_FALSE(fs::exists(cdir.path() / "QUARVEL"));
        }
    }
}

// A copy that went through but whose record cannot be written (a folder
// stands where C:\QUARVEL.INI goes) is a failed run, and the terminal says
// so: never that the game was installed.
TEST_F(InstallAppTest, ACopyWithoutItsRecordIsReportedAsAFailure) {
    TempDir medium;
    write_pictures(medium);
    medium.write("tarvent.ins", "a.dat\n");
    medium.write("a.dat", "a");
    fs::create_directory(cdir.path() / "QUARVEL.INI");
    auto r = install(medium.path(), kInstallKeys);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, kAbortText) << "no game to start";
    EXPECT_EQ(read_file(cdir.path() / "QUARVEL" / "A.DAT"), "a");
    const std::string e = err();
    EXPECT_NE(e.find("quarvel-install: the installation failed: C:\\QUARVEL.INI could not be written, so the game "
                     "is not recorded as installed (1 files (0.0 MB) were copied to C:\\QUARVEL: the folder " +
                     fs::canonical(cdir.path() / "QUARVEL").string() + ")\n"),
              std::string::npos)
        << e;
    EXPECT_EQ(e.find("installed 1 files"), std::string::npos) << e;
}

TEST_F(InstallAppTest, EscAtTheNoticeLeavesNothingBehind) {
    TempDir medium;
    write_pictures(medium);
    medium.write("tarvent.ins", "a.dat\n");
    medium.write("a.dat", "a");
    auto r = install(medium.path(), "wait 1000\nkey Esc\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, kAbortText) << "no game to start";
    EXPECT_EQ(err(), "");
    EXPECT_FALSE(fs::exists(cdir.path() / "QUARVEL.INI"));
    EXPECT_FALSE(fs::exists(cdir.path() / "QUARVEL"));
}

// Started where no medium is, the installer ends at once; the terminal
// learns which folder it looked in and how to map the medium.
TEST_F(InstallAppTest, WithoutAMediumStderrSaysWhereItLookedAndHowToMapOne) {
    struct Case {
        const char* what;
        bool logo;
        const char* missing;
        std::string keys;
    } cases[] = {
        {"an empty folder", false, "RES\\TESSMAR.TSM", ""},
        {"pictures but no install list", true, "TARVENT.INS",
         "wait 1000\nkey Enter\nwait 1000\nkey Enter\nwait 1000\nkey Enter\n"
         "wait 1000\nkey Enter\nwait 1000\nkey Enter\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir medium;
        if (c.logo) {
            write_pictures(medium);
        }
        auto r = install(medium.path(), c.keys);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, kAbortText);
        std::string e = err();
        EXPECT_EQ(e.rfind("\nquarvel-install: no installation medium: " + std::string(c.missing) + " is not in D:\\ (" +
                              fs::canonical(medium.path()).string() + ")",
                          0),
                  0u)
            << e;
        EXPECT_NE(e.find("--medium DIR"), std::string::npos) << e;
        EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 2) << e;
    }
}

// "quarvel-install game.iso" in the image's folder: a name without a '/' is
// the installer's own argument, and the terminal learns how to name the
// image or folder as the medium instead; other arguments get no word.
TEST_F(InstallAppTest, AMediumNamedWithoutASlashGetsAHint) {
    TempDir here;
    here.write("game.cue", "FILE \"game.bin\" BINARY\n");
    here.write("cdrom/readme.txt", "a folder");
    here.write("notes.txt", "no disc");
    const struct {
        const char* arg;
        std::string hint;  // empty: none
    } cases[] = {
        {"game.cue",
         "quarvel-install: 'game.cue' is taken for an argument of the installer, not for its medium: "
         "name the disc image with --medium game.cue (or as ./game.cue)\n"},
        {"cdrom",
         "quarvel-install: 'cdrom' is taken for an argument of the installer, not for its medium: "
         "name the folder with --medium cdrom (or as ./cdrom)\n"},
        {"notes.txt", ""},
        {"WIN", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        auto r = testrun::run("cd " + testrun::quote(here.path()) + " && " + QUARVEL_INSTALL +
                              " --headless --time-limit 60 --drive C=" + testrun::quote(cdir.path()) + " -- " + c.arg +
                              " 2>" + testrun::quote(work.path() / "err.txt"));
        EXPECT_EQ(r.status, 0);
        const std::string e = err();
        if (c.hint.empty()) {
            EXPECT_EQ(e.find("is taken for an argument"), std::string::npos) << e;
        } else {
            EXPECT_EQ(e.rfind(c.hint, 0), 0u) << e;
        }
        EXPECT_NE(e.find("no installation medium"), std::string::npos) << e;
    }
}

// A disc image that is not the game's (no logo, or no install list) is
// named as the medium that was given, not sent to look for a folder.
TEST_F(InstallAppTest, AWrongDiscIsNamed) {
    if (std::system("command -v genisoimage >/dev/null 2>&1") != 0) GTEST_SKIP() << "genisoimage is not installed";
    struct Case {
        const char* what;
        bool logo;
        const char* missing;
        std::string keys;
    } cases[] = {
        {"another disc", false, "RES\\TESSMAR.TSM", ""},
        {"no install list", true, "TARVENT.INS",
         "wait 1000\nkey Enter\nwait 1000\nkey Enter\nwait 1000\nkey Enter\n"
         "wait 1000\nkey Enter\nwait 1000\nkey Enter\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir disc;
        disc.write("files/readme.txt", "not the game");
        if (c.logo) {
            write_pictures(disc, "files/");
        }
        const fs::path iso =
            disctest::make_iso(disc.path() / "files", disc.path() / "Other Disc.iso", disctest::Names::Joliet);
        fs::path input = work.path() / "keys.txt";
        std::ofstream(input) << c.keys;
        auto r = testrun::run(std::string(QUARVEL_INSTALL) + " --headless --time-limit 300 --medium " +
                              testrun::quote(iso) + " --drive C=" + testrun::quote(cdir.path()) + " --input " +
                              testrun::quote(input) + " 2>" + testrun::quote(work.path() / "err.txt"));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(err(), "\nquarvel-install: no installation medium: " + std::string(c.missing) +
                             " is not in D:\\ (the disc " + iso.string() +
                             "): it is not the game's installation disc; name the game's disc, its "
                             "image or its folder with --medium\n");
    }
}

// The demo medium the build generates.
TEST_F(InstallAppTest, InstallsTheDemoMedium) {
    fs::path medium = QUARVEL_MEDIUM;
    ASSERT_TRUE(fs::exists(medium / "TARVENT.INS")) << "no demo medium at " << medium;
    auto r = install(medium, kInstallKeys);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.output.size() >= kStartHint.size() &&
                r.output.compare(r.output.size() - kStartHint.size(), kStartHint.size(), kStartHint) == 0)
        << r.output;
    expect_installed(medium, {"TARVENT.INS"});
    auto again = install(medium, "", "WIN");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.output, "");
}

}  // namespace
