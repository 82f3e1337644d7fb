// The programs as a desktop starts them, with no terminal to read: the
// installer's start screen when no medium is found, a disc dropped on the
// window (by the XDND protocol, as a file manager drops it) or chosen with
// the desktop's file chooser, the demo put over an installation of the game
// only when the person says so, failures before the window shown in it, an
// FLI dropped on the player. Screens are read back from grabs of a virtual
// X server.
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>

#include "disc/disc_images.h"
#include "support/test_machine.h"
#include "support/xserver.h"
#include "window_test.h"

namespace fs = std::filesystem;

namespace {

constexpr int kScreenW = 800, kScreenH = 600;
using testrun::quote;

bool have_tools() {
    return std::system("command -v xdotool >/dev/null 2>&1 && command -v ffmpeg >/dev/null 2>&1") == 0;
}

// A desktop's environment: a display, no sound device, home and settings
// of the test's own and no session bus (no desktop portal).
std::string desktop_env(const testsupport::XServer& x, const fs::path& dir) {
    return "ASAN_OPTIONS=detect_leaks=0 SDL_AUDIODRIVER=dummy DISPLAY=" + x.display() + " HOME=" + quote(dir) +
           " XDG_CONFIG_HOME=" + quote(dir / "config") + " XDG_DATA_HOME=" + quote(dir / "data") +
           " DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent ";
}

int xdo(const testsupport::XServer& x, const std::string& args) {
    return std::system(("DISPLAY=" + x.display() + " xdotool " + args + " >/dev/null 2>&1").c_str());
}

// The host's text on the screen now (a page, the message line), its lines
// joined with blanks.
std::string screen_text(const testsupport::XServer& x, const fs::path& png) {
    std::vector<uint8_t> rgb;
    if (!windowtest::grab_screen(x.display(), kScreenW, kScreenH, png.string(), rgb)) return "(no grab)";
    std::string text;
    for (const std::string& line : windowtest::screen_lines(rgb, kScreenW, kScreenH))
        text += (text.empty() ? "" : " ") + line;
    return text;
}

// Waits until the screen's host text holds each of `parts`; the grab stays
// in `png` for a look.
::testing::AssertionResult screen_says(const testsupport::XServer& x, const fs::path& png,
                                       const std::vector<std::string>& parts, int seconds = 20) {
    std::string seen;
    // Compared without blanks: a word longer than a line is cut, not moved.
    auto solid = [](std::string t) {
        t.erase(std::remove(t.begin(), t.end(), ' '), t.end());
        return t;
    };
    bool ok = windowtest::wait_for(
        [&] {
            seen = screen_text(x, png);
            for (const std::string& p : parts)
                if (solid(seen).find(solid(p)) == std::string::npos) return false;
            return true;
        },
        seconds);
    if (ok) return ::testing::AssertionSuccess();
    std::string wanted;
    for (const std::string& p : parts) wanted += "'" + p + "' ";
    return ::testing::AssertionFailure() << "the screen says '" << seen << "', not " << wanted;
}

int drop(const testsupport::XServer& x, const std::string& window, const fs::path& path) {
    return std::system(
        ("DISPLAY=" + x.display() + " " + QUARVEL_XDND_DROP + " " + window + " " + quote(path) + " >/dev/null 2>&1")
            .c_str());
}

// Answers for a first installation: the notice, the destination, the
// question whether to create it, the result box.
const char kAnswers[] = "wait 1500\nkey Enter\nwait 1500\nkey Enter\nwait 1500\nkey Enter\nwait 4000\nkey Enter\n";

// The demo's own file and the game's own, at the place of QUARVEL.EXE.
std::string demo_exe() { return testsupport::read_file(fs::path(QUARVEL_MEDIUM) / "QUARVEL.EXE"); }

// Drive C: of a machine where the game itself is installed in C:\QUARVEL.
void install_game_by_hand(const testsupport::TempDir& dir, const std::string& c) {
    dir.write(c + "/QUARVEL.INI", std::string("C:\\QUARVEL") + '\0');
    for (const char* f : {"QUARVEL/QUARVEL.EXE", "QUARVEL/BELM.EXE", "QUARVEL/OSTK.EXE", "QUARVEL/GRF/KU.DAX",
                          "QUARVEL/RES/W_NEST.TSM"})
        dir.write(c + "/" + f, std::string("the game's own ") + f + "\n");
}

}  // namespace

// Failures before the program could start, as a desktop starts it: without
// a terminal on stderr the reason stays on the window's message line until
// a key; the status stays 2 and stderr has its one line as ever. From a
// terminal nothing changes: no window, the line, status 2.
TEST(Desktop, FailuresBeforeTheStartAreShownInAWindowWhenStderrIsNoTerminal) {
    if (!have_tools()) GTEST_SKIP() << "xdotool or ffmpeg is not installed";
    testsupport::XServer x("800x600x24");
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not installed";
    testsupport::TempDir dir;
    const fs::path d = dir.path();
    // The damaged discs, made from the demo's image.
    std::vector<uint8_t> iso = disctest::read_bytes(QUARVEL_DEMO_ISO);
    ASSERT_GT(iso.size(), 40000u);
    dir.write("cut.iso", std::vector<uint8_t>(iso.begin(), iso.begin() + long(iso.size() / 2)));
    // The folder RES's directory record pointing past the end of the image.
    std::vector<uint8_t> bad_dir = iso;
    disctest::put733(bad_dir, disctest::record_of(bad_dir, disctest::root_sector(bad_dir), "RES") + 2, 0x00FFFFF0);
    dir.write("bad-dir.iso", bad_dir);
    std::vector<uint8_t> malformed = iso;
    disctest::put733(malformed, 16 * 2048 + 80, 0);  // a volume of no sectors
    dir.write("malformed.iso", malformed);
    dir.write("cdda.bin", std::string(2352 * 300, '\0'));
    dir.write("cdda.cue", "FILE \"cdda.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    dir.write("lost.cue", "FILE \"lost.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
    const std::string install = std::string(QUARVEL_INSTALL) + " --drive C=" + quote(d / "c");
    fs::create_directories(d / "c");
    struct Case {
        const char* what;
        std::string command;
        std::string says;  // the stderr line after "PROGRAM: "
        std::string conf = "";
    } cases[] = {
        {"a cut image", install + " --medium cut.iso", "--medium cut.iso: truncated"},
        {"a directory record past the end", install + " --medium bad-dir.iso",
         "--medium bad-dir.iso: the directory record of /RES points past the end"},
        {"a malformed image", install + " --medium malformed.iso", "--medium malformed.iso: "},
        {"an audio-only cue sheet", install + " --medium cdda.cue",
         "--medium cdda.cue: the disc holds no files, only audio"},
        {"a cue sheet whose track file is missing", std::string(QUARVEL_FLI) + " --cd lost.cue -- intro.dat",
         "--cd lost.cue: cannot read lost.bin"},
        {"a bad line in the settings file", std::string(QUARVEL_FLI) + " -- akt1.fli",
         (d / "config/quarvel/quarvel.conf").string() + ":2: volume = loud: expected 0 to 100",
         "scale = sharp\nvolume = loud\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(d / "config/quarvel/quarvel.conf");
        if (!c.conf.empty()) dir.write("config/quarvel/quarvel.conf", c.conf);
        windowtest::Background program(desktop_env(x, d) + "exec " + c.command + " >out 2>err", d.string());
        std::string window = windowtest::find_window(x.display(), " - could not start", program, 60);
        ASSERT_FALSE(window.empty()) << testsupport::read_file(d / "err");
        const std::string err = testsupport::read_file(d / "err");
        const std::string line = err.substr(0, err.find('\n'));
        const std::string program_name = fs::path(c.command.substr(0, c.command.find(' '))).filename().string();
        ASSERT_EQ(line.rfind(program_name + ": " + c.says, 0), 0u) << err;
        // The whole reason, as stderr has it, on the message line.
        EXPECT_TRUE(screen_says(x, d / "failure.png", {"could not start", line.substr(program_name.size() + 2)}));
        usleep(500 * 1000);
        EXPECT_FALSE(program.ended()) << "the window did not wait for the person";
        ASSERT_EQ(xdo(x, "windowfocus --sync " + window + " key space"), 0);
        ASSERT_TRUE(windowtest::wait_for([&] { return program.ended(); }, 20));
        EXPECT_EQ(program.exit_status(), 2);
    }

    // From a terminal, and headless, the run ends at once as before.
    fs::remove(d / "config/quarvel/quarvel.conf");
    for (const std::string& how : {std::string("script -qec ") + quote(install + " --medium cut.iso") + " /dev/null",
                                   install + " --headless --medium cut.iso </dev/null 2>&1"}) {
        SCOPED_TRACE(how);
        auto r = testrun::run("cd " + quote(d) + " && " + desktop_env(x, d) + "timeout 60 " + how);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find("--medium cut.iso: truncated"), std::string::npos) << r.output;
    }
}

// Started with no medium named, in a folder that is none, and no disc in a
// CD drive: the start screen. What is dropped on it is taken as the medium;
// a damaged image or a folder without the install list is named on the
// message line and the start screen stays. While the installer runs, a
// drop is not taken, and the message line says so.
TEST(Desktop, TheInstallerWithoutAMediumShowsItsStartScreenAndInstallsWhatIsDroppedOnIt) {
    if (!have_tools()) GTEST_SKIP() << "xdotool or ffmpeg is not installed";
    testsupport::XServer x("800x600x24");
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not installed";
    testsupport::TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "c");
    fs::create_directories(d / "not a disc");
    std::string iso = testsupport::read_file(QUARVEL_DEMO_ISO);
    dir.write("cut.iso", iso.substr(0, iso.size() / 2));
    fs::copy_file(QUARVEL_DEMO_ISO, d / "The Game's Disc.iso");
    auto answers = dir.write("answers.txt", kAnswers);
    windowtest::Background installer(desktop_env(x, d) + "exec " + QUARVEL_INSTALL + " --drive C=c --input " +
                                         quote(answers) + " >out 2>err",
                                     d.string());
    std::string window = windowtest::find_window(x.display(), "choose the game", installer, 60);
    ASSERT_FALSE(window.empty()) << testsupport::read_file(d / "err");
    EXPECT_TRUE(screen_says(x, d / "start.png",
                            {"QUARVEL INSTALLER", "(" + d.string() + ") is not its medium:",
                             "no install list TARVENT.INS was found.", "Drop the game's disc here",
                             "Enter or a click: choose a disc image or cue sheet", "F: choose the disc's folder",
                             "D: install the demo that came with the programs", "Esc: close"}));

    ASSERT_EQ(drop(x, window, d / "cut.iso"), 0);
    EXPECT_TRUE(screen_says(x, d / "cut.png", {"QUARVEL INSTALLER", (d / "cut.iso").string() + ": truncated"}));
    ASSERT_EQ(drop(x, window, d / "not a disc"), 0);
    EXPECT_TRUE(
        screen_says(x, d / "folder.png",
                    {"QUARVEL INSTALLER",
                     (d / "not a disc").string() + " is not the game's disc: it holds no install list TARVENT.INS"}));
    EXPECT_FALSE(installer.ended());
    EXPECT_FALSE(fs::exists(d / "c" / "QUARVEL.INI"));

    ASSERT_EQ(drop(x, window, d / "The Game's Disc.iso"), 0);
    // The installer's screen in place of the start screen, then a drop while it runs.
    ASSERT_TRUE(windowtest::wait_for(
        [&] { return screen_text(x, d / "logo.png").find("QUARVEL INSTALLER") == std::string::npos; }, 30));
    ASSERT_EQ(drop(x, window, d / "cut.iso"), 0);
    EXPECT_TRUE(screen_says(x, d / "running.png",
                            {"The installer takes a disc on its start screen only: " + (d / "cut.iso").string() +
                             " was not taken"}));
    std::string ended = windowtest::find_window(x.display(), "Quarvel installer.* - ended", installer, 90);
    ASSERT_FALSE(ended.empty()) << testsupport::read_file(d / "err");
    ASSERT_EQ(xdo(x, "windowfocus --sync " + ended + " key space"), 0);
    ASSERT_TRUE(windowtest::wait_for([&] { return installer.ended(); }, 20));
    EXPECT_EQ(installer.exit_status(), 0) << testsupport::read_file(d / "err");
    EXPECT_EQ(testsupport::read_file(d / "c" / "QUARVEL.INI"), std::string("C:\\QUARVEL") + '\0');
    EXPECT_EQ(testsupport::read_file(d / "c" / "QUARVEL" / "GRF" / "LAND.DAX"),
              testsupport::read_file(fs::path(QUARVEL_MEDIUM) / "GRF" / "LAND.DAX"));
}

// The start screen's keys open the desktop's file chooser: with no portal
// on the session bus, zenity, and without zenity kdialog (stand-ins here
// that say what they were asked and answer with a medium). Without any
// chooser the message line says what to do instead.
struct ChooserCase {
    const char* name;
    const char* program;  // the stand-in's name; "" for none
    const char* key;
    const char* asked;  // in the stand-in's arguments
    bool folder;        // the stand-in answers with the medium's folder, else the disc image
};

void PrintTo(const ChooserCase& c, std::ostream* os) { *os << c.name; }

class StartScreenChooser : public ::testing::TestWithParam<ChooserCase> {};

TEST_P(StartScreenChooser, AnswersWithTheMediumToInstallFrom) {
    const ChooserCase& c = GetParam();
    if (!have_tools()) GTEST_SKIP() << "xdotool or ffmpeg is not installed";
    testsupport::XServer x("800x600x24");
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not installed";
    testsupport::TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "c");
    fs::create_directories(d / "bin");
    const std::string medium = c.folder ? QUARVEL_MEDIUM : QUARVEL_DEMO_ISO;
    if (*c.program) {
        fs::path stand_in =
            dir.write("bin/" + std::string(c.program), "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >" +
                                                           quote(d / "asked.txt") + "\necho " + quote(medium) + "\n");
        fs::permissions(stand_in, fs::perms::owner_all);
    }
    // The stand-in alone on the PATH: no real chooser of the machine answers.
    auto answers = dir.write("answers.txt", kAnswers);
    windowtest::Background installer(desktop_env(x, d) + "PATH=" + quote(d / "bin") + " exec " + QUARVEL_INSTALL +
                                         " --drive C=c --capture cap --input " + quote(answers) + " >out 2>err",
                                     d.string());
    std::string window = windowtest::find_window(x.display(), "choose the game", installer, 60);
    ASSERT_FALSE(window.empty()) << testsupport::read_file(d / "err");
    ASSERT_TRUE(screen_says(x, d / "start.png", {"QUARVEL INSTALLER"}));
    ASSERT_EQ(xdo(x, "windowfocus --sync " + window + " key " + c.key), 0);
    if (!*c.program) {
        EXPECT_TRUE(screen_says(x, d / "none.png",
                                {"QUARVEL INSTALLER",
                                 "No file chooser answers (neither the desktop portal nor zenity "
                                 "or kdialog): drop the disc image, its .cue or the disc's folder "
                                 "on the window"}));
        ASSERT_EQ(xdo(x, "windowfocus --sync " + window + " key Escape"), 0);
        ASSERT_TRUE(windowtest::wait_for([&] { return installer.ended(); }, 20));
        EXPECT_EQ(installer.exit_status(), 130);
        EXPECT_FALSE(fs::exists(d / "c" / "QUARVEL.INI"));
        return;
    }
    // A captured run closes its window by itself at the end.
    ASSERT_TRUE(windowtest::wait_for([&] { return installer.ended(); }, 120)) << testsupport::read_file(d / "err");
    EXPECT_EQ(installer.exit_status(), 0) << testsupport::read_file(d / "err");
    EXPECT_NE(testsupport::read_file(d / "asked.txt").find(c.asked), std::string::npos)
        << testsupport::read_file(d / "asked.txt");
    EXPECT_EQ(testsupport::read_file(d / "c" / "QUARVEL.INI"), std::string("C:\\QUARVEL") + '\0');
    EXPECT_EQ(testsupport::read_file(d / "c" / "QUARVEL" / "QUARVEL.EXE"), demo_exe());
}

INSTANTIATE_TEST_SUITE_P(Desktop, StartScreenChooser,
                         ::testing::Values(ChooserCase{"ZenityForADiscImage", "zenity", "Return",
                                                       "--file-filter=Disc images and cue "
                                                       "sheets | *.iso *.ISO *.cue *.CUE",
                                                       false},
                                           ChooserCase{"ZenityForAFolder", "zenity", "f", "--directory", true},
                                           ChooserCase{"KdialogWithoutZenity", "kdialog", "Return", "--getopenfilename",
                                                       false},
                                           ChooserCase{"NoChooserAtAll", "", "Return", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The desktop portal's file chooser, where one runs on the session bus, is
// asked before zenity: a person's cancel keeps the start screen, a file
// chosen (by a URI with a blank) is installed.
TEST(Desktop, TheStartScreenAsksTheDesktopPortalFirst) {
    if (!have_tools()) GTEST_SKIP() << "xdotool or ffmpeg is not installed";
    if (std::system("command -v dbus-run-session >/dev/null 2>&1") != 0) GTEST_SKIP() << "no dbus-run-session";
    testsupport::XServer x("800x600x24");
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not installed";
    testsupport::TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "c");
    fs::copy_file(QUARVEL_DEMO_ISO, d / "Game Disc.iso");
    fs::path zenity =
        dir.write("bin/zenity", "#!/bin/sh\necho asked >" + quote(d / "zenity.txt") + "\necho /nowhere\n");
    fs::permissions(zenity, fs::perms::owner_all);
    auto answers = dir.write("answers.txt", kAnswers);
    const std::string uri = "file://" + (d / "Game%20Disc.iso").string();
    const std::string inner = std::string(QUARVEL_FAKE_PORTAL) + " " + quote(d / "portal.txt") + " cancel " +
                              quote(uri) + " & exec " + QUARVEL_INSTALL + " --drive C=c --capture cap --input " +
                              quote(answers);
    windowtest::Background installer(desktop_env(x, d) + "PATH=" + quote(d / "bin") + ":/usr/bin:/bin exec " +
                                         "dbus-run-session -- sh -c " + quote(inner) + " >out 2>err",
                                     d.string());
    std::string window = windowtest::find_window(x.display(), "choose the game", installer, 60);
    ASSERT_FALSE(window.empty()) << testsupport::read_file(d / "err");
    ASSERT_TRUE(windowtest::wait_for([&] { return testsupport::read_file(d / "portal.txt").find("ready") == 0; }, 20));
    ASSERT_EQ(xdo(x, "windowfocus --sync " + window + " key Return"), 0);
    EXPECT_TRUE(screen_says(x, d / "cancelled.png", {"QUARVEL INSTALLER", "Nothing chosen"}));
    ASSERT_EQ(xdo(x, "windowfocus --sync " + window + " key Return"), 0);
    ASSERT_TRUE(windowtest::wait_for([&] { return installer.ended(); }, 120)) << testsupport::read_file(d / "err");
    EXPECT_EQ(installer.exit_status(), 0) << testsupport::read_file(d / "err");
    const std::string asked = testsupport::read_file(d / "portal.txt");
    // The chooser belongs to the window: the portal knows it by its X id.
    char parent[64];
    std::snprintf(parent, sizeof parent, "parent x11:%lx\n", std::strtoul(window.c_str(), nullptr, 10));
    EXPECT_NE(asked.find(parent), std::string::npos) << asked;
    EXPECT_NE(asked.find("title The game's disc for the Quarvel installer\n"), std::string::npos) << asked;
    EXPECT_NE(asked.find("option handle_token\n"), std::string::npos) << asked;
    EXPECT_NE(asked.find("option filters\n"), std::string::npos) << asked;
    EXPECT_FALSE(fs::exists(d / "zenity.txt")) << "zenity was asked while a portal answers";
    EXPECT_EQ(testsupport::read_file(d / "c" / "QUARVEL.INI"), std::string("C:\\QUARVEL") + '\0');
}

// The demo medium over an installation of the game (one whose files are
// not the demo's): headless a refusal that names it, in the window a
// question in words that the person answers. Over the demo's own
// installation nothing is asked.
TEST(Desktop, TheDemoGoesOverAnInstallationOfTheGameOnlyWhenThePersonSaysSo) {
    if (!have_tools()) GTEST_SKIP() << "xdotool or ffmpeg is not installed";
    testsupport::XServer x("800x600x24");
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not installed";
    testsupport::TempDir dir;
    const fs::path d = dir.path();
    install_game_by_hand(dir, "c");
    const std::string game_exe = testsupport::read_file(d / "c" / "QUARVEL" / "QUARVEL.EXE");
    const std::string words = "C:\\QUARVEL (" + (d / "c" / "QUARVEL").string() +
                              ") holds an installation of the game that is not the demo's (its QUARVEL.EXE is not "
                              "the demo's): installing the demo there replaces the game's files with the demo's";
    // A later run: the renewal question first, then as at the first time.
    auto answers = dir.write("answers.txt", std::string("wait 1500\nkey Enter\n") + kAnswers);

    auto refused = testrun::run("cd " + quote(d) + " && ASAN_OPTIONS=detect_leaks=0 " + QUARVEL_INSTALL +
                                " --headless --demo --drive C=c --input answers.txt 2>&1");
    EXPECT_EQ(refused.status, 2) << refused.output;
    EXPECT_NE(refused.output.find("quarvel-install: " + words + "; nothing was installed"), std::string::npos)
        << refused.output;
    EXPECT_EQ(testsupport::read_file(d / "c" / "QUARVEL" / "QUARVEL.EXE"), game_exe);

    windowtest::Background installer(desktop_env(x, d) + "exec " + QUARVEL_INSTALL +
                                         " --demo --drive C=c --capture cap --input answers.txt >out 2>err",
                                     d.string());
    std::string window = windowtest::find_window(x.display(), "install the demo over", installer, 60);
    ASSERT_FALSE(window.empty()) << testsupport::read_file(d / "err");
    EXPECT_TRUE(screen_says(x, d / "question.png",
                            {"INSTALL THE DEMO OVER THE GAME?", words + ".", "Y: install the demo there all the same",
                             "N or Esc: do not install the demo"}));
    // Keys that are no answer change nothing.
    ASSERT_EQ(xdo(x, "windowfocus --sync " + window + " key Return"), 0);
    EXPECT_TRUE(screen_says(x, d / "no-answer.png", {"INSTALL THE DEMO OVER THE GAME?", "Y answers yes, N or Esc no"}));
    ASSERT_EQ(xdo(x, "windowfocus --sync " + window + " key n"), 0);
    EXPECT_TRUE(screen_says(x, d / "declined.png",
                            {"QUARVEL INSTALLER", "The demo was not installed: the game's files stay as they are"}));
    EXPECT_EQ(testsupport::read_file(d / "c" / "QUARVEL" / "QUARVEL.EXE"), game_exe);
    ASSERT_EQ(xdo(x, "windowfocus --sync " + window + " key d"), 0);
    EXPECT_TRUE(screen_says(x, d / "again.png", {"INSTALL THE DEMO OVER THE GAME?", words + "."}));
    ASSERT_EQ(xdo(x, "windowfocus --sync " + window + " key y"), 0);
    ASSERT_TRUE(windowtest::wait_for([&] { return installer.ended(); }, 120)) << testsupport::read_file(d / "err");
    EXPECT_EQ(installer.exit_status(), 0) << testsupport::read_file(d / "err");
    EXPECT_EQ(testsupport::read_file(d / "c" / "QUARVEL" / "QUARVEL.EXE"), demo_exe());

    // Now the demo's own installation: nothing to ask.
    auto again = testrun::run("cd " + quote(d) + " && ASAN_OPTIONS=detect_leaks=0 " + QUARVEL_INSTALL +
                              " --headless --demo --drive C=c --input answers.txt --time-limit 60 2>&1");
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(again.output.find("not the demo's"), std::string::npos) << again.output;
}

// An FLI file dropped on the player's window plays at once, with the same
// options; a file that is no FLI is named on the message line and the
// animation plays on.
TEST(Desktop, AnFliDroppedOnThePlayerPlaysIt) {
    if (!have_tools()) GTEST_SKIP() << "xdotool or ffmpeg is not installed";
    testsupport::XServer x("800x600x24");
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not installed";
    testsupport::TempDir dir;
    const fs::path d = dir.path();
    fs::copy_file(fs::path(QUARVEL_INTRO) / "akt5.fli", d / "Über Wasser.fli");
    fs::copy_file(fs::path(QUARVEL_INTRO) / "intro.dat", d / "intro.dat");
    dir.write("notes.fli", "just some text\n");
    // The song plays on a sound device that writes a file.
    windowtest::Background player(desktop_env(x, d) + "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=device.raw exec " +
                                      QUARVEL_FLI + " -- LOOP " + quote(fs::path(QUARVEL_INTRO) / "akt1.fli") +
                                      " intro.dat >out 2>err",
                                  d.string());
    std::string window = windowtest::find_window(x.display(), "Quarvel intro player - akt1.fli", player, 60);
    ASSERT_FALSE(window.empty()) << testsupport::read_file(d / "err");
    ASSERT_EQ(drop(x, window, d / "Über Wasser.fli"), 0);
    std::string next = windowtest::find_window(x.display(), "ber Wasser.fli", player, 30);
    ASSERT_FALSE(next.empty()) << testsupport::read_file(d / "err");
    EXPECT_EQ(next, window) << "the same window";
    ASSERT_EQ(drop(x, window, d / "notes.fli"), 0);
    EXPECT_TRUE(screen_says(x, d / "not-fli.png", {"notes.fli is not an FLI file: "}));
    EXPECT_FALSE(player.ended());
    // LOOP is kept: the dropped animation (4 s once) plays on until a key.
    EXPECT_TRUE(windowtest::find_window(x.display(), "ended: press a key", player, 8).empty());
    EXPECT_FALSE(windowtest::find_window(x.display(), "ber Wasser.fli", player, 5).empty());
    ASSERT_EQ(xdo(x, "windowfocus --sync " + window + " key space"), 0);
    ASSERT_FALSE(windowtest::find_window(x.display(), "ended: press a key", player, 30).empty());
    // On the ended window a drop plays again, where a key would close it,
    // with its song.
    usleep(1500 * 1000);
    const size_t heard = fs::file_size(d / "device.raw");
    ASSERT_EQ(drop(x, window, d / "Über Wasser.fli"), 0);
    ASSERT_FALSE(windowtest::find_window(x.display(), "ber Wasser.fli$", player, 30).empty());
    EXPECT_FALSE(player.ended());
    int loudest = 0;
    windowtest::wait_for(
        [&] {
            const std::string sound = testsupport::read_file(d / "device.raw");
            for (size_t i = heard; i + 1 < sound.size(); i += 2)
                loudest = std::max(loudest, std::abs(int(int16_t(uint8_t(sound[i]) | uint8_t(sound[i + 1]) << 8))));
            return loudest > 1000;
        },
        20);
    EXPECT_GT(loudest, 1000) << "no sound after the drop on the ended window";
    ASSERT_EQ(xdo(x, "windowfocus --sync " + window + " key space"), 0);
    ASSERT_FALSE(windowtest::find_window(x.display(), "ended: press a key", player, 30).empty());
    ASSERT_EQ(xdo(x, "windowfocus --sync " + window + " key space"), 0);
    ASSERT_TRUE(windowtest::wait_for([&] { return player.ended(); }, 20));
    EXPECT_EQ(player.exit_status(), 1) << testsupport::read_file(d / "err");
}
