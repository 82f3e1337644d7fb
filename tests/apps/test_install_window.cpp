// quarvel-install in its window under a virtual X server, answered by a
// script: the same installation as headless, with the window's pictures.
#include <sys/wait.h>

#include <filesystem>

#include "host/png_io.h"
#include "support/test_machine.h"
#include "support/xserver.h"
#include "window_test.h"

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

TEST(InstallApp, TheWindowShowsTheClosingTextAfterTheEndUntilAClick) {
    testsupport::XServer x("800x600x24");
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not installed";
    testsupport::TempDir out;
    fs::create_directories(out.path() / "c");
    // Esc at the notice box: the installer ends with its start hint.
    auto keys = out.write("keys.txt", "wait 1500\nkey Esc\n");
    const std::string env = "DISPLAY=" + x.display() + " ";
    windowtest::Background installer("ASAN_OPTIONS=detect_leaks=0 SDL_AUDIODRIVER=dummy " + env + "exec " +
                                         std::string(QUARVEL_INSTALL) + " --input " + keys.string() +
                                         " --medium " + QUARVEL_MEDIUM + " --drive C=" +
                                         (out.path() / "c").string() + " >log 2>&1",
                                     out.path().string());
    ASSERT_TRUE(installer.started());
    std::string window = windowtest::find_window(x.display(), "quarvel-install - ended", installer, 60);
    ASSERT_FALSE(window.empty()) << "no window titled as ended\n" << testsupport::read_file(out.path() / "log");

    ASSERT_EQ(std::system((env + "xdotool windowfocus --sync " + window + " key alt+s").c_str()), 0);
    fs::path shot = out.path() / "quarvel-0001.png";
    ASSERT_TRUE(windowtest::wait_for([&] { return fs::exists(shot) && fs::file_size(shot) > 0; }, 20));
    usleep(300 * 1000);
    host::IndexedImage img;
    std::string error;
    ASSERT_TRUE(host::read_indexed_png(shot, img, &error)) << error;
    std::vector<std::string> rows = windowtest::text_rows(img);
    EXPECT_EQ(rows[1], "Geben Sie QUARVEL ein und dr\x81" "cken dann die ENTER Taste,");
    EXPECT_EQ(rows[2], "um Quarvel zu starten");

    // A click closes it.
    ASSERT_EQ(std::system((env + "xdotool windowfocus --sync " + window + " mousemove --window " + window +
                           " 50 50 click 1").c_str()),
              0);
    ASSERT_TRUE(windowtest::wait_for([&] { return installer.ended(); }, 20)) << "the window stayed open after a click";
    EXPECT_EQ(installer.exit_status(), 0);
}
