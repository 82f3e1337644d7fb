#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "host/frontend/automation.h"
#include "host/record/capture.h"
#include "host/base/error.h"
#include "host/record/png_io.h"
#include "host/window/screenshot.h"
#include "host/screen/text_screen.h"
#include "support/test_machine.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// A picture as the machine shows it: rows `pitch` bytes apart, 6-bit DAC.
struct FakeScreen {
    int width, height, pitch, mode;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> dac = std::vector<uint8_t>(768);
    bool graphics = true;

    FakeScreen(int w, int h, int pitch_bytes, int m = 0x13) : width(w), height(h), pitch(pitch_bytes), mode(m) {
        pixels.assign(size_t(pitch) * size_t(h), 0);
        for (int i = 0; i < 768; ++i) dac[i] = uint8_t(i % 64);
    }
    uint8_t& at(int x, int y) { return pixels[size_t(y) * size_t(pitch) + size_t(x)]; }
    pc::Screen screen() const {
        pc::Screen s;
        s.graphics = graphics;
        s.mode = graphics ? mode : 3;
        s.width = width;
        s.height = height;
        s.pitch = pitch;
        s.pixels = pixels.data();
        s.dac = dac.data();
        return s;
    }
};

std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

host::IndexedImage read_png(const fs::path& p) {
    host::IndexedImage img;
    std::string error;
    EXPECT_TRUE(host::read_indexed_png(p, img, &error)) << p << ": " << error;
    return img;
}

TEST(Capture, WritesANumberedFileEachTimePixelsOrPaletteChange) {
    TempDir dir;
    host::Capture capture(dir.path() / "shots");
    FakeScreen fs(320, 200, 320);
    fs.at(10, 20) = 7;
    capture.frame(fs.screen());  // 1: first picture
    capture.frame(fs.screen());  //    unchanged
    fs.at(319, 199) = 9;
    capture.frame(fs.screen());  // 2: a pixel
    capture.frame(fs.screen());
    fs.dac[7 * 3] = 63;
    capture.frame(fs.screen());  // 3: a palette entry
    fs.graphics = false;
    capture.frame(fs.screen());  //    a mode without a picture or a page: nothing
    capture.frame(fs.screen());
    fs.graphics = true;
    capture.frame(fs.screen());  // 4: back from text mode the same picture is news
    capture.finish();

    EXPECT_EQ(capture.written(), 4);
    EXPECT_EQ(files_in(dir.path() / "shots"),
              (std::vector<std::string>{"000001.png", "000002.png", "000003.png", "000004.png", "timing.tsv"}));
    host::IndexedImage first = read_png(dir.path() / "shots" / "000001.png");
    EXPECT_EQ(first.width, 320);
    EXPECT_EQ(first.height, 200);
    EXPECT_EQ(first.pixels[20 * 320 + 10], 7);
    EXPECT_EQ(first.pixels[199 * 320 + 319], 0);
    EXPECT_EQ(first.palette[7 * 3], host::dac_to_8bit(21));
    host::IndexedImage third = read_png(dir.path() / "shots" / "000003.png");
    EXPECT_EQ(third.pixels[199 * 320 + 319], 9);
    EXPECT_EQ(third.palette[7 * 3], 255);
}

TEST(Capture, IgnoresRowPaddingAndCatchesModeChanges) {
    TempDir dir;
    host::Capture capture(dir.path());
    FakeScreen padded(320, 200, 384);
    padded.at(5, 5) = 1;
    capture.frame(padded.screen());
    padded.at(330, 100) = 0xAA;  // beyond the visible row
    capture.frame(padded.screen());
    EXPECT_EQ(capture.written(), 1);

    padded.at(319, 100) = 0xAA;  // last visible pixel of a middle row
    capture.frame(padded.screen());
    EXPECT_EQ(capture.written(), 2);

    FakeScreen vesa(640, 480, 640, 0x101);
    capture.frame(vesa.screen());
    EXPECT_EQ(capture.written(), 3);
    capture.finish();
    host::IndexedImage img = read_png(capture.file(2));
    EXPECT_EQ(img.pixels[100 * 320 + 319], 0xAA);
    EXPECT_EQ(img.pixels[5 * 320 + 5], 1);
    EXPECT_EQ(read_png(capture.file(3)).width, 640);
}

TEST(Capture, RefusesAFolderThatCannotBeMade) {
    TempDir dir;
    dir.write("plainfile", "x");
    EXPECT_THROW(host::Capture(dir.path() / "plainfile" / "shots"), host::Error);
}

// A folder where timing.tsv goes is refused at the start, before any
// picture is written, not at the end of the run (a file or a link of that
// name is replaced, as TimingReplacesALinkAndAnOldFileOnlyWhenComplete shows).
TEST(Capture, RefusesAFolderNamedTimingTsvAtTheStart) {
    TempDir dir;
    fs::create_directories(dir.path() / "shots" / "timing.tsv");
    try {
        host::Capture capture(dir.path() / "shots");
        ADD_FAILURE() << "taken";
    } catch (const host::Error& e) {
        EXPECT_NE(std::string(e.what()).find("holds a folder timing.tsv"), std::string::npos) << e.what();
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "shots"), fs::directory_iterator()), 1);
}

TEST(Capture, TextScreensAreCapturedAsTheVgaShowsThemWithTheirTimes) {
    TempDir dir;
    host::Capture capture(dir.path() / "shots");
    FakeScreen fs(320, 200, 320);
    capture.frame(fs.screen(), 14'285'714);  // 1: graphics at 14.285714 ms
    std::vector<uint8_t> page(80 * 25 * 2);
    for (size_t i = 0; i < page.size(); i += 2) {
        page[i] = ' ';
        page[i + 1] = 0x07;
    }
    page[2 * 81] = 'N';  // row 1, column 1
    pc::Screen text;
    text.mode = 3;
    text.text = page.data();
    text.dac = fs.dac.data();
    text.cursor_column = 2;
    text.cursor_row = 1;
    capture.frame(text, 1'000'000'000);  // 2: the text screen
    capture.frame(text, 1'014'285'714);  //    unchanged
    text.cursor_column = 3;
    capture.frame(text, 2'500'000'000);  // 3: the cursor moved
    capture.finish();
    ASSERT_EQ(capture.written(), 3);
    host::IndexedImage shot = read_png(capture.file(2));
    ASSERT_EQ(shot.width, 720);
    ASSERT_EQ(shot.height, 400);
    const uint8_t* glyph = host::text_glyph('N');
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(shot.pixels[size_t(16 + y) * 720 + size_t(9 + x)], (glyph[y] & (0x80 >> x)) ? 7 : 0)
                << x << "," << y;
    }
    EXPECT_EQ(shot.pixels[size_t(16 + 13) * 720 + 18 + 4], 7);  // the cursor after it
    EXPECT_EQ(shot.palette[7 * 3], host::dac_to_8bit(fs.dac[7 * 3]));
    EXPECT_EQ(testsupport::read_file(dir.path() / "shots" / "timing.tsv"),
              "picture\tms\n1\t14.286\n2\t1000.000\n3\t2500.000\n");
}

TEST(Capture, RefusesAFolderWithPicturesOfAnotherRun) {
    TempDir dir;
    dir.write("old/000007.png", "x");
    try {
        host::Capture capture(dir.path() / "old");
        ADD_FAILURE() << "a folder with numbered pictures was taken";
    } catch (const host::Error& e) {
        EXPECT_NE(std::string(e.what()).find("000007.png"), std::string::npos) << e.what();
    }
    EXPECT_EQ(files_in(dir.path() / "old"), std::vector<std::string>{"000007.png"});  // nothing touched
    // Other files are no reason to refuse: notes, a WAV beside the pictures.
    dir.write("notes/run.wav", "x");
    dir.write("notes/1.png", "x");
    host::Capture capture(dir.path() / "notes");
    FakeScreen fs(320, 200, 320);
    capture.frame(fs.screen(), 0);
    capture.finish();
    EXPECT_TRUE(fs::exists(dir.path() / "notes" / "000001.png"));
}

// A picture that cannot be written ends the capture with its name and
// cause; the folder keeps the pictures before it, timing.tsv lists them, and
// what was in the way is left alone. In a folder the capture made and in
// one that was there before (written under temporary names).
TEST(Capture, APictureThatCannotBeWrittenEndsItWithThePicturesBeforeIt) {
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "a folder that was there" : "a new folder");
        TempDir dir;
        const fs::path shots = dir.path() / "shots";
        if (existing) fs::create_directory(shots);
        std::string error;
        {
            host::Capture capture(shots);
            FakeScreen fs(320, 200, 320);
            try {
                // The failure shows at a later picture or at the end, as
                // the pictures are written beside the run.
                for (int n = 1; n <= 6; ++n) {
                    if (n == 3) fs::create_directory(shots / "000003.png");  // something else took the name
                    fs.at(n, 0) = uint8_t(n);
                    capture.frame(fs.screen(), uint64_t(n) * 1'000'000);
                }
                capture.finish();
            } catch (const host::Error& e) {
                error = e.what();
            }
        }
        EXPECT_NE(error.find("capture: cannot write " + (shots / "000003.png").string()), std::string::npos) << error;
        EXPECT_EQ(files_in(shots), (std::vector<std::string>{"000001.png", "000002.png", "000003.png", "timing.tsv"}));
        EXPECT_TRUE(fs::is_directory(shots / "000003.png"));
        EXPECT_EQ(read_png(shots / "000002.png").pixels[2], 2);
        EXPECT_EQ(testsupport::read_file(shots / "timing.tsv"), "picture\tms\n1\t1.000\n2\t2.000\n");
    }
}

// timing.tsv is put in place at the end, as a file of its own: a link of
// that name is replaced, not written through, and an old timing.tsv stays
// whole until the new one is complete.
TEST(Capture, TimingReplacesALinkAndAnOldFileOnlyWhenComplete) {
    TempDir dir;
    dir.write("elsewhere.txt", "keep");
    dir.write("linked/notes.txt", "x");
    fs::create_symlink("../elsewhere.txt", dir.path() / "linked" / "timing.tsv");
    dir.write("old/timing.tsv", "picture\tms\n1\t5.000\n");
    for (const char* folder : {"linked", "old"}) {
        SCOPED_TRACE(folder);
        const std::string before = testsupport::read_file(dir.path() / folder / "timing.tsv");
        host::Capture capture(dir.path() / folder);
        FakeScreen fs(320, 200, 320);
        capture.frame(fs.screen(), 1'500'000);
        fs.at(0, 0) = 1;
        capture.frame(fs.screen(), 2'500'000);
        EXPECT_EQ(testsupport::read_file(dir.path() / folder / "timing.tsv"), before);
        capture.finish();
        EXPECT_FALSE(fs::is_symlink(dir.path() / folder / "timing.tsv"));
        EXPECT_EQ(testsupport::read_file(dir.path() / folder / "timing.tsv"), "picture\tms\n1\t1.500\n2\t2.500\n");
        for (const auto& e : fs::directory_iterator(dir.path() / folder))
            EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();
    }
    EXPECT_EQ(testsupport::read_file(dir.path() / "elsewhere.txt"), "keep");
}

TEST(Automation, FinishCapturesTheLastPictureOnlyWhenNew) {
    TempDir dir;
    FakeScreen fs(320, 200, 320);
    {
        host::Automation a({}, dir.path() / "same", std::nullopt, 44100);
        a.open_outputs();
        a.retrace(fs.screen(), 0);
        a.finish(fs.screen());
        EXPECT_EQ(a.capture()->written(), 1);
    }
    {
        host::Automation a({}, dir.path() / "drawn", std::nullopt, 44100);
        a.open_outputs();
        a.retrace(fs.screen(), 0);
        fs.at(1, 1) = 3;  // drawn after the last retrace, before the end
        a.finish(fs.screen());
        EXPECT_EQ(a.capture()->written(), 2);
        EXPECT_EQ(read_png(dir.path() / "drawn" / "000002.png").pixels[321], 3);
    }
    {
        host::Automation a({}, dir.path() / "text", std::nullopt, 44100);
        a.open_outputs();
        fs.graphics = false;
        a.retrace(fs.screen(), 0);
        a.finish(fs.screen());
        EXPECT_EQ(a.capture()->written(), 0);
    }
}

TEST(Screenshot, TakesTheFirstNumberWithBothNamesFreeAndNeverOverwrites) {
    TempDir dir;
    auto names = host::claim_screenshot_names(dir.path());
    EXPECT_EQ(names.shown, dir.path() / "quarvel-0001.png");
    EXPECT_EQ(names.raw, dir.path() / "quarvel-0001-raw.png");
    dir.write("quarvel-0003.png", "keep");
    dir.write("quarvel-0004-raw.png", "keep too");
    EXPECT_EQ(host::claim_screenshot_names(dir.path()).shown, dir.path() / "quarvel-0002.png");
    // 3 and 4 are each half taken: both are passed over, and 4's free half
    // is not left behind.
    EXPECT_EQ(host::claim_screenshot_names(dir.path()).shown, dir.path() / "quarvel-0005.png");
    EXPECT_FALSE(fs::exists(dir.path() / "quarvel-0004.png"));
    EXPECT_EQ(testsupport::read_file(dir.path() / "quarvel-0003.png"), "keep");
    EXPECT_EQ(testsupport::read_file(dir.path() / "quarvel-0004-raw.png"), "keep too");

    // 320 x 200 shown at 640 x 480: square pixels at 4:3, and the screen's
    // own pixels beside it.
    FakeScreen fs(320, 200, 320);
    for (int x = 0; x < 160; ++x) fs.at(x, 0) = 42;
    fs.dac[42 * 3] = 63;  // red
    std::string error;
    auto saved = host::save_screenshot(dir.path(), fs.screen(), 640, 480, &error);
    EXPECT_EQ(saved.shown, dir.path() / "quarvel-0006.png") << error;
    EXPECT_EQ(read_png(saved.raw).pixels[0], 42);
    EXPECT_EQ(read_png(saved.raw).width, 320);
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(host::read_rgb_png(saved.shown, w, h, rgb, &error)) << error;
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(rgb[0], 255);                           // the red row, top left
    EXPECT_EQ(rgb[size_t(3 * (640 * 0 + 600))], 0);   // black on the right
    EXPECT_EQ(rgb[size_t(3 * (640 * 100 + 10))], 0);  // and below

    fs.graphics = false;
    EXPECT_TRUE(host::save_screenshot(dir.path(), fs.screen(), 640, 480, &error).shown.empty());
    EXPECT_FALSE(fs::exists(dir.path() / "quarvel-0007.png"));
    // A folder that is not there yet is made; one that cannot be written
    // is named with the system's reason.
    EXPECT_EQ(host::claim_screenshot_names(dir.path() / "new" / "Quarvel").shown,
              dir.path() / "new" / "Quarvel" / "quarvel-0001.png");
    dir.write("plain", "a file");
    EXPECT_TRUE(host::claim_screenshot_names(dir.path() / "plain" / "Quarvel", &error).shown.empty());
    EXPECT_EQ(error.rfind("cannot create the folder " + (dir.path() / "plain" / "Quarvel").string() + " (", 0), 0u)
        << error;
    if (geteuid() != 0) {  // the superuser writes everywhere
        fs::create_directories(dir.path() / "locked");
        fs::permissions(dir.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_TRUE(host::claim_screenshot_names(dir.path() / "locked", &error).shown.empty());
        EXPECT_EQ(error, "cannot write in " + (dir.path() / "locked").string() + " (Permission denied)");
        fs::permissions(dir.path() / "locked", fs::perms::owner_all);
    }
}

// Screenshots go to Quarvel in the desktop's pictures folder, as the
// user-dirs file names it, else in ~/Pictures.
TEST(Screenshot, GoToThePicturesFolderOfTheUserDirs) {
    TempDir dir;
    const std::string home = (dir.path() / "home").string();
    const std::string config = (dir.path() / "config").string();
    const struct {
        const char* dirs;  // user-dirs.dirs; nullptr: no file
        std::string folder;
    } cases[] = {
        {nullptr, home + "/Pictures/Quarvel"},
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n", home + "/Bilder/Quarvel"},
        {"# written by xdg-user-dirs-update\nXDG_PICTURES_DIR=\"/srv/photos\"\n", "/srv/photos/Quarvel"},
        // "$HOME/" is how the file says there is no such folder.
        {"XDG_PICTURES_DIR=\"$HOME/\"\n", home + "/Pictures/Quarvel"},
        {"XDG_PICTURES_DIR=relative\n", home + "/Pictures/Quarvel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dirs ? c.dirs : "no file");
        fs::remove(dir.path() / "config" / "user-dirs.dirs");
        if (c.dirs) dir.write("config/user-dirs.dirs", c.dirs);
        EXPECT_EQ(host::screenshot_folder(home, config), fs::path(c.folder));
    }
    EXPECT_EQ(host::screenshot_folder("", ""), fs::path());
}

}  // namespace
