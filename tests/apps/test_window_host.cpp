// The window's own side under a virtual X server, driven with xdotool: the
// message line (read back from screen grabs), the host keys, the window's
// options and settings file, a stalled display, recorded sessions.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>

#include "flienc/fli_encoder.h"
#include "host/record/png_io.h"
#include "pc/cp437.h"
#include "support/ffmpeg_cli.h"
#include "support/test_machine.h"
#include "support/xserver.h"
#include "window_test.h"

namespace fs = std::filesystem;

namespace {

constexpr int kScreenW = 800, kScreenH = 600;
const std::string kIntro = QUARVEL_INTRO;

bool have_tools() {
    return std::system("command -v xdotool >/dev/null 2>&1 && command -v ffmpeg >/dev/null 2>&1") == 0;
}

// The environment of a window run: its display, no sound device of the
// machine's own unless asked for, and a settings folder of the test's own.
std::string env_of(const testsupport::XServer& x, const fs::path& dir,
                   const std::string& audio = "SDL_AUDIODRIVER=dummy") {
    return "ASAN_OPTIONS=detect_leaks=0 " + audio + " DISPLAY=" + x.display() +
           " XDG_CONFIG_HOME=" + testrun::quote(dir / "config") + " XDG_STATE_HOME=" + testrun::quote(dir / "state") +
           " ";
}

int xdo(const testsupport::XServer& x, const std::string& args) {
    return std::system(("DISPLAY=" + x.display() + " xdotool " + args + " >/dev/null 2>&1").c_str());
}

// What the message line says on the screen now ("" when nothing).
std::string message_now(const testsupport::XServer& x, const fs::path& dir) {
    std::vector<uint8_t> rgb;
    if (!windowtest::grab_screen(x.display(), kScreenW, kScreenH, (dir / "grab.png").string(), rgb)) return "(no grab)";
    return windowtest::message_text(rgb, kScreenW, kScreenH);
}

// Waits until the message line holds `part`; the last text seen otherwise.
::testing::AssertionResult message_says(const testsupport::XServer& x, const fs::path& dir, const std::string& part,
                                        int seconds = 10) {
    std::string seen;
    bool ok = windowtest::wait_for(
        [&] {
            seen = message_now(x, dir);
            return seen.find(part) != std::string::npos;
        },
        seconds);
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the message line says '" << seen << "', not '" << part << "'";
}

struct Geometry {
    int w = 0, h = 0;
};

Geometry window_size(const testsupport::XServer& x, const std::string& window) {
    std::string out = windowtest::shell_output("DISPLAY=" + x.display() + " xdotool getwindowgeometry --shell " +
                                               window + " 2>/dev/null");
    Geometry g;
    if (size_t at = out.find("WIDTH="); at != std::string::npos) g.w = std::atoi(out.c_str() + at + 6);
    if (size_t at = out.find("HEIGHT="); at != std::string::npos) g.h = std::atoi(out.c_str() + at + 7);
    return g;
}

int count_pictures(const fs::path& dir) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) n += e.path().extension() == ".png";
    return n;
}

// The last picture's emulated time in timing.tsv, in ms.
double last_picture_ms(const fs::path& cap) {
    std::ifstream in(cap / "timing.tsv");
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    size_t tab = last.find('\t');
    return tab == std::string::npos ? -1 : std::atof(last.c_str() + tab + 1);
}

// The loudest sample of 16-bit stereo sound, from `skip` bytes on.
int peak(const std::string& s16, size_t skip = 0) {
    int most = 0;
    for (size_t i = skip; i + 1 < s16.size(); i += 2)
        most = std::max(most, std::abs(int(int16_t(uint8_t(s16[i]) | uint8_t(s16[i + 1]) << 8))));
    return most;
}

}  // namespace

// Pause, mute, volume, screenshot and fullscreen act on the window and the
// host, each saying so on the message line, and never reach the program: a
// looping animation, which ends at any key, plays on through all of them.
TEST(Window, HostKeysActAndSaySoAndNeverReachTheProgram) {
    if (!have_tools()) GTEST_SKIP() << "xdotool or ffmpeg is not installed";
    testsupport::XServer x("800x600x24");
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not installed";
    windowtest::WindowManager wm(x.display());
    if (!wm.ok()) GTEST_SKIP() << "openbox is not installed or did not start";
    testsupport::TempDir out;
    const fs::path cap = out.path() / "cap";
    // Screenshots go to the desktop's pictures folder.
    out.write("config/user-dirs.dirs", "XDG_PICTURES_DIR=\"" + (out.path() / "pics").string() + "\"\n");
    const fs::path pics = out.path() / "pics" / "Quarvel";
    windowtest::Background player(env_of(x, out.path()) + "exec " + QUARVEL_FLI + " --drive D=" + kIntro +
                                      " --capture cap --audio-out a.wav -- LOOP akt1.fli intro.dat >log 2>&1",
                                  out.path().string());
    std::string window = windowtest::find_window(x.display(), "Quarvel intro player - akt1.fli", player, 60);
    ASSERT_FALSE(window.empty()) << testsupport::read_file(out.path() / "log");
    ASSERT_EQ(xdo(x, "windowfocus --sync " + window), 0);
    ASSERT_TRUE(windowtest::wait_for([&] { return count_pictures(cap) > 5; }, 20));

    // Pause: emulated time stops, so no picture is captured meanwhile.
    ASSERT_EQ(xdo(x, "key Pause"), 0);
    EXPECT_TRUE(message_says(x, out.path(), "Paused: Pause or Alt+P goes on"));
    usleep(200 * 1000);
    const int paused_at = count_pictures(cap);
    const double paused_ms = last_picture_ms(cap);
    usleep(1200 * 1000);
    EXPECT_EQ(count_pictures(cap), paused_at) << "pictures while paused";
    EXPECT_EQ(last_picture_ms(cap), paused_ms);
    // Another key's note gives way to the pause's again while it lasts.
    ASSERT_EQ(xdo(x, "key alt+Down"), 0);
    EXPECT_TRUE(message_says(x, out.path(), "Volume 90 %"));
    EXPECT_TRUE(message_says(x, out.path(), "Paused: Pause or Alt+P goes on"));
    ASSERT_EQ(xdo(x, "key alt+Up"), 0);
    EXPECT_TRUE(message_says(x, out.path(), "Volume 100 %"));
    EXPECT_EQ(count_pictures(cap), paused_at) << "pictures while paused";
    ASSERT_EQ(xdo(x, "key alt+p"), 0);
    EXPECT_TRUE(message_says(x, out.path(), "Going on"));
    EXPECT_TRUE(windowtest::wait_for([&] { return count_pictures(cap) > paused_at + 3; }, 10)) << "still paused";

    const struct {
        const char* keys;
        const char* says;
    } steps[] = {
        {"alt+Down", "Volume 90 %"},
        {"alt+Down", "Volume 80 %"},
        {"alt+Up", "Volume 90 %"},
        {"alt+m", "Sound off: Alt+M turns it on"},
        {"alt+m", "Sound on, volume 90 %"},
        {"alt+h",
         "Window keys: Pause or Alt+P pause, Alt+M sound off and on, Alt+Up louder, Alt+Down quieter, "
         "Alt+Enter fullscreen, Alt+S screenshot, Alt+H these keys."},
    };
    for (const auto& step : steps) {
        ASSERT_EQ(xdo(x, std::string("key ") + step.keys), 0);
        EXPECT_TRUE(message_says(x, out.path(), step.says)) << step.keys;
    }

    // The screenshot: as the window shows it (4:3, its size there) and the
    // screen's own pixels beside it.
    const Geometry g = window_size(x, window);
    ASSERT_GT(g.w, 0);
    const int shown_w = std::min(g.w, g.h * 4 / 3), shown_h = shown_w * 3 / 4;
    ASSERT_EQ(xdo(x, "key alt+s"), 0);
    const std::string saved = "Screenshot saved in " + pics.string() + ": quarvel-0001.png (" +
                              std::to_string(shown_w) + " x " + std::to_string(shown_h) + "), quarvel-0001-raw.png";
    EXPECT_TRUE(message_says(x, out.path(), saved));
    EXPECT_FALSE(fs::exists(out.path() / "quarvel-0001.png")) << "in the working folder";
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    std::string error;
    ASSERT_TRUE(host::read_rgb_png(pics / "quarvel-0001.png", w, h, rgb, &error)) << error;
    EXPECT_EQ(w, shown_w);
    EXPECT_EQ(h, shown_h);
    host::IndexedImage raw;
    ASSERT_TRUE(host::read_indexed_png(pics / "quarvel-0001-raw.png", raw, &error)) << error;
    EXPECT_EQ(raw.width, 320);
    EXPECT_EQ(raw.height, 200);
    // Both are the same picture: the centre of every fifth screen pixel
    // has its colour in the enlargement.
    int same = 0, all = 0;
    for (int y = 2; y < 200; y += 5) {
        for (int x0 = 2; x0 < 320; x0 += 5, ++all) {
            const uint8_t* want = &raw.palette[size_t(raw.pixels[size_t(y) * 320 + size_t(x0)]) * 3];
            const uint8_t* got = &rgb[(size_t((y * 2 + 1) * h / 400) * size_t(w) + size_t((x0 * 2 + 1) * w / 640)) * 3];
            same += std::abs(want[0] - got[0]) < 24 && std::abs(want[1] - got[1]) < 24 &&
                    std::abs(want[2] - got[2]) < 24;
        }
    }
    EXPECT_GT(same, all * 9 / 10);

    // Fullscreen and back.
    ASSERT_EQ(xdo(x, "key alt+Return"), 0);
    EXPECT_TRUE(windowtest::wait_for([&] { return window_size(x, window).w == kScreenW; }, 10));
    ASSERT_EQ(xdo(x, "key alt+Return"), 0);
    EXPECT_TRUE(windowtest::wait_for([&] { return window_size(x, window).w == g.w; }, 10));

    EXPECT_FALSE(player.ended()) << "a host key reached the program";
    // A key of the program's own ends the loop; a captured run ends at once.
    ASSERT_EQ(xdo(x, "key Escape"), 0);
    ASSERT_TRUE(windowtest::wait_for([&] { return player.ended(); }, 20));
    EXPECT_EQ(player.exit_status(), 1);
    // Nothing of the sound is lost or doubled by the pause: as long as the run.
    const double wav_ms = double(fs::file_size(out.path() / "a.wav") - 44) / (44100.0 * 4) * 1000;
    EXPECT_NEAR(wav_ms, last_picture_ms(cap), 30);
}

// Every failure the host knows the reason for is said in the window, not
// on stderr alone, and the end of a run says how to close the window.
TEST(Window, FailuresAreNamedOnTheMessageLine) {
    if (!have_tools()) GTEST_SKIP() << "xdotool or ffmpeg is not installed";
    testsupport::XServer x("800x600x24");
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not installed";
    testsupport::TempDir out;
    fs::create_directories(out.path() / "c");
    fs::create_directories(out.path() / "empty");
    // An FLC file: the FLI header with the FLC signature.
    std::string flc(1024, '\0');
    flc[0] = 0x00;
    flc[1] = 0x04;
    flc[4] = char(0x12);
    flc[5] = char(0xAF);
    out.write("anim.flc", flc);
    out.write("\u00DCber Wasser.fli", flc);
    const std::string c_drive = " --drive C=" + testrun::quote(out.path() / "c");
    // An installed game, for WIN.
    fs::create_directories(out.path() / "installed");
    auto keys = out.write("keys.txt",
                          "wait 1500\nkey Enter\nwait 1500\nkey Enter\nwait 1500\nkey Enter\nwait 4000\nkey Enter\n");
    auto installed = testsupport::run_command(
        "ASAN_OPTIONS=detect_leaks=0 " + std::string(QUARVEL_INSTALL) + " --headless --input " + testrun::quote(keys) +
        " --medium " + QUARVEL_MEDIUM + " --drive C=" + testrun::quote(out.path() / "installed"));
    ASSERT_TRUE(fs::exists(out.path() / "installed" / "QUARVEL.INI")) << installed.out;
    const struct {
        const char* what;
        std::string command;
        std::string says;
    } cases[] = {
        {"a folder that is no medium",
         std::string(QUARVEL_INSTALL) + c_drive + " --medium " + testrun::quote(out.path() / "empty"),
         "no installation medium: RES\\TESSMAR.TSM is not in D:\\ (" + (out.path() / "empty").string() +
             "); name the medium's folder with --medium DIR"},
        {"a host path that names nothing", std::string(QUARVEL_FLI) + " -- /x/nosuch.fli",
         "no such file: /x/nosuch.fli"},
        {"not an FLI", std::string(QUARVEL_FLI) + " -- ./anim.flc",
         (fs::canonical(out.path()) / "anim.flc").string() + " is not an FLI file: an FLC animation (AF12h)"},
        // Named as on the host, not by the alias DOS gave it.
        {"not an FLI, by an alias", std::string(QUARVEL_FLI) + " -- './\u00DCber Wasser.fli'",
         (fs::canonical(out.path()) / "\u00DCber Wasser.fli").string() +
             " is not an FLI file: an FLC animation (AF12h)"},
        {"WIN on an installed game",
         std::string(QUARVEL_INSTALL) + " --medium " + QUARVEL_MEDIUM +
             " --drive C=" + testrun::quote(out.path() / "installed") + " -- WIN",
         "the game is installed already in C:\\QUARVEL, and with WIN the installer then ends at once"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        windowtest::Background program(env_of(x, out.path()) + "exec " + c.command + " >log 2>&1", out.path().string());
        std::string window = windowtest::find_window(x.display(), " - ended", program, 60);
        ASSERT_FALSE(window.empty()) << testsupport::read_file(out.path() / "log");
        EXPECT_TRUE(message_says(x, out.path(), pc::utf8_to_cp437(c.says)));
        EXPECT_TRUE(message_says(x, out.path(), "The program has ended: a key or a click closes the window."));
        EXPECT_NE(testsupport::read_file(out.path() / "log").find(c.says), std::string::npos) << "and on stderr";
        ASSERT_EQ(xdo(x, "windowfocus --sync " + window + " key space"), 0);
        ASSERT_TRUE(windowtest::wait_for([&] { return program.ended(); }, 20));
    }

    // A sound device that fails is said at the start; the run goes on silent.
    windowtest::Background player(env_of(x, out.path()) + "exec " + QUARVEL_FLI + " --drive D=" + kIntro +
                                      " --sound nosuchdevice --time-limit 3 -- LOOP akt1.fli >log 2>&1",
                                  out.path().string());
    std::string window = windowtest::find_window(x.display(), "Quarvel intro player", player, 60);
    ASSERT_FALSE(window.empty()) << testsupport::read_file(out.path() / "log");
    EXPECT_TRUE(message_says(x, out.path(), "No sound: sound device nosuchdevice failed"));
    ASSERT_TRUE(windowtest::wait_for([&] { return player.ended(); }, 30));
    EXPECT_EQ(player.exit_status(), 3);

    // ALSA's own complaints about a card that is not there (libasound
    // writes them to stderr) give way to the one line of the host's.
    auto r = testsupport::run_command("cd " + testrun::quote(out.path()) + " && " +
                                      env_of(x, out.path(), "SDL_AUDIODRIVER=alsa AUDIODEV=hw:9") + QUARVEL_FLI +
                                      " --drive D=" + kIntro + " --time-limit 1 -- akt1.fli");
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_EQ(r.out.find("ALSA lib"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("no sound: the sound device failed (ALSA: "), std::string::npos) << r.out;
}

// --fullscreen and --windowed against the settings file's fullscreen, and
// --volume against its volume, heard on a sound device that writes a file.
TEST(Window, FullscreenAndVolumeFollowTheCommandLineOverTheSettingsFile) {
    if (!have_tools()) GTEST_SKIP() << "xdotool or ffmpeg is not installed";
    testsupport::XServer x("800x600x24");
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not installed";
    windowtest::WindowManager wm(x.display());
    if (!wm.ok()) GTEST_SKIP() << "openbox is not installed or did not start";
    testsupport::TempDir out;
    const struct {
        const char* conf;
        const char* options;
        bool fullscreen;
        double loudness;  // of the chip's own sound, on the device
    } cases[] = {
        {"", "", false, 1.0},
        {"", "--fullscreen --volume 0", true, 0.0},
        {"fullscreen = yes\nvolume = 50\n", "", true, 0.25},
        {"fullscreen = yes\nvolume = 50\n", "--windowed --volume 100", false, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.conf) + " | " + c.options);
        out.write("config/quarvel/quarvel.conf", c.conf);
        fs::remove(out.path() / "device.raw");
        const std::string audio = "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=device.raw";
        // A window manager under load may take seconds to make a window
        // fullscreen: those runs last long enough to see it.
        const std::string limit = c.fullscreen ? "6" : "2.5";
        windowtest::Background player(env_of(x, out.path(), audio) + "exec " + QUARVEL_FLI + " --drive D=" + kIntro +
                                          " " + c.options + " --time-limit " + limit +
                                          " --audio-out a.wav -- LOOP akt1.fli intro.dat >log 2>&1",
                                      out.path().string());
        std::string window = windowtest::find_window(x.display(), "Quarvel intro player", player, 60);
        ASSERT_FALSE(window.empty()) << testsupport::read_file(out.path() / "log");
        if (c.fullscreen) {
            EXPECT_TRUE(windowtest::wait_for([&] { return window_size(x, window).w == kScreenW; }, 10));
        } else {
            usleep(800 * 1000);
            EXPECT_LT(window_size(x, window).w, kScreenW);
        }
        ASSERT_TRUE(windowtest::wait_for([&] { return player.ended(); }, 30));
        EXPECT_EQ(player.exit_status(), 3) << testsupport::read_file(out.path() / "log");
        const int chip = peak(testsupport::read_file(out.path() / "a.wav"), 44);
        const int device = peak(testsupport::read_file(out.path() / "device.raw"));
        ASSERT_GT(chip, 1000);
        EXPECT_NEAR(double(device) / chip, c.loudness, 0.05) << device << " of " << chip;
    }
    // A bad line is an error naming the file and line, before the program
    // starts (from a terminal; test_desktop shows it in a window without one).
    out.write("config/quarvel/quarvel.conf", "scale = sharp\nvolume = loud\n");
    auto r = testsupport::run_command("cd " + testrun::quote(out.path()) + " && " + env_of(x, out.path()) +
                                      "script -qec '" + QUARVEL_FLI + " -- akt1.fli' /dev/null");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
              "quarvel-fli: " + (out.path() / "config" / "quarvel" / "quarvel.conf").string() +
                  ":2: volume = loud: expected 0 to 100\r\n");
}

// While the display server is stopped, the program and its sound go on;
// the window catches up afterwards and says what happened.
TEST(Window, TheMachineAndItsSoundKeepGoingWhileTheDisplayStalls) {
    if (!have_tools()) GTEST_SKIP() << "xdotool or ffmpeg is not installed";
    testsupport::XServer x("800x600x24");
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not installed";
    testsupport::TempDir out;
    const std::string audio = "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=device.raw";
    windowtest::Background player(env_of(x, out.path(), audio) + "exec " + QUARVEL_FLI + " --drive D=" + kIntro +
                                      " --time-limit 9 --audio-out a.wav -- LOOP akt1.fli intro.dat >log 2>&1",
                                  out.path().string());
    std::string window = windowtest::find_window(x.display(), "Quarvel intro player", player, 60);
    ASSERT_FALSE(window.empty()) << testsupport::read_file(out.path() / "log");
    usleep(1500 * 1000);
    const size_t before = fs::file_size(out.path() / "device.raw");
    kill(x.pid(), SIGSTOP);
    usleep(4000 * 1000);
    const size_t during = fs::file_size(out.path() / "device.raw");
    kill(x.pid(), SIGCONT);
    // The device kept playing in real time: some 4 s of stereo sound.
    EXPECT_GT(double(during - before) / (44100 * 4), 3.5);
    EXPECT_TRUE(message_says(x, out.path(), "The display was held up for"));
    EXPECT_TRUE(message_says(x, out.path(), "the program and its sound went on"));
    // For as long as the server stood still, give or take the grab's time.
    const std::string said = message_now(x, out.path());
    const size_t at = said.find("held up for ");
    ASSERT_NE(at, std::string::npos) << said;
    const double held = std::atof(said.c_str() + at + 12);
    EXPECT_GT(held, 3.0) << said;
    EXPECT_LT(held, 5.5) << said;
    ASSERT_TRUE(windowtest::wait_for([&] { return player.ended(); }, 30));
    EXPECT_EQ(player.exit_status(), 3);
    // What the device played is the chip's sound without a gap: no stretch
    // of 50 ms in which it fell silent while the chip did not.
    const std::string chip = testsupport::read_file(out.path() / "a.wav").substr(44);
    const std::string device = testsupport::read_file(out.path() / "device.raw");
    auto longest_quiet = [](const std::string& s, size_t from, size_t to) {
        size_t run = 0, longest = 0;
        for (size_t i = from; i + 3 < std::min(to, s.size()); i += 4) {
            int v = std::abs(int(int16_t(uint8_t(s[i]) | uint8_t(s[i + 1]) << 8)));
            run = v < 64 ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        return longest;
    };
    const size_t frame50ms = 44100 / 20;
    ASSERT_GT(device.size(), during);
    EXPECT_LT(longest_quiet(device, before, during), frame50ms + longest_quiet(chip, 0, chip.size()))
        << "the sound stopped with the display";
}

// A still in an animation (frames that repeat the picture before) is the
// animation's own pause, not a display that was held up: the window gets
// no new picture meanwhile, and says nothing.
TEST(Window, AStillInAnAnimationIsNoStall) {
    if (!have_tools()) GTEST_SKIP() << "xdotool or ffmpeg is not installed";
    testsupport::XServer x("800x600x24");
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not installed";
    testsupport::TempDir out;
    // A moving stripe, then 1.4 s of the same picture, then the stripe again.
    std::vector<flienc::Frame> frames(40);
    for (size_t i = 0; i < frames.size(); ++i) {
        for (int c = 0; c < 256; ++c) {
            frames[i].palette[size_t(c) * 3] = uint8_t(c / 4);
            frames[i].palette[size_t(c) * 3 + 2] = uint8_t(63 - c / 4);
        }
        const int at = i < 10 ? int(i) : i < 30 ? 10 : int(i) - 20;
        for (int y = 0; y < flienc::kHeight; ++y)
            for (int x0 = 0; x0 < flienc::kWidth; ++x0)
                frames[i].pixels[size_t(y) * flienc::kWidth + size_t(x0)] =
                    uint8_t(x0 / 16 == at ? 255 : (x0 + y) % 128);
    }
    const std::vector<uint8_t> fli = flienc::encode_fli(frames, 5);
    out.write("still.fli", std::string(fli.begin(), fli.end()));
    windowtest::Background player(env_of(x, out.path()) + "exec " + QUARVEL_FLI +
                                      " --time-limit 8 -- LOOP ./still.fli >log 2>&1",
                                  out.path().string());
    std::string window = windowtest::find_window(x.display(), "still.fli", player, 60);
    ASSERT_FALSE(window.empty()) << testsupport::read_file(out.path() / "log");
    // Each loop takes some 2.9 s; a note would stand for 8 s.
    for (int i = 0; i < 6 && !player.ended(); ++i) {
        usleep(1000 * 1000);
        std::string seen = message_now(x, out.path());
        EXPECT_EQ(seen.find("held up"), std::string::npos) << seen;
    }
    ASSERT_TRUE(windowtest::wait_for([&] { return player.ended(); }, 30));
    EXPECT_EQ(player.exit_status(), 3) << testsupport::read_file(out.path() / "log");
}

// A session in the window, recorded: replayed headless it gives the very
// same pictures, picture times and sound as the window run captured.
TEST(Window, ARecordedSessionReplaysHeadlessToTheSamePicturesTimingAndSound) {
    if (!have_tools()) GTEST_SKIP() << "xdotool or ffmpeg is not installed";
    testsupport::XServer x("800x600x24");
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not installed";
    testsupport::TempDir out;
    fs::create_directories(out.path() / "c-window");
    fs::create_directories(out.path() / "c-replay");
    windowtest::Background installer(env_of(x, out.path()) + "exec " + QUARVEL_INSTALL + " --medium " + QUARVEL_MEDIUM +
                                         " --drive C=c-window --record-input session.txt" +
                                         " --capture cap-window --audio-out window.wav >log 2>&1",
                                     out.path().string());
    std::string window = windowtest::find_window(x.display(), "Quarvel installer", installer, 60);
    ASSERT_FALSE(window.empty()) << testsupport::read_file(out.path() / "log");
    // Each step once the screen has settled (no new picture for a second):
    // the program then waits for it, however busy the machine.
    const fs::path cap = out.path() / "cap-window";
    auto settled = [&] {
        for (int i = 0; i < 60; ++i) {
            int n = count_pictures(cap);
            usleep(1000 * 1000);
            if (n > 0 && count_pictures(cap) == n) return true;
        }
        return false;
    };
    ASSERT_EQ(xdo(x, "windowfocus --sync " + window), 0);
    // The window is 4:3, all picture: the question's OK, at (56, 90) of 640 x 480.
    const Geometry g = window_size(x, window);
    ASSERT_GT(g.w, 0);
    const std::string ok_at = std::to_string(56 * g.w / 640) + " " + std::to_string(90 * g.h / 480);
    ASSERT_TRUE(settled());
    ASSERT_EQ(xdo(x, "key Return"), 0);  // the notice
    ASSERT_TRUE(settled());
    ASSERT_EQ(xdo(x, "mousemove --window " + window + " 200 150"), 0);
    ASSERT_EQ(xdo(x, "key End BackSpace"), 0);  // the destination's last letter, typed anew
    ASSERT_EQ(xdo(x, "type --delay 120 L"), 0);
    ASSERT_TRUE(settled());
    ASSERT_EQ(xdo(x, "key Return"), 0);
    ASSERT_TRUE(settled());
    ASSERT_EQ(xdo(x, "mousemove --window " + window + " " + ok_at), 0);  // "Pfad erstellen?" OK
    ASSERT_TRUE(settled());
    ASSERT_EQ(xdo(x, "click 1"), 0);
    // The copy, then the result box, closed by a key.
    bool copied = windowtest::wait_for([&] { return fs::exists(out.path() / "c-window" / "QUARVEL.INI"); }, 60);
    if (!copied) {
        std::vector<uint8_t> rgb;
        windowtest::grab_screen(x.display(), kScreenW, kScreenH, "/tmp/quarvel-record-failed.png", rgb);
    }
    ASSERT_TRUE(copied) << "no copy; the screen is in /tmp/quarvel-record-failed.png";
    ASSERT_TRUE(settled());
    ASSERT_EQ(xdo(x, "key Return"), 0);
    ASSERT_TRUE(windowtest::wait_for([&] { return installer.ended(); }, 30));
    EXPECT_EQ(installer.exit_status(), 0) << testsupport::read_file(out.path() / "log");
    const std::string session = testsupport::read_file(out.path() / "session.txt");
    EXPECT_NE(session.find("key Enter"), std::string::npos) << session;
    EXPECT_NE(session.find("press left"), std::string::npos) << session;

    auto r =
        testsupport::run_command("cd " + testrun::quote(out.path()) + " && ASAN_OPTIONS=detect_leaks=0 " +
                                 QUARVEL_INSTALL + " --headless --medium " + QUARVEL_MEDIUM +
                                 " --drive C=c-replay --input session.txt --capture cap-replay --audio-out replay.wav");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(testsupport::read_file(out.path() / "c-replay" / "QUARVEL.INI"),
              testsupport::read_file(out.path() / "c-window" / "QUARVEL.INI"));
    EXPECT_EQ(testsupport::read_file(out.path() / "cap-replay" / "timing.tsv"),
              testsupport::read_file(out.path() / "cap-window" / "timing.tsv"));
    const int pictures = count_pictures(out.path() / "cap-window");
    EXPECT_GT(pictures, 5);
    EXPECT_EQ(count_pictures(out.path() / "cap-replay"), pictures);
    for (int i = 1; i <= pictures; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%06d.png", i);
        EXPECT_TRUE(testsupport::read_file(out.path() / "cap-window" / name) ==
                    testsupport::read_file(out.path() / "cap-replay" / name))
            << name;
    }
    EXPECT_TRUE(testsupport::read_file(out.path() / "window.wav") == testsupport::read_file(out.path() / "replay.wav"))
        << "the sound differs";
}

// During the copy the title says how far the whole list has come, in
// files and bytes; at the end the message line says where the files went.
TEST(Window, TheCopysProgressIsInTheTitleAndTheEndSaysWhereTheFilesWent) {
    if (!have_tools()) GTEST_SKIP() << "xdotool or ffmpeg is not installed";
    testsupport::XServer x("800x600x24");
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not installed";
    testsupport::TempDir out;
    // The demo medium with a large file more, so that the copy lasts.
    const fs::path medium = out.path() / "medium";
    fs::copy(QUARVEL_MEDIUM, medium, fs::copy_options::recursive);
    {
        std::ofstream big(medium / "GRF" / "BIG.DAX", std::ios::binary);
        const std::string block(1 << 20, 'b');
        for (int i = 0; i < 48; ++i) big << block;
    }
    fs::create_directories(out.path() / "c");
    size_t files = 0;
    uintmax_t bytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(medium)) {
        if (!e.is_regular_file() || e.path().extension() == ".FLI" || e.path().filename() == "TARVENT.INS") continue;
        ++files;
        bytes += e.file_size();
    }
    char total_mb[16];
    std::snprintf(total_mb, sizeof total_mb, "%.1f", double(bytes) / (1024.0 * 1024.0));
    auto keys = out.write("keys.txt",
                          "wait 1500\nkey Enter\nwait 1500\nkey Enter\nwait 1500\nkey Enter\n"
                          "wait 4000\nkey Enter\n");
    windowtest::Background installer(env_of(x, out.path()) + "exec " + QUARVEL_INSTALL + " --input keys.txt --medium " +
                                         testrun::quote(medium) + " --drive C=c >log 2>&1",
                                     out.path().string());
    std::string window = windowtest::find_window(x.display(), "Quarvel installer", installer, 60);
    ASSERT_FALSE(window.empty()) << testsupport::read_file(out.path() / "log");
    // Every title the window takes, as it takes it.
    windowtest::Background spy("DISPLAY=" + x.display() + " exec xprop -spy -id " + window + " WM_NAME >titles 2>&1",
                               out.path().string());
    const std::string note = "installed " + std::to_string(files) + " files (" + total_mb +
                             " MB) in C:\\QUARVEL: the folder " + (out.path() / "c" / "QUARVEL").string();
    EXPECT_TRUE(message_says(x, out.path(), note, 120));
    EXPECT_NE(testsupport::read_file(out.path() / "log").find("quarvel-install: " + note + "\n"), std::string::npos)
        << testsupport::read_file(out.path() / "log");
    const std::string titles = testsupport::read_file(out.path() / "titles");
    const std::regex copying("copying: ([0-9]+) of ([0-9]+) files, ([0-9.]+) of ([0-9.]+) MB");
    int seen = 0;
    for (auto it = std::sregex_iterator(titles.begin(), titles.end(), copying); it != std::sregex_iterator();
         ++it, ++seen) {
        EXPECT_LE(std::stoul((*it)[1]), files);
        EXPECT_EQ(std::stoul((*it)[2]), files);
        EXPECT_LE(std::stod((*it)[3]), std::stod(total_mb));
        EXPECT_EQ((*it)[4].str(), total_mb);
    }
    EXPECT_GT(seen, 0) << titles;
    EXPECT_NE(titles.find("Quarvel installer - D:\\ from " + medium.string() + "\"\n"), std::string::npos)
        << "the title without the copy's progress after it\n"
        << titles;
    ASSERT_EQ(xdo(x, "windowfocus --sync " + window + " key space"), 0);
    ASSERT_TRUE(windowtest::wait_for([&] { return installer.ended(); }, 20));
    EXPECT_EQ(installer.exit_status(), 0);
}

// The window is known by its desktop entry: its class is the entry's
// StartupWMClass, its icon the icon theme's, its title the entry's name
// and what it shows. The first window a person opens says which keys are
// the window's own; later ones do not.
TEST(Window, TheWindowIsKnownByItsDesktopEntry) {
    if (!have_tools()) GTEST_SKIP() << "xdotool or ffmpeg is not installed";
    testsupport::XServer x("800x600x24");
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not installed";
    testsupport::TempDir out;
    fs::create_directories(out.path() / "c");
    const fs::path iso = fs::path(QUARVEL_BINARY_DIR) / "demo.iso";
    struct Case {
        const char* entry;
        std::string command;
        std::string title;
        bool first;
    } cases[] = {
        {"org.quarvel.IntroPlayer.desktop", std::string(QUARVEL_FLI) + " --drive D=" + kIntro + " -- LOOP akt1.fli",
         "Quarvel intro player - akt1.fli", true},
        {"org.quarvel.Installer.desktop", std::string(QUARVEL_INSTALL) + " --drive C=c --medium " + QUARVEL_MEDIUM,
         "Quarvel installer - D:\\ from " + std::string(QUARVEL_MEDIUM), false},
        {"org.quarvel.Installer.desktop", std::string(QUARVEL_INSTALL) + " --drive C=c --medium " + iso.string(),
         "Quarvel installer - D:\\ from demo.iso", false},
    };
    // The icon theme's 64-pixel icon, as the window's icon ought to be.
    int icon_w = 0, icon_h = 0;
    std::vector<uint8_t> icon;
    std::string error;
    ASSERT_TRUE(host::read_rgb_png(fs::path(QUARVEL_BINARY_DIR) / "desktop/icons/hicolor/64x64/apps/quarvel.png",
                                   icon_w, icon_h, icon, &error))
        << error;
    ASSERT_EQ(icon_w, 64);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        if (c.command.find(".iso") != std::string::npos && !fs::exists(iso)) continue;  // no xorriso, no image
        const std::string entry = testsupport::read_file(fs::path(QUARVEL_SOURCE_DIR) / "desktop" / c.entry);
        const size_t key = entry.find("\nStartupWMClass=");
        ASSERT_NE(key, std::string::npos) << c.entry;
        const std::string wm_class = entry.substr(key + 16, entry.find('\n', key + 1) - key - 16);
        windowtest::Background program(env_of(x, out.path()) + "exec " + c.command + " >log 2>&1", out.path().string());
        std::string window = windowtest::find_window(x.display(), "Quarvel", program, 60);
        ASSERT_FALSE(window.empty()) << testsupport::read_file(out.path() / "log");
        const std::string xprop = "DISPLAY=" + x.display() + " xprop -id " + window + " ";
        EXPECT_EQ(windowtest::shell_output(xprop + "WM_CLASS"),
                  "WM_CLASS(STRING) = \"" + wm_class + "\", \"" + wm_class + "\"\n");
        EXPECT_EQ(windowtest::shell_output("DISPLAY=" + x.display() + " xdotool getwindowname " + window),
                  c.title + "\n");
        // _NET_WM_ICON: width, height, then ARGB pixels; the opaque inside
        // is the icon theme's picture.
        std::string numbers;
        std::vector<uint32_t> argb;
        windowtest::wait_for(
            [&] {
                numbers = windowtest::shell_output(xprop + "-f _NET_WM_ICON 32c _NET_WM_ICON");
                argb.clear();
                if (numbers.find(" = ") == std::string::npos) return false;  // not set yet
                for (size_t at = numbers.find('='); at != std::string::npos && at + 1 < numbers.size();
                     at = numbers.find(',', at + 1))
                    argb.push_back(uint32_t(std::strtoul(numbers.c_str() + at + 1, nullptr, 10)));
                return true;
            },
            10);
        ASSERT_EQ(argb.size(), 2u + 64 * 64) << numbers.substr(0, 200);
        EXPECT_EQ(argb[0], 64u);
        EXPECT_EQ(argb[1], 64u);
        int same = 0, opaque = 0;
        for (size_t i = 0; i < 64 * 64; ++i) {
            const uint32_t p = argb[2 + i];
            if ((p >> 24) != 255) continue;
            ++opaque;
            same += std::abs(int((p >> 16) & 255) - icon[i * 3]) <= 1 &&
                    std::abs(int((p >> 8) & 255) - icon[i * 3 + 1]) <= 1 &&
                    std::abs(int(p & 255) - icon[i * 3 + 2]) <= 1;
        }
        EXPECT_GT(opaque, 64 * 64 * 3 / 4);
        EXPECT_EQ(same, opaque);
        // The hint on the keys, on the first start only.
        std::string said;
        windowtest::wait_for([&] { return !(said = message_now(x, out.path())).empty(); }, 5);
        EXPECT_EQ(said.find("Alt+H lists the window's own keys") != std::string::npos, c.first) << said;
        program.signal(SIGTERM);
        ASSERT_TRUE(windowtest::wait_for([&] { return program.ended(); }, 20));
    }
}

// A file found by its host path: any folder, any name; the title calls it
// by its own name, not by the alias DOS knows it under.
TEST(Window, TheTitleNamesAFileOfAnyNameByItsOwnName) {
    testsupport::XServer x("800x600x24");
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not installed";
    testsupport::TempDir out;
    fs::create_directories(out.path() / "Видео");
    fs::copy_file(fs::path(kIntro) / "akt1.fli", out.path() / "Видео" / "My Wave 日本.fli");
    windowtest::Background player(env_of(x, out.path()) + "exec " + QUARVEL_FLI +
                                      " --time-limit 2 -- 'Видео/My Wave 日本.fli' >log 2>&1",
                                  out.path().string());
    // (xdotool's search takes no characters beyond ASCII: the title is read back.)
    std::string window = windowtest::find_window(x.display(), "Quarvel intro player - My Wave", player, 60);
    ASSERT_FALSE(window.empty()) << testsupport::read_file(out.path() / "log");
    EXPECT_EQ(windowtest::shell_output("DISPLAY=" + x.display() + " xdotool getwindowname " + window),
              "Quarvel intro player - My Wave 日本.fli\n");
    ASSERT_TRUE(windowtest::wait_for([&] { return player.ended(); }, 30));
    EXPECT_EQ(player.exit_status(), 3) << testsupport::read_file(out.path() / "log");
}
