// The tree cmake --install writes (to a DESTDIR of the suite's own, prefix
// /usr): it holds what a user runs, every program runs from it with the
// source and build trees out of reach, the manual pages agree with --help
// and pass the linters, and the desktop entries and AppStream metadata
// validate and start the programs as a desktop would.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <png.h>

#include "host/record/png_io.h"
#include "support/test_machine.h"
#include "support/xserver.h"
#include "apps/window_test.h"
#include "tools/run_command.h"

namespace fs = std::filesystem;

namespace {

const fs::path kPrefix = fs::path(QUARVEL_TEST_DESTDIR) / "usr";
// The full set of programs, compared for equality with the contents of bin and, by page name, of
// man1: a program added to the install must be added here too.
const char* const kPrograms[] = {"quarvel-install", "quarvel-fli",   "quarvel-flicheck",
                                 "quarvel-tsm2png", "quarvel-mkfli", "quarvel-mksong"};

using testrun::quote;

struct Outcome {
    int status;
    std::string out;  // stdout and stderr
};

// Tries once whether this user may create a mount namespace and be root in it; the static keeps
// the answer for later calls.
bool can_hide_trees() {
    static const bool can = testrun::run("unshare --mount --map-root-user true 2>/dev/null").status == 0;
    return can;
}

// Runs `command` by sh in `cwd` in a mount namespace of its own, where the
// source and the build tree are empty folders: nothing a program finds
// there can make it work. `cwd` is its home too, so that no settings file
// or drive C: of the user's takes part.
Outcome run_alone(const std::string& command, const fs::path& cwd) {
    // The mounts have to come before the command, or it would see the trees. They exist in the new
    // namespace alone and vanish with it, so the real folders stay as they are. An empty XDG
    // variable counts as unset by the XDG rules, which leads to the defaults below the new HOME.
    std::string inner = "mount -t tmpfs tmpfs " + quote(QUARVEL_BINARY_DIR) + " && mount -t tmpfs tmpfs " +
                        quote(QUARVEL_SOURCE_DIR) + " && cd " + quote(cwd) + " && export HOME=" + quote(cwd) +
                        " XDG_DATA_HOME= XDG_CONFIG_HOME= && " + command;
    // inner is quoted as one word for sh -c although its paths are quoted already, because two
    // shells read it in turn. Leak reports at exit would change the status and output that the
    // tests compare, so they are turned off.
    auto r = testrun::run("ASAN_OPTIONS=detect_leaks=0 unshare --mount --map-root-user sh -c " + quote(inner) +
                          " </dev/null 2>&1");
    return {r.status, r.output};
}

std::string bin(const char* program) { return quote(kPrefix / "bin" / program); }

// Fixture for the tests that run programs apart from the source and build trees. Where no
// namespace can be made they are skipped, since a program could then find its data in the build
// tree and a pass would prove nothing.
class InstalledTree : public ::testing::Test {
protected:
    testsupport::TempDir work;
    void SetUp() override {
        if (!can_hide_trees()) GTEST_SKIP() << "unshare cannot make a mount namespace here";
    }
};

// Input script for the installer, given with --input: four Enter keys, each after a wait, with the
// longest wait before the last.
const char kAnswers[] = "wait 1500\nkey Enter\nwait 1500\nkey Enter\nwait 1500\nkey Enter\nwait 4000\nkey Enter\n";

TEST(InstalledFiles, HoldWhatAUserRunsAndNothingOfTheBuild) {
    std::set<std::string> programs;
    // Listing the folder instead of probing for names makes an unexpected extra program fail as
    // well.
    for (const auto& e : fs::directory_iterator(kPrefix / "bin")) programs.insert(e.path().filename().string());
    EXPECT_EQ(programs, std::set<std::string>(std::begin(kPrograms), std::end(kPrograms)));
    std::set<std::string> pages;
    for (const auto& e : fs::directory_iterator(kPrefix / "share" / "man" / "man1"))
        pages.insert(e.path().filename().string());
    std::set<std::string> wanted_pages;
    for (const char* p : kPrograms) wanted_pages.insert(std::string(p) + ".1.gz");
    EXPECT_EQ(pages, wanted_pages);

    const char* const files[] = {
        "lib/quarvel/libquarvel_window.so",
        "lib/quarvel/libquarvel_video.so",
        "share/quarvel/medium/TARVENT.INS",
        "share/quarvel/medium/RES/TESSMAR.TSM",
        "share/quarvel/medium/ANI/INTRO.DAT",
        "share/quarvel/intro/akt1.fli",
        "share/quarvel/intro/akt5.fli",
        "share/quarvel/intro/intro.dat",
        "share/doc/quarvel/README.md",
        "share/doc/quarvel/LICENSE",
        "share/doc/quarvel/docs/song-format.md",
        "share/doc/quarvel/docs/fixes.md",
        "share/doc/quarvel/copyright",
        "share/doc/quarvel/changelog.gz",
        "share/applications/org.quarvel.IntroPlayer.desktop",
        "share/applications/org.quarvel.Installer.desktop",
        "share/metainfo/org.quarvel.IntroPlayer.metainfo.xml",
        "share/metainfo/org.quarvel.Installer.metainfo.xml",
    };
    for (const char* f : files) EXPECT_TRUE(fs::is_regular_file(kPrefix / f)) << f;
    // The medium carries the build's animation byte for byte under an upper-case DOS name.
    EXPECT_EQ(testsupport::read_file(kPrefix / "share/quarvel/medium/ANI/AKT1.FLI"),
              testsupport::read_file(fs::path(QUARVEL_BINARY_DIR) / "intro" / "akt1.fli"));
}

// An installed program finds its modules and data from its prefix alone: no
// installed program or module names where the build keeps them.
TEST(InstalledFiles, NameNoModuleOrDataOfTheBuildTree) {
    const fs::path build = QUARVEL_BINARY_DIR;
    const std::string places[] = {(build / "src" / "host" / "libquarvel_window.so").string(),
                                  (build / "src" / "host" / "libquarvel_video.so").string(),
                                  (build / "tools" / "flicheck" / "libquarvel_flicheck_ffmpeg.so").string(),
                                  (build / "medium").string(), (build / "intro").string()};
    int looked_at = 0;
    for (const char* dir : {"bin", "lib/quarvel"}) {
        for (const auto& e : fs::directory_iterator(kPrefix / dir)) {
            const std::string bytes = testsupport::read_file(e.path());
            for (const std::string& place : places)
                EXPECT_EQ(bytes.find(place), std::string::npos) << e.path() << " names " << place;
            ++looked_at;
        }
    }
    // Six programs and three files in lib/quarvel make nine. The count keeps the test from passing
    // on empty folders, and a module added to the install has to be added to it.
    EXPECT_EQ(looked_at, int(std::size(kPrograms)) + 3);
}

TEST(InstalledFiles, TheIconComesAtEverySizeOfTheTheme) {
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const std::string dim = std::to_string(size) + "x" + std::to_string(size);
        fs::path png = kPrefix / "share/icons/hicolor" / dim / "apps/quarvel.png";
        std::string bytes = testsupport::read_file(png);
        // The checks below read up to byte 25, so a shorter file must end the test here.
        ASSERT_GE(bytes.size(), 26u) << dim;
        // PNG stores its numbers with the high byte first. Going through uint8_t keeps a signed
        // char from spreading its sign: the bytes 0 0 1 0 give 256.
        auto be32 = [&](size_t at) {
            return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
                   uint32_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]);
        };
        EXPECT_EQ(bytes.substr(1, 3), "PNG") << dim;
        // The first chunk of a PNG has a fixed place: the width is at byte 16, the height at 20
        // and the colour type at 25, where 6 is RGB with alpha.
        EXPECT_EQ(be32(16), uint32_t(size)) << dim;
        EXPECT_EQ(be32(20), uint32_t(size)) << dim;
        EXPECT_EQ(bytes[25], 6) << dim << ": RGBA, for the rounded corners";
    }
}

// An RGBA picture from a PNG file of any kind; empty when it cannot be read.
std::vector<uint8_t> read_rgba(const fs::path& file, int& width, int& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return {};
    // Set between the two libpng calls, this makes the library convert whatever the file holds to
    // four bytes a pixel, and PNG_IMAGE_SIZE counts by it. The stride of 0 below asks for rows
    // without gaps.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    // Written after success alone: on failure the caller's width and height keep their values and
    // the vector is empty.
    width = int(image.width);
    height = int(image.height);
    return pixels;
}

TEST(InstalledFiles, TheScalableIconShowsWhatThePixelIconsShow) {
    testsupport::TempDir dir;
    const fs::path svg = kPrefix / "share/icons/hicolor/scalable/apps/quarvel.svg";
    ASSERT_TRUE(fs::exists(svg));
    auto r =
        testrun::run("rsvg-convert -w 256 -h 256 -o " + quote(dir.path() / "svg.png") + " " + quote(svg) + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    std::vector<uint8_t> drawn = read_rgba(dir.path() / "svg.png", w1, h1);
    std::vector<uint8_t> pixels = read_rgba(kPrefix / "share/icons/hicolor/256x256/apps/quarvel.png", w2, h2);
    ASSERT_EQ(w1, 256);
    ASSERT_EQ(h1, 256);
    ASSERT_EQ(w2, 256);
    ASSERT_EQ(h2, 256);
    // Colour differences weighed by how much of each pixel both cover, and
    // the coverage itself: the rounded corners are the same.
    double colour = 0, cover = 0, weight = 0;
    for (size_t i = 0; i < drawn.size(); i += 4) {
        // The smaller alpha of the two as a fraction: 255 and 51 give 0.2, so a difference of 10
        // adds 2 to the colour sum, and the three channels add 0.6 to the weight. A pixel
        // transparent in either picture has no say about colour.
        double a = std::min(drawn[i + 3], pixels[i + 3]) / 255.0;
        for (int k = 0; k < 3; ++k) colour += a * std::abs(int(drawn[i + k]) - int(pixels[i + k]));
        weight += 3 * a;
        cover += std::abs(int(drawn[i + 3]) - int(pixels[i + 3]));
    }
    // If the pictures shared no covered pixel this would be 0 / 0, which is not a number, and the
    // comparison would fail rather than pass.
    EXPECT_LT(colour / weight, 6.0) << "mean difference of a colour channel, of 255";
    EXPECT_LT(cover / (256.0 * 256.0), 2.0) << "mean difference of coverage, of 255";
}

TEST_F(InstalledTree, TheProgramsRunTheDemoFromThePrefixAlone) {
    // The host folder that --drive C=c turns into the installer's drive C:. The path is relative,
    // so it depends on run_alone changing to the working folder.
    fs::create_directories(work.path() / "c");
    work.write("answers.txt", kAnswers);

    Outcome intro = run_alone(bin("quarvel-fli") + " --headless --demo --capture cap", work.path());
    // The player's normal end, announced by "Normales ende", comes with status 1, not 0. The
    // installer below ends with 0.
    EXPECT_EQ(intro.status, 1) << intro.out;
    EXPECT_NE(intro.out.find("Normales ende"), std::string::npos) << intro.out;
    size_t pictures = 0;
    for (const auto& e : fs::directory_iterator(work.path() / "cap")) pictures += e.path().extension() == ".png";
    EXPECT_GT(pictures, 100u) << "the whole intro, not one animation";

    Outcome install =
        run_alone(bin("quarvel-install") + " --headless --demo --drive C=c --input answers.txt --time-limit 60",
                  work.path());
    EXPECT_EQ(install.status, 0) << install.out;
    // The file holds the install path with a zero byte behind it. The zero is appended as a
    // character because a string literal would lose it on conversion.
    EXPECT_EQ(testsupport::read_file(work.path() / "c" / "QUARVEL.INI"), std::string("C:\\QUARVEL") + '\0');
    EXPECT_EQ(testsupport::read_file(work.path() / "c" / "QUARVEL" / "GRF" / "LAND.DAX"),
              testsupport::read_file(kPrefix / "share/quarvel/medium/GRF/LAND.DAX"));

    // The video module, found in lib/quarvel of the prefix.
    Outcome video = run_alone(bin("quarvel-fli") + " --headless --demo --video-out akt1.mkv -- akt1.fli", work.path());
    EXPECT_EQ(video.status, 1) << video.out;
    EXPECT_GT(fs::file_size(work.path() / "akt1.mkv"), 10000u) << video.out;
}

TEST_F(InstalledTree, ThePlayerOpensItsWindowWithTheModuleOfThePrefix) {
    testsupport::XServer x("800x600x24");
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not installed";
    fs::copy_file(kPrefix / "share/quarvel/intro/akt1.fli", work.path() / "one.fli");
    // With --capture the window closes by itself once the player has ended.
    Outcome shown = run_alone("SDL_AUDIODRIVER=dummy DISPLAY=" + x.display() + " " + bin("quarvel-fli") +
                                  " --capture cap -- MAD ./one.fli",
                              work.path());
    EXPECT_EQ(shown.status, 1) << shown.out;
    EXPECT_TRUE(fs::exists(work.path() / "cap" / "000001.png")) << shown.out;
}

TEST_F(InstalledTree, TheToolsRunFromThePrefixAlone) {
    const fs::path share = kPrefix / "share/quarvel";
    // One note and 20 empty rows fill the 21 rows that the score declares.
    work.write("tone.txt",
               "instrument tone {\n  carrier level=0\n}\nspeed 19\nrows 21\ntrack a { @tone C-4 .*20 }\n"
               "order {\n a\n}\n");
    // Each command must end with 0 and print says; an empty says is found in any output and so
    // asks nothing. writes names a file that must be left behind, empty for none. The last case
    // joins two programs with a semicolon, not &&, because the player ends with 1 at its normal
    // end; the status is then that of quarvel-mkfli.
    struct Case {
        std::string command;
        std::string says;
        std::string writes;
    } cases[] = {
        {bin("quarvel-flicheck") + " " + quote(share / "intro/akt1.fli"), ": same: ", ""},
        {bin("quarvel-tsm2png") + " " + quote(share / "medium/RES/TESSMAR.TSM") + " logo.png", "640 x 480", "logo.png"},
        {bin("quarvel-mksong") + " tone.txt TONE.DAT", "", "TONE.DAT"},
        {bin("quarvel-fli") + " --headless --capture frames -- MAD " + quote(share / "intro/akt1.fli") + "; " +
             bin("quarvel-mkfli") + " again.fli frames/000002.png",
         "", "again.fli"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Outcome r = run_alone(c.command, work.path());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        if (!c.writes.empty()) {
            EXPECT_GT(fs::file_size(work.path() / c.writes), 0u);
        }
    }
}

// The Exec line of a desktop entry, with %f given or left out as a launcher
// does, and --headless (unless `window`) and `options` after the program so
// that it runs here.
std::string desktop_command(const std::string& entry, const std::string& file, const std::string& options = "",
                            bool window = false) {
    std::string text = testsupport::read_file(kPrefix / "share/applications" / entry);
    std::smatch m;
    // Program and arguments are captured apart, so that options can go between them and the
    // program is taken from bin of the prefix instead of being searched in PATH. The first Exec
    // line counts; without one the result is "".
    if (!std::regex_search(text, m, std::regex("\nExec=([^ \n]+)([^\n]*)\n"))) return "";
    std::string rest = m[2].str();
    size_t field = rest.find("%f");
    // %f becomes the quoted file or nothing. With "prog %f", the file "a b" and no options, the
    // command is prog from the prefix, --headless, and the file as a single word despite its
    // blank.
    if (field != std::string::npos) rest.replace(field, 2, file.empty() ? "" : quote(file));
    return quote(kPrefix / "bin" / m[1].str()) + (window ? " " : " --headless ") + options + rest;
}

std::string desktop_key(const std::string& entry, const std::string& key) {
    std::string text = testsupport::read_file(kPrefix / "share/applications" / entry);
    std::smatch m;
    // The newline before the key keeps a longer key with the same ending out: Name must not find
    // GenericName. A missing key gives "", the same as an empty value.
    return std::regex_search(text, m, std::regex("\n" + key + "=([^\n]*)\n")) ? m[1].str() : "";
}

TEST(InstalledDesktop, EntriesValidateAndNameTheirIconAndTypes) {
    const std::string dir = (kPrefix / "share/applications").string();
    auto r = testrun::run("desktop-file-validate " + quote(dir + "/org.quarvel.IntroPlayer.desktop") + " " +
                          quote(dir + "/org.quarvel.Installer.desktop") + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    // Hints and warnings can come with status 0, so the output has to be empty as well.
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(desktop_key("org.quarvel.IntroPlayer.desktop", "Name"), "Quarvel intro player");
    EXPECT_EQ(desktop_key("org.quarvel.Installer.desktop", "Name"), "Quarvel installer");
    // What each plays or installs from, and never every folder: the
    // installer takes disc images and cue sheets.
    EXPECT_EQ(desktop_key("org.quarvel.IntroPlayer.desktop", "MimeType"), "video/x-flic;");
    EXPECT_EQ(desktop_key("org.quarvel.Installer.desktop", "MimeType"), "application/x-cd-image;application/x-cue;");
    // The window's class is the entry's name, which the window tests read back.
    EXPECT_EQ(desktop_key("org.quarvel.IntroPlayer.desktop", "StartupWMClass"), "org.quarvel.IntroPlayer");
    EXPECT_EQ(desktop_key("org.quarvel.Installer.desktop", "StartupWMClass"), "org.quarvel.Installer");
    for (const char* entry : {"org.quarvel.IntroPlayer.desktop", "org.quarvel.Installer.desktop"}) {
        std::string icon = desktop_key(entry, "Icon");
        EXPECT_TRUE(fs::exists(kPrefix / "share/icons/hicolor/48x48/apps" / (icon + ".png"))) << entry << ": " << icon;
    }
}

TEST_F(InstalledTree, DesktopEntriesStartTheProgramsWithAFileAndWithout) {
    fs::create_directories(work.path() / "c");
    work.write("answers.txt", kAnswers);
    const std::string player = "org.quarvel.IntroPlayer.desktop", installer = "org.quarvel.Installer.desktop";
    const fs::path share = kPrefix / "share/quarvel";
    struct Case {
        std::string command;
        int status;
        std::string says;
    } cases[] = {
        // From the menu: the demo intro, every animation of it.
        {desktop_command(player, "", "--capture menu"), 1, "Normales ende"},
        // An FLI file opened with the player, as a file manager hands it over.
        {desktop_command(player, (share / "intro/akt5.fli").string(), "--capture file"), 1, "Normales ende"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Outcome r = run_alone(c.command, work.path());
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
    size_t from_menu = 0, from_file = 0;
    for (const auto& e : fs::directory_iterator(work.path() / "menu")) from_menu += e.path().extension() == ".png";
    for (const auto& e : fs::directory_iterator(work.path() / "file")) from_file += e.path().extension() == ".png";
    EXPECT_GT(from_menu, 2 * from_file) << "the whole intro from the menu, one animation from the file";

    // A folder or a CD image opened with the installer is the medium, by a
    // name with a blank as file managers hand them over too.
    fs::copy_file(fs::path(QUARVEL_BINARY_DIR) / "demo.iso", work.path() / "Demo Disc.iso");
    for (const fs::path& medium : {share / "medium", work.path() / "Demo Disc.iso"}) {
        SCOPED_TRACE(medium);
        // Emptied for each medium: files left by the run from the folder would let the run from
        // the image pass without installing anything.
        fs::remove_all(work.path() / "c");
        fs::create_directories(work.path() / "c");
        std::string command =
            desktop_command(installer, medium.string(), "--drive C=c --input answers.txt --time-limit 60");
        ASSERT_NE(command, "");
        Outcome r = run_alone(command, work.path());
        EXPECT_EQ(r.status, 0) << command << "\n" << r.out;
        EXPECT_EQ(testsupport::read_file(work.path() / "c" / "QUARVEL.INI"), std::string("C:\\QUARVEL") + '\0');
        EXPECT_EQ(testsupport::read_file(work.path() / "c" / "QUARVEL" / "GRF" / "LAND.DAX"),
                  testsupport::read_file(share / "medium/GRF/LAND.DAX"));
    }
}

// Started through its desktop entry's Exec line from the installed tree,
// each program's window has the entry's StartupWMClass as its class and the
// icon theme's 64-pixel icon as its own, pixel for pixel.
TEST_F(InstalledTree, DesktopEntriesOpenWindowsOfTheirClassAndIcon) {
    if (std::system("command -v xprop >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xprop or xdotool is not installed";
    testsupport::XServer x("800x600x24");
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not installed";
    int w = 0, h = 0;
    // The expected picture as R, G, B, A bytes. If the file cannot be read, w and h stay 0 and the
    // test ends at the checks below.
    const std::vector<uint8_t> icon = read_rgba(kPrefix / "share/icons/hicolor/64x64/apps/quarvel.png", w, h);
    ASSERT_EQ(w, 64);
    ASSERT_EQ(h, 64);
    fs::create_directories(work.path() / "c");
    // The build tree is hidden from the run: the disc image is copied out of it.
    const fs::path iso = fs::path(QUARVEL_BINARY_DIR) / "demo.iso";
    fs::path medium = kPrefix / "share/quarvel/medium";
    if (fs::exists(iso)) {
        medium = work.path() / "Game Disc.iso";
        fs::copy_file(iso, medium);
    }
    const struct {
        const char* entry;
        fs::path file;
    } cases[] = {
        {"org.quarvel.IntroPlayer.desktop", kPrefix / "share/quarvel/intro/akt1.fli"},
        {"org.quarvel.Installer.desktop", medium},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        std::string text = testsupport::read_file(kPrefix / "share/applications" / c.entry);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, std::regex("\nExec=([^ \n]+)([^\n]*)\n")));
        std::string rest = m[2].str();
        // Both entries have to carry %f here: replace throws when the position is npos.
        rest.replace(rest.find("%f"), 2, quote(c.file));
        // Captured runs close their window at the end by themselves.
        const std::string command = "SDL_AUDIODRIVER=dummy DISPLAY=" + x.display() + " " +
                                    quote(kPrefix / "bin" / m[1].str()) + " --capture cap --time-limit 4 --drive C=c" +
                                    rest;
        fs::remove_all(work.path() / "cap");
        // run_alone returns once the program has ended, so it runs in a thread of its own while
        // this one looks at the window. If a check below ends the test early, the future's
        // destructor waits for the run, which keeps command alive as long as the thread uses it.
        auto run = std::async(std::launch::async, [&] { return run_alone(command, work.path()); });
        std::string window;
        // Polls for up to 300 rounds of 100 ms, about 30 seconds plus the time of the searches,
        // and gives up early when the program has already ended.
        for (int i = 0; i < 300 && window.empty(); ++i) {
            if (run.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) break;
            window = testrun::run("DISPLAY=" + x.display() + " xdotool search --name Quarvel 2>/dev/null").output;
            window = window.substr(0, window.find('\n'));
        }
        ASSERT_FALSE(window.empty()) << "no window";
        const std::string xprop = "DISPLAY=" + x.display() + " xprop -id " + window + " ";
        const std::string wm_class = desktop_key(c.entry, "StartupWMClass");
        // xprop prints the instance name and the class; both have to be the entry's
        // StartupWMClass.
        EXPECT_EQ(testrun::run(xprop + "WM_CLASS").output,
                  "WM_CLASS(STRING) = \"" + wm_class + "\", \"" + wm_class + "\"\n");
        std::vector<uint32_t> argb;
        // The property may not be there as soon as the window is found, so it is asked for up to
        // 50 times, 100 ms apart.
        for (int i = 0; i < 50 && argb.empty(); ++i) {
            const std::string numbers = testrun::run(xprop + "-f _NET_WM_ICON 32c _NET_WM_ICON").output;
            if (numbers.find(" = ") == std::string::npos) {
                usleep(100 * 1000);
                continue;
            }
            // The numbers follow the equals sign and are parted by commas; strtoul skips the blank
            // before a number and stops at the next comma.
            for (size_t at = numbers.find('='); at != std::string::npos; at = numbers.find(',', at + 1))
                argb.push_back(uint32_t(std::strtoul(numbers.c_str() + at + 1, nullptr, 10)));
        }
        // _NET_WM_ICON holds the width, the height and then one number a pixel: 2 + 4096 = 4098. A
        // second size in the property would make it longer and fail here.
        ASSERT_EQ(argb.size(), 2u + 64 * 64);
        EXPECT_EQ(argb[0], 64u);
        EXPECT_EQ(argb[1], 64u);
        size_t same = 0;
        for (size_t i = 0; i < 64 * 64; ++i) {
            const uint8_t* p = &icon[i * 4];
            // The property has alpha in the top byte, the file's pixels come as R, G, B, A: the
            // hex bytes 10 20 30 FF become FF102030.
            const uint32_t want = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            same += argb[2 + i] == want;
        }
        EXPECT_EQ(same, 64u * 64) << "pixels of the window's icon that are the theme's";
        // Waits until the program has ended, so that its window is gone before the next case
        // searches the same display by name.
        Outcome r = run.get();
        EXPECT_TRUE(r.status == 1 || r.status == 3) << r.out;
    }
}

// The installer's entry from the menu, with no file: never the demo over
// the user's game. Headless it says where it looked for a medium; in the
// window it shows its start screen, and a disc image dropped on it (as a
// file manager drops it) is installed.
TEST_F(InstalledTree, TheInstallerFromTheMenuAsksForTheDiscAndTakesOneDropped) {
    const std::string installer = "org.quarvel.Installer.desktop";
    fs::create_directories(work.path() / "c" / "QUARVEL");
    // A game already installed on drive C:. The headless run must leave its program as it is,
    // which is checked by the text written here.
    work.write("c/QUARVEL.INI", std::string("C:\\QUARVEL") + '\0');
    work.write("c/QUARVEL/QUARVEL.EXE", "the game's own program\n");
    Outcome menu = run_alone(desktop_command(installer, "", "--drive C=c --time-limit 60"), work.path());
    EXPECT_EQ(menu.status, 0) << menu.out;
    EXPECT_NE(menu.out.find("no installation medium: RES\\TESSMAR.TSM is not in D:\\"), std::string::npos) << menu.out;
    EXPECT_EQ(testsupport::read_file(work.path() / "c/QUARVEL/QUARVEL.EXE"), "the game's own program\n");

    testsupport::XServer x("800x600x24");
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not installed";
    // The skips come after the headless half, so that half is checked on machines without these
    // tools too.
    if (testrun::run("command -v xdotool && command -v ffmpeg").status != 0) GTEST_SKIP() << "no xdotool or ffmpeg";
    // Starts over with an empty drive C:, so that the files checked at the end can come from the
    // dropped disc alone.
    fs::remove_all(work.path() / "c");
    fs::create_directories(work.path() / "c");
    // The drop helper is copied next to the disc image because the script calls both from the
    // working folder, with the build tree hidden.
    fs::copy_file(QUARVEL_XDND_DROP, work.path() / "xdnd_drop");
    fs::copy_file(fs::path(QUARVEL_BINARY_DIR) / "demo.iso", work.path() / "Game Disc.iso");
    work.write("answers.txt", kAnswers);
    // The window's title while it asks, the start screen grabbed, the disc
    // dropped; a captured run closes its window at the end.
    const std::string display = "DISPLAY=" + x.display() + " ";
    const std::string find = display + "xdotool search --name 'choose the game'";
    // The order of the steps counts: start the installer in the background, wait for its title
    // (300 rounds of 0.2 s, about 60 s), grab the start screen before the drop changes it, drop
    // the disc, then wait up to 600 rounds, about 120 s, for the end. kill stops an installer that
    // is still running, and wait passes its status on to the echo. -nostdin keeps ffmpeg from
    // reading the shell's input.
    std::string script = "SDL_AUDIODRIVER=dummy DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent " + display +
                         desktop_command(installer, "", "--drive C=c --capture cap --input answers.txt", true) +
                         " >log 2>&1 & pid=$!; "
                         "for i in $(seq 300); do w=$(" +
                         find +
                         " 2>/dev/null | head -1); [ -n \"$w\" ] && break; "
                         "sleep 0.2; done; sleep 1; "
                         "ffmpeg -nostdin -v error -f x11grab -video_size 800x600 -i " +
                         x.display() + " -frames:v 1 -y start.png; " + display +
                         "./xdnd_drop \"$w\" \"$PWD/Game Disc.iso\"; "
                         "for i in $(seq 600); do kill -0 $pid 2>/dev/null || break; sleep 0.2; done; "
                         "kill $pid 2>/dev/null; wait $pid; echo \"status $?\"";
    // The braces are needed: run_alone puts the script behind a chain of &&, and without them the
    // first & would send that whole chain, with the mounts and the cd, into the background. The
    // later commands would then run outside the working folder.
    Outcome shown = run_alone("{ " + script + "; }", work.path());
    // The installer's status is read from the echoed text, since the script's own status is that
    // of its last command, the echo.
    EXPECT_NE(shown.out.find("status 0"), std::string::npos)
        << shown.out << testsupport::read_file(work.path() / "log");
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    std::string error;
    ASSERT_TRUE(host::read_rgb_png(work.path() / "start.png", w, h, rgb, &error)) << error << shown.out;
    std::string text;
    // The picture is read back as lines of text. Joined with newlines, an expected text that ends
    // in one has to stand at the end of its line.
    for (const std::string& line : windowtest::screen_lines(rgb, w, h)) text += line + "\n";
    EXPECT_NE(text.find("QUARVEL INSTALLER\n"), std::string::npos) << text;
    EXPECT_NE(text.find("no install list TARVENT.INS was found.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Drop the game's disc here: its disc image (.iso),\n"), std::string::npos) << text;
    EXPECT_EQ(testsupport::read_file(work.path() / "c" / "QUARVEL.INI"), std::string("C:\\QUARVEL") + '\0');
    EXPECT_EQ(testsupport::read_file(work.path() / "c/QUARVEL/GRF/LAND.DAX"),
              testsupport::read_file(kPrefix / "share/quarvel/medium/GRF/LAND.DAX"));
}

TEST(InstalledMetainfo, ValidatesAndNamesWhatIsInstalled) {
    for (const char* id : {"org.quarvel.IntroPlayer", "org.quarvel.Installer"}) {
        SCOPED_TRACE(id);
        fs::path file = kPrefix / "share/metainfo" / (std::string(id) + ".metainfo.xml");
        // --no-net keeps the validation from fetching the links in the file, so the result does
        // not depend on a connection.
        auto r = testrun::run("appstreamcli validate --no-net " + quote(file) + " 2>&1");
        EXPECT_EQ(r.status, 0) << r.output;
        std::string xml = testsupport::read_file(file);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(xml, m, std::regex("<launchable type=\"desktop-id\">([^<]+)</launchable>")));
        EXPECT_EQ(m[1].str(), std::string(id) + ".desktop");
        EXPECT_TRUE(fs::exists(kPrefix / "share/applications" / m[1].str()));
        ASSERT_TRUE(std::regex_search(xml, m, std::regex("<binary>([^<]+)</binary>")));
        EXPECT_TRUE(fs::exists(kPrefix / "bin" / m[1].str())) << m[1].str();
        EXPECT_NE(xml.find("<content_rating type=\"oars-1.1\"/>"), std::string::npos);
        EXPECT_NE(xml.find("<project_license>GPL-2.0-or-later</project_license>"), std::string::npos);
        // QUARVEL_VERSION is joined in at compile time and has to be a string literal. A new
        // version needs its own release entry in the metadata, or this fails.
        EXPECT_NE(xml.find("<release version=\"" QUARVEL_VERSION "\""), std::string::npos);
        EXPECT_TRUE(std::regex_search(xml, std::regex("<image>https://[^<]+\\.png</image>")));
    }
}

// The long options a text names: "--name" words, "--" alone left out.
std::set<std::string> long_options(const std::string& text) {
    std::set<std::string> out;
    // The character before the two dashes may be neither a word character nor a dash, so a--b and
    // ---x are left out. "--time-limit 4, --help" gives --time-limit and --help; "--size=4" gives
    // --size.
    static const std::regex option("(^|[^\\w-])(--[a-z][a-z-]*)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
        out.insert((*it)[2].str());
    return out;
}

TEST(InstalledManPages, ListEveryOptionOfTheHelpAndPassTheLinters) {
    for (const char* program : kPrograms) {
        SCOPED_TRACE(program);
        fs::path page = kPrefix / "share/man/man1" / (std::string(program) + ".1.gz");
        auto help = testrun::run("ASAN_OPTIONS=detect_leaks=0 " + bin(program) + " --help");
        ASSERT_EQ(help.status, 0);
        // man -l formats the given file without looking it up in the manual path, and col -b
        // removes the overstriking used for bold. The status is that of col, the last command of
        // the pipe.
        auto shown = testrun::run("LC_ALL=C MANWIDTH=2000 man -l " + quote(page) + " | col -b");
        ASSERT_EQ(shown.status, 0);
        // Wide enough that no option is broken across lines.
        std::set<std::string> in_help = long_options(help.output), in_page = long_options(shown.output);
        // With an empty set the first loop below would pass without checking anything.
        ASSERT_FALSE(in_help.empty());
        // Compared both ways, so an option added to the program or dropped from it cannot leave
        // the page behind.
        for (const std::string& o : in_help) EXPECT_TRUE(in_page.count(o)) << o << " is not in the page";
        for (const std::string& o : in_page) EXPECT_TRUE(in_help.count(o)) << o << " is in the page, not in --help";
        // The newlines around a heading make it stand alone on its line at the left margin, so the
        // same word inside a sentence does not count.
        for (const char* section : {"\nNAME\n", "\nSYNOPSIS\n", "\nDESCRIPTION\n", "\nOPTIONS\n", "\nEXAMPLES\n",
                                    "\nSEE ALSO\n", "Exit status"})
            EXPECT_NE(shown.output.find(section), std::string::npos) << section;
        if (std::string(program) == "quarvel-fli" || std::string(program) == "quarvel-install") {
            for (const char* says : {"\nFILES\n", "\nENVIRONMENT\n", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "DISPLAY",
                                     "SDL_VIDEODRIVER", "SDL_AUDIODRIVER", "quarvel/c", "quarvel-0001.png",
                                     "quarvel/quarvel.conf", "Window keys", "Alt+Enter"})
                EXPECT_NE(shown.output.find(says), std::string::npos) << says;
        }

        // The order of the redirections matters: stderr goes to the pipe first and stdout is
        // thrown away after that, so output holds the warnings alone. The width is 80 here because
        // some warnings depend on how lines break.
        auto warnings = testrun::run("LC_ALL=C MANWIDTH=80 man --warnings -l " + quote(page) + " 2>&1 >/dev/null");
        EXPECT_EQ(warnings.status, 0);
        EXPECT_EQ(warnings.output, "") << "man's warnings";
        auto lint = testrun::run("mandoc -T lint -W warning " + quote(page) + " 2>&1");
        EXPECT_EQ(lint.status, 0) << lint.output;
        EXPECT_EQ(lint.output, "");
        // lexgrog reads the NAME section as the whatis index does; it must find the program's name
        // there, followed by a dash and the description.
        auto grog = testrun::run("lexgrog " + quote(page) + " 2>&1");
        EXPECT_EQ(grog.status, 0) << grog.output;
        EXPECT_NE(grog.output.find(std::string("\"") + program + " - "), std::string::npos) << grog.output;
    }
}

}  // namespace
