// quarvel-install in its window under a virtual X server, answered by a
// script: the same installation as headless, with the window's pictures.
#include <sys/wait.h>

#include <filesystem>

#include "host/png_io.h"
#include "support/test_machine.h"
#include "support/xserver.h"

namespace fs = std::filesystem;

TEST(InstallApp, InstallsTheDemoMediumInAWindowUnderAVirtualXServer) {
    testsupport::XServer x("800x600x24");
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not installed";
    testsupport::TempDir out;
    fs::create_directories(out.path() / "c");
    auto keys = out.write("keys.txt", "wait 1500\nkey Enter\nwait 1500\nkey Enter\nwait 1500\nkey Enter\nwait 4000\nkey Enter\n");
    std::string cmd = "ASAN_OPTIONS=detect_leaks=0 SDL_AUDIODRIVER=dummy DISPLAY=" + x.display() + " " +
                      std::string(QUARVEL_INSTALL) + " --time-limit 60 --input " + keys.string() + " --capture " +
                      (out.path() / "cap").string() + " --drive D=" + QUARVEL_MEDIUM + " --drive C=" +
                      (out.path() / "c").string() + " >" + (out.path() / "log").string() + " 2>&1";
    int st = std::system(cmd.c_str());
    std::string log = testsupport::read_file(out.path() / "log");
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0) << log;
    EXPECT_NE(log.find("Geben Sie QUARVEL ein"), std::string::npos) << log;
    EXPECT_EQ(testsupport::read_file(out.path() / "c" / "QUARVEL.INI"), std::string("C:\\QUARVEL") + '\0');
    EXPECT_EQ(testsupport::read_file(out.path() / "c" / "QUARVEL" / "GRF" / "LAND.DAX"),
              testsupport::read_file(fs::path(QUARVEL_MEDIUM) / "GRF" / "LAND.DAX"));
    // The window showed the 640 x 480 screen: the first picture is the logo.
    host::IndexedImage first;
    std::string err;
    ASSERT_TRUE(host::read_indexed_png(out.path() / "cap" / "000001.png", first, &err)) << err;
    EXPECT_EQ(first.width, 640);
    EXPECT_EQ(first.height, 480);
}

// The question "Pfad erstellen?" answered with the host's mouse, as xdotool
// moves and clicks it in the window: every click is taken, whether the
// press and release come long after the move or all in one go.
struct ClickCase {
    const char* name;
    bool ok;         // OK, else CANCEL
    bool one_batch;  // move, press and release at once
};

void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }

class QuestionClick : public ::testing::TestWithParam<ClickCase> {};

TEST_P(QuestionClick, IsTakenAndAnswers) {
    const ClickCase& c = GetParam();
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
    testsupport::XServer x("800x600x24");
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not installed";
    testsupport::TempDir out;
    fs::create_directories(out.path() / "c");
    // Keys through the notice and the destination; the question comes up
    // after some four seconds, the mouse answers it; a key closes the result.
    auto keys = out.write("keys.txt", "wait 1500\nkey Enter\nwait 1500\nkey Enter\nwait 9000\nkey Enter\n");
    const std::string display = "DISPLAY=" + x.display() + " ";
    std::string cmd = "ASAN_OPTIONS=detect_leaks=0 SDL_AUDIODRIVER=dummy " + display + QUARVEL_INSTALL +
                      " --time-limit 40 --input " + keys.string() + " --drive D=" + QUARVEL_MEDIUM + " --drive C=" +
                      (out.path() / "c").string() + " >" + (out.path() / "log").string() + " 2>&1 &";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // The window at 640 x 480, so a window pixel is a screen pixel; the
    // question's box is at (20, 20): OK at (56, 90), CANCEL at (128, 90).
    std::string xdo = display + "xdotool search --sync --name quarvel-install windowsize --sync %1 640 480";
    ASSERT_EQ(std::system(xdo.c_str()), 0);
    const char* at = c.ok ? "56 90" : "128 90";
    std::string move = display + "xdotool search --name quarvel-install mousemove --window %1 " + at;
    if (c.one_batch) {
        xdo = "sleep 5.5; " + move + " click 1";
    } else {
        xdo = "sleep 5; " + move + "; sleep 0.5; " + display + "xdotool click 1";
    }
    ASSERT_EQ(std::system(xdo.c_str()), 0);
    // The program ends by itself once the click was taken.
    std::string wait = "for i in $(seq 200); do " + display + "xdotool search --name quarvel-install >/dev/null 2>&1 || exit 0; sleep 0.1; done; exit 1";
    EXPECT_EQ(std::system(wait.c_str()), 0) << "still running: the click was lost";
    std::system((display + "xdotool search --name quarvel-install windowkill %1 >/dev/null 2>&1").c_str());
    std::string log = testsupport::read_file(out.path() / "log");
    EXPECT_EQ(fs::exists(out.path() / "c" / "QUARVEL"), c.ok) << log;
    EXPECT_EQ(fs::exists(out.path() / "c" / "QUARVEL.INI"), c.ok) << log;
}

INSTANTIATE_TEST_SUITE_P(Window, QuestionClick,
                         ::testing::Values(ClickCase{"OkAfterTheMove", true, false},
                                           ClickCase{"CancelAfterTheMove", false, false},
                                           ClickCase{"OkInOneBatch", true, true},
                                           ClickCase{"CancelInOneBatch", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });
