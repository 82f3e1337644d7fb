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
