// Finding the installer's medium when none is named: what counts as naming
// one, a file through DOS on folders and discs, the first disc among the
// CD drives that holds the install list; and the paths file choosers and
// drops hand over as URIs.
#include <gtest/gtest.h>

#include "disc/disc_images.h"
#include "host/run/medium.h"
#include "host/window/file_chooser.h"
#include "support/test_machine.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

TEST(Medium, TheCommandLineNamesTheMediumByMediumDriveDOrCwd) {
    struct Case {
        std::vector<std::string> args;
        bool names;
    } cases[] = {
        {{"--", "WIN"}, false},
        {{"--headless", "--drive", "C=/x", "--"}, false},
        {{"--medium", "/m", "--"}, true},
        {{"--medium=/m", "--"}, true},
        {{"--drive", "D=/m", "--"}, true},
        {{"--drive=d=/m,ro", "--"}, true},
        {{"--cwd", "D:\\SUB", "--"}, true},
        // DOS arguments are the program's, whatever they look like.
        {{"--", "--medium", "/m"}, false},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        EXPECT_EQ(host::names_medium(c.args), c.names) << shown;
    }
}

TEST(Medium, TheFirstDiscThatHoldsTheInstallListIsTaken) {
    TempDir dir;
    dir.write("game/TARVENT.INS", "readme.txt\r\n");
    dir.write("game/README.TXT", "Lies mich.\r\n");
    dir.write("other/README.TXT", "Ein anderes Spiel.\r\n");
    const fs::path game = disctest::make_iso(dir.path() / "game", dir.path() / "game.iso", disctest::Names::Joliet);
    const fs::path other = disctest::make_iso(dir.path() / "other", dir.path() / "other.iso", disctest::Names::Level1);
    std::string bytes = testsupport::read_file(game);
    const fs::path cut = dir.write("cut.iso", bytes.substr(0, bytes.size() / 2));

    // Through DOS, as the installer looks: any letter case.
    pc::MachineConfig folder;
    folder.drives['D'] = dir.path() / "game";
    EXPECT_TRUE(host::dos_file_exists(folder, "D:\\tarvent.ins"));
    folder.drives['D'] = dir.path() / "other";
    EXPECT_FALSE(host::dos_file_exists(folder, "D:\\TARVENT.INS"));

    const std::vector<fs::path> drives = {dir.path() / "no-such-drive", dir.path() / "game", other, cut, game};
    EXPECT_EQ(host::disc_holding(drives, "TARVENT.INS"), std::optional<fs::path>(game));
    EXPECT_EQ(host::disc_holding({other, cut}, "TARVENT.INS"), std::nullopt);
    EXPECT_EQ(host::disc_holding({}, "TARVENT.INS"), std::nullopt);
}

TEST(FileChooser, FileUrisBecomeLocalPathsAndOthersNone) {
    struct Case {
        const char* uri;
        const char* path;
    } cases[] = {
        {"file:///home/u/Game%20Disc.iso", "/home/u/Game Disc.iso"},
        {"file://localhost/media/cdrom", "/media/cdrom"},
        {"file:///home/u/%C3%9Cber%20Wasser.fli",
         "/home/u/\xC3\x9C"
         "ber Wasser.fli"},
        {"file:///a%2", "/a%2"},
        {"file://elsewhere/share/game.iso", ""},
        {"file:///bad%00name", ""},
        {"https://example.org/game.iso", ""},
        {"/home/u/game.iso", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(host::path_of_file_uri(c.uri), c.path) << c.uri;
}

}  // namespace
