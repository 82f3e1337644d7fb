// The programs as a user runs them with the game's disc: quarvel-install
// with --medium game.iso (or game.cue) installs what it installs from the
// medium's folder, quarvel-fli plays the intro straight from the image with
// the pictures and sound it shows from the folder, and a damaged image stops
// either before it starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "disc_images.h"

namespace fs = std::filesystem;
using namespace disctest;
using testsupport::read_file;
using testsupport::TempDir;

namespace {

const fs::path kMedium = QUARVEL_MEDIUM;
const fs::path kDemoIso = QUARVEL_DEMO_ISO;

// Every file below a folder, by its path there, with its bytes.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = read_file(e.path());
    }
    return out;
}

struct Run {
    int status;
    std::string err;
};

Run install(const std::string& medium, const fs::path& c, const fs::path& work) {
    fs::path keys = work / "keys.txt";
    std::ofstream(keys) << "wait 1500\nkey Enter\nwait 1500\nkey Enter\nwait 1500\nkey Enter\nwait 4000\nkey Enter\n";
    fs::create_directories(c);
    auto r = testrun::run(std::string(QUARVEL_INSTALL) + " --headless --medium " + testrun::quote(medium) +
                          " --drive C=" + testrun::quote(c) + " --input " + testrun::quote(keys) + " 2>" +
                          testrun::quote(work / "err.txt"));
    return {r.status, read_file(work / "err.txt")};
}

TEST(DiscApps, InstallerInstallsTheSameFromTheImageAsFromTheFolder) {
    TempDir work;
    fs::path cue = make_bin_cue(kDemoIso, work.path() / "demo.bin", Raw::Mode1, 1500);
    auto from_folder = install(kMedium.string(), work.path() / "c-folder", work.path());
    ASSERT_EQ(from_folder.status, 0) << from_folder.err;
    auto want = tree(work.path() / "c-folder");
    ASSERT_GT(want.size(), 15u);
    EXPECT_EQ(want["QUARVEL.INI"], std::string("C:\\QUARVEL") + '\0');
    for (const fs::path& disc : {kDemoIso, cue}) {
        SCOPED_TRACE(disc.filename().string());
        fs::path c = work.path() / ("c-" + disc.extension().string().substr(1));
        auto r = install(disc.string(), c, work.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(tree(c), want);
    }
}

// The intro from the image against the intro from the folder on a machine
// that has the same CD drive: only where the files come from differs.
TEST(DiscApps, PlayerPlaysTheIntroStraightFromTheImage) {
    TempDir work;
    auto play = [&](const std::string& name, const std::string& drives) {
        fs::path cap = work.path() / name;
        fs::create_directories(cap);
        auto r = testrun::run(std::string(QUARVEL_FLI) + " --headless --cd " + testrun::quote(kDemoIso) + " " + drives +
                              " --capture " + testrun::quote(cap) + " --audio-out " +
                              testrun::quote(work.path() / (name + ".wav")) + " -- intro.dat");
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.output, "\nNormales ende\n\n") << name;
        return tree(cap);
    };
    auto from_disc = play("disc", "--cwd 'E:\\ANI'");
    auto from_folder = play("folder", "--drive D=" + testrun::quote(kMedium) + ",ro --cwd 'D:\\ANI'");
    EXPECT_GT(from_disc.size(), 400u);
    EXPECT_TRUE(from_disc == from_folder) << "the pictures and their times";
    std::string wav = read_file(work.path() / "disc.wav");
    EXPECT_GT(wav.size(), 44u + 30u * 44100 * 4);
    EXPECT_TRUE(wav == read_file(work.path() / "folder.wav")) << "the sound";
}

// After a play from the CD drive the host looks at the file as the player
// saw it, through the drive: a file that played draws no word, one that is
// not there or not an FLI is named as on a folder drive.
TEST(DiscApps, PlayerNamesOnlyTheFilesItCouldNotPlayFromTheCdDrive) {
    TempDir work;
    struct Case {
        const char* file;
        std::string out, err;
    } cases[] = {
        {"AKT1.FLI", "\nNormales ende\n\n", ""},
        {"NOPE.FLI", "", "quarvel-fli: NOPE.FLI: no such file in E:\\ANI\n"},
        {"FOLGE.TXT", "", "quarvel-fli: FOLGE.TXT is not an FLI file: no FLI signature (AF11h) in its header, 4556h\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto r = testrun::run(std::string(QUARVEL_FLI) + " --headless --cd " + testrun::quote(kDemoIso) +
                              " --cwd 'E:\\ANI' -- MES " + c.file + " 2>" + testrun::quote(work.path() / "err.txt"));
        EXPECT_EQ(r.status, 1);
        if (!c.out.empty()) {
            EXPECT_EQ(r.output, c.out);
        }
        EXPECT_EQ(read_file(work.path() / "err.txt"), c.err);
    }
}

// What a user may get wrong, said before the program starts (status 2).
TEST(DiscApps, ImagesTheProgramsRefuse) {
    TempDir work;
    std::string image = read_file(kDemoIso);
    fs::path cut = work.write("cut.iso", image.substr(0, image.size() / 2));
    fs::path text = work.write("notes.iso", "just some text\n");
    struct Case {
        std::string program, args, message;
    } cases[] = {
        {QUARVEL_INSTALL, "--headless --medium " + testrun::quote(cut), "--medium " + cut.string() + ": truncated"},
        {QUARVEL_FLI, "--headless --cd " + testrun::quote(text), "--cd " + text.string() + ": not a CD image"},
        {QUARVEL_FLI, "--headless --cd " + testrun::quote(kMedium), "a folder, not a disc"},
        {QUARVEL_FLI, "--headless -- " + testrun::quote(kDemoIso), "is a CD image: put it in the CD drive with --cd"},
        {QUARVEL_INSTALL, "--headless --medium " + testrun::quote(kDemoIso) + " --cd " + testrun::quote(kDemoIso),
         "does not go with --cd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        auto r = testrun::run(c.program + " " + c.args + " 2>" + testrun::quote(work.path() / "err.txt"));
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(read_file(work.path() / "err.txt").find(c.message), std::string::npos)
            << read_file(work.path() / "err.txt");
    }
}

// A cue sheet whose track file lies about its chunks, or a sheet that is
// none, stops either program before it starts, named as the user named it.
TEST(DiscApps, CueSheetsTheProgramsRefuseAreNamedAsGiven) {
    TempDir work;
    // A WAVE file of 24 bytes whose one chunk claims nearly 4 GB.
    work.write("t.wav", std::string("RIFF\x24\x00\x00\x00WAVEjunk\xf8\xff\xff\xff\x00\x00\x00\x00", 24));
    work.write("t.cue", "FILE \"t.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    work.write("notes.cue", "just some text\n");
    struct Case {
        std::string program, args, message;
    } cases[] = {
        {QUARVEL_FLI, "--cd t.cue", "quarvel-fli: --cd t.cue: t.wav: not a valid track file\n"},
        {QUARVEL_INSTALL, "--medium t.cue", "quarvel-install: --medium t.cue: t.wav: not a valid track file\n"},
        {QUARVEL_FLI, "--cd notes.cue", "quarvel-fli: --cd notes.cue: not a valid cue sheet\n"},
        {QUARVEL_INSTALL, "--medium ./notes.cue", "quarvel-install: --medium ./notes.cue: not a valid cue sheet\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Bounded, so that a program that spins fails the case instead of
        // the suite; libcue's leak on a sheet it cannot parse is not ours.
        auto r = testrun::run("cd " + testrun::quote(work.path()) + " && ASAN_OPTIONS=detect_leaks=0 timeout 60 " +
                              c.program + " --headless " + c.args + " 2>err.txt");
        EXPECT_EQ(r.status, 2);
        const std::string err = read_file(work.path() / "err.txt");
        EXPECT_EQ(err.substr(0, err.find('\n') + 1), c.message) << err;
        EXPECT_EQ(err.find(work.path().string()), std::string::npos) << "the sheet's own path: " << err;
    }
}

}  // namespace

namespace {

// An install list names the disc's files by their DOS names: those of the
// disc's primary volume, whatever Joliet and Rock Ridge long names it carries.
TEST(DiscApps, InstallerFindsTheFilesByTheDiscsDosNames) {
    TempDir work;
    fs::path medium = work.path() / "medium";
    fs::copy(kMedium, medium, fs::copy_options::recursive);
    std::ofstream(medium / "setup-1.dat", std::ios::binary) << "Einstellungen\r\n";
    std::ofstream(medium / "TARVENT.INS", std::ios::binary | std::ios::app) << "SETUP_1.DAT\r\n";
    fs::path iso = make_iso_by("genisoimage -J -R", medium, work.path() / "demo.iso");
    fs::path c = work.path() / "c";
    auto r = install(iso.string(), c, work.path());
    EXPECT_EQ(r.status, 0) << r.err;
    auto got = tree(c);
    EXPECT_EQ(got["QUARVEL/SETUP_1.DAT"], "Einstellungen\r\n");
    EXPECT_TRUE(got.count("QUARVEL.INI"));
}

}  // namespace

namespace {

// A medium whose READ.ME and GRF are links to files and folders elsewhere
// on it installs from its Rock Ridge image what it installs from its
// folder: the links read as what they name.
TEST(DiscApps, InstallerInstallsThroughTheDiscsLinks) {
    TempDir work;
    fs::path medium = work.path() / "medium";
    fs::copy(kMedium, medium, fs::copy_options::recursive);
    fs::create_directories(medium / "SHARED");
    fs::rename(medium / "GRF", medium / "SHARED" / "GRF");
    fs::create_symlink("SHARED/GRF", medium / "GRF");
    fs::rename(medium / "READ.ME", medium / "RES" / "README.ORG");
    fs::create_symlink("RES/README.ORG", medium / "READ.ME");
    auto from_folder = install(medium.string(), work.path() / "c-folder", work.path());
    ASSERT_EQ(from_folder.status, 0) << from_folder.err;
    auto want = tree(work.path() / "c-folder");
    ASSERT_GT(want["QUARVEL/READ.ME"].size(), 0u);
    ASSERT_GT(want.count("QUARVEL/GRF/" +
                         fs::directory_iterator(medium / "SHARED" / "GRF")->path().filename().string()),
              0u);
    for (const char* tool : {"xorriso -as mkisofs -R", "xorriso -as mkisofs -R -J", "genisoimage -J -R"}) {
        SCOPED_TRACE(tool);
        fs::path iso = make_iso_by(tool, medium, work.path() / "links.iso");
        fs::path c = work.path() / "c-disc";
        fs::remove_all(c);
        auto r = install(iso.string(), c, work.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(tree(c) == want) << "the same files with the same bytes";
    }
}

}  // namespace
