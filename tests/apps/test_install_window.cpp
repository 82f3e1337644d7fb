// quarvel-install in its window under a virtual X server, answered by a
// script: the same installation as headless, with the window's pictures.
#include <sys/wait.h>

#include <filesystem>

#include "host/record/png_io.h"
#include "pc/cp437.h"
#include "support/test_machine.h"
#include "support/xserver.h"
#include "window_test.h"

namespace fs = std::filesystem;

TEST(InstallApp, InstallsTheDemoMediumInAWindowUnderAVirtualXServer) {
    testsupport::XServer x("800x600x24");
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not installed";
    testsupport::TempDir out;
    fs::create_directories(out.path() / "c");
    auto keys = out.write("keys.txt",
                          "wait 1500\nkey Enter\nwait 1500\nkey Enter\nwait 1500\nkey Enter\nwait 4000\nkey Enter\n");
    std::string cmd = "ASAN_OPTIONS=detect_leaks=0 SDL_AUDIODRIVER=dummy DISPLAY=" + x.display() + " " +
                      std::string(QUARVEL_INSTALL) + " --time-limit 60 --input " + keys.string() + " --capture " +
                      (out.path() / "cap").string() + " --drive D=" + QUARVEL_MEDIUM +
                      " --drive C=" + (out.path() / "c").string() + " >" + (out.path() / "log").string() + " 2>&1";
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
    // Keys through the notice and the destination; then the question comes
    // up and the mouse answers it.
    auto keys = out.write("keys.txt", "wait 1500\nkey Enter\nwait 1500\nkey Enter\n");
    const std::string display = "DISPLAY=" + x.display() + " ";
    const fs::path cap = out.path() / "cap";
    std::string cmd = "ASAN_OPTIONS=detect_leaks=0 SDL_AUDIODRIVER=dummy " + display + QUARVEL_INSTALL +
                      " --time-limit 60 --input " + keys.string() + " --capture " + cap.string() +
                      " --drive D=" + QUARVEL_MEDIUM + " --drive C=" + (out.path() / "c").string() + " >" +
                      (out.path() / "log").string() + " 2>&1 &";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string id = windowtest::shell_output(display + "xdotool search --sync --name 'Quarvel installer'");
    id = id.substr(0, id.find('\n'));
    ASSERT_FALSE(id.empty());
    // Once the screen has settled (no new picture for a second) after the
    // second key, the question waits: however busy the machine is.
    auto pictures = [&] {
        int n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(cap, ec)) n += e.path().extension() == ".png";
        return n;
    };
    auto settled = [&](int at_least) {
        for (int i = 0; i < 60; ++i) {
            int n = pictures();
            usleep(1000 * 1000);
            if (n >= at_least && pictures() == n) return true;
        }
        return false;
    };
    // The logo with the notice, the destination, the question.
    ASSERT_TRUE(settled(3)) << testsupport::read_file(out.path() / "log");
    // The window is 4:3, all picture: the question's box is at (20, 20) of
    // 640 x 480, OK at (56, 90), CANCEL at (128, 90).
    std::string geometry = windowtest::shell_output(display + "xdotool getwindowgeometry --shell " + id);
    const int w = std::atoi(geometry.c_str() + geometry.find("WIDTH=") + 6);
    const int h = std::atoi(geometry.c_str() + geometry.find("HEIGHT=") + 7);
    const int px = (c.ok ? 56 : 128) * w / 640, py = 90 * h / 480;
    std::string move = display + "xdotool mousemove --window " + id + " " + std::to_string(px) + " " +
                       std::to_string(py);
    std::string xdo;
    if (c.one_batch) {
        xdo = move + " click 1";
    } else {
        xdo = move + "; sleep 0.5; " + display + "xdotool click 1";
    }
    const int before = pictures();
    ASSERT_EQ(std::system(xdo.c_str()), 0);
    // OK: the copy runs and the result box waits for a key; CANCEL ends the program.
    if (c.ok) {
        // The copy shows its progress; once the result box has settled, a key.
        ASSERT_TRUE(settled(before + 1)) << "the click was lost";
        std::system((display + "xdotool key --window " + id + " Return >/dev/null 2>&1").c_str());
    }
    // The program ends by itself once the click was taken (a captured run
    // closes its window at once).
    std::string wait = "for i in $(seq 300); do " + display +
                       "xdotool search --name 'Quarvel installer.* - ended' >/dev/null 2>&1 && exit 0; " + display +
                       "xdotool search --name 'Quarvel installer' >/dev/null 2>&1 || exit 0; sleep 0.1; done; exit 1";
    EXPECT_EQ(std::system(wait.c_str()), 0) << "still running: the click was lost";
    std::system((display + "xdotool search --name 'Quarvel installer' windowkill %1 >/dev/null 2>&1").c_str());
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

TEST(InstallApp, TheWindowShowsTheClosingTextAfterTheEndUntilAClick) {
    testsupport::XServer x("800x600x24");
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not installed";
    testsupport::TempDir out;
    fs::create_directories(out.path() / "c");
    // Esc at the notice box: the installer ends with its start hint.
    auto keys = out.write("keys.txt", "wait 1500\nkey Esc\n");
    // Screenshots go to the pictures folder, here in the scratch folder.
    const std::string env = "DISPLAY=" + x.display() + " HOME=" + testrun::quote(out.path()) + " ";
    windowtest::Background installer("ASAN_OPTIONS=detect_leaks=0 SDL_AUDIODRIVER=dummy " + env + "exec " +
                                         std::string(QUARVEL_INSTALL) + " --input " + keys.string() + " --medium " +
                                         QUARVEL_MEDIUM + " --drive C=" + (out.path() / "c").string() + " >out 2>log",
                                     out.path().string());
    ASSERT_TRUE(installer.started());
    std::string window = windowtest::find_window(x.display(), "Quarvel installer.* - ended", installer, 60);
    ASSERT_FALSE(window.empty()) << "no window titled as ended\n" << testsupport::read_file(out.path() / "log");

    ASSERT_EQ(std::system((env + "xdotool windowfocus --sync " + window + " key alt+s").c_str()), 0);
    // The screen's own pixels, beside the picture as shown.
    fs::path shot = out.path() / "Pictures" / "Quarvel" / "quarvel-0001-raw.png";
    ASSERT_TRUE(windowtest::wait_for([&] { return fs::exists(shot) && fs::file_size(shot) > 0; }, 20));
    usleep(300 * 1000);
    host::IndexedImage img;
    std::string error;
    ASSERT_TRUE(host::read_indexed_png(shot, img, &error)) << error;
    // The window shows the very closing text the terminal got, line by line
    // from the second (the text begins with a line break).
    std::vector<std::string> rows = windowtest::text_rows(img);
    std::string closing = pc::utf8_to_cp437(testsupport::read_file(out.path() / "out"));
    ASSERT_GT(closing.size(), 10u);
    ASSERT_EQ(closing[0], '\n');
    size_t row = 1;
    for (size_t at = 1; at < closing.size(); ++row) {
        size_t end = std::min(closing.find('\n', at), closing.size());
        ASSERT_LT(row, rows.size());
        EXPECT_EQ(rows[row], closing.substr(at, end - at)) << "row " << row;
        at = end + 1;
    }
    EXPECT_GE(row, 2u);

    // A click closes it.
    ASSERT_EQ(std::system(
                  (env + "xdotool windowfocus --sync " + window + " mousemove --window " + window + " 50 50 click 1")
                      .c_str()),
              0);
    ASSERT_TRUE(windowtest::wait_for([&] { return installer.ended(); }, 20)) << "the window stayed open after a click";
    EXPECT_EQ(installer.exit_status(), 0);
}
