// quarvel-fli as a user runs it: headless with scripts and captures, and in
// a window under a virtual X server.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "host/record/png_io.h"
#include "host/screen/text_screen.h"
#include "support/ffmpeg_cli.h"
#include "support/test_machine.h"
#include "support/xserver.h"
#include "window_test.h"

namespace fs = std::filesystem;

namespace {

using Outcome = testsupport::CommandResult;

// The pieces are joined into one shell command with nothing added before the program, so `prefix`
// must end in its own separator. With the folder /tmp/x, run_in passes "cd '/tmp/x' && " and the
// program's path follows directly. Arguments reach the shell as written, so a caller must quote
// whatever holds spaces.
Outcome run_program(const std::string& program, const std::string& args, const std::string& prefix = "") {
    return testsupport::run_command(prefix + program + " " + args);
}

Outcome run(const std::string& args, const std::string& prefix = "") { return run_program(QUARVEL_FLI, args, prefix); }

// The same with the current folder `dir`.
Outcome run_in(const fs::path& dir, const std::string& args) { return run(args, "cd '" + dir.string() + "' && "); }

// Used both as the folder behind drive D and as the place of akt1.fli on the host. It goes into
// the commands unquoted, so the path must hold no spaces.
const std::string kIntro = QUARVEL_INTRO;

}  // namespace

TEST(FliApp, PlaysTheIntroHeadlessWithMusicAndReports) {
    testsupport::TempDir out;
    Outcome r = run("--headless --drive D=" + kIntro + " --capture " + (out.path() / "cap").string() + " --audio-out " +
                    (out.path() / "a.wav").string() + " -- intro.dat");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, "\nNormales ende\n\n");
    size_t pictures = 0;
    for (auto& e : fs::directory_iterator(out.path() / "cap")) pictures += e.path().extension() == ".png";
    EXPECT_GT(pictures, 400u) << "eleven animations of some fifty frames each";
    host::IndexedImage img;
    std::string err;
    ASSERT_TRUE(host::read_indexed_png(out.path() / "cap" / "000100.png", img, &err)) << err;
    EXPECT_EQ(img.width, 320);
    EXPECT_EQ(img.height, 200);
    // Some forty seconds of 44.1 kHz stereo sound, not silence.
    std::string wav = testsupport::read_file(out.path() / "a.wav");
    ASSERT_GT(wav.size(), 44u + 30u * 44100 * 4);
    int loud = 0;
    for (size_t i = 44; i + 1 < wav.size(); i += 2) {
        int16_t v = int16_t(uint8_t(wav[i]) | uint8_t(wav[i + 1]) << 8);
        loud += v > 1000 || v < -1000;
    }
    EXPECT_GT(loud, 10000);
}

TEST(FliApp, ScriptedKeyEndsALoopAndTheKeyStaysForTheRest) {
    testsupport::TempDir out;
    auto script = out.write("keys.txt", "# stop the first file after two seconds\nwait 2000\nkey Esc\n");
    // No --time-limit is given, so it is the scripted Esc that has to get the run out of the loop.
    // The usual report then shows that the rest of the run went on to its normal end.
    Outcome r = run("--headless --drive D=" + kIntro + " --input " + script.string() + " -- LOOP");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\nNormales ende\n\n");
}

namespace pc {
// The declaration must stand in the global pc, outside the unnamed namespace, to name the table
// the program itself draws with. `extern` is needed because a const at namespace scope would
// otherwise be private to this file and lack a value.
extern const uint8_t kBiosFont8[256][8];
}

// MAD keeps the last picture; with MES after it the report is written there
// too, through the BIOS teletype: "Normales ende" on the second row of 8 x 8
// cells, its dots in colour 7 on colour 0, and no other pixel changed.
TEST(FliApp, MadMesWritesTheReportOnTheLastPicture) {
    testsupport::TempDir out;
    auto last_picture = [&](const std::string& options) {
        const fs::path cap = out.path() / options;
        Outcome r =
            run("--headless --drive D=" + kIntro + " --capture '" + cap.string() + "' -- " + options + " AKT1.FLI");
        EXPECT_EQ(r.status, 1) << options;
        fs::path last;
        for (auto& e : fs::directory_iterator(cap))
            if (e.path().extension() == ".png" && e.path() > last) last = e.path();
        host::IndexedImage img;
        std::string err;
        EXPECT_TRUE(host::read_indexed_png(last, img, &err)) << err;
        return std::make_pair(r.out, img.pixels);
    };
    auto [quiet, still] = last_picture("MAD");
    EXPECT_EQ(quiet, "");
    ASSERT_EQ(still.size(), 320u * 200u);
    auto [mes_mad, same] = last_picture("MES MAD");
    EXPECT_EQ(mes_mad, "") << "MAD after MES turns the report off";
    EXPECT_EQ(same, still);
    auto [report, shown] = last_picture("MAD MES");
    EXPECT_EQ(report, "\nNormales ende\n\n");
    ASSERT_EQ(shown.size(), still.size());
    const std::string text = "Normales ende";
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            size_t i = size_t(y * 320 + x);
            int cell = x / 8;
            if (y >= 8 && y < 16 && cell < int(text.size())) {
                bool dot = pc::kBiosFont8[uint8_t(text[size_t(cell)])][y - 8] & (0x80 >> (x % 8));
                ASSERT_EQ(shown[i], dot ? 7 : 0) << x << "," << y;
            } else {
                ASSERT_EQ(shown[i], still[i]) << x << "," << y;
            }
        }
}

TEST(FliApp, HostErrorsAndTheTimeLimit) {
    struct Case {
        std::string args;
        int status;
        std::string start;
    } cases[] = {
        {"--bogus", 2, "quarvel-fli: unknown option --bogus"},
        {"--drive D=/no/such/folder", 2, "quarvel-fli: --drive D=/no/such/folder: no such folder"},
        {"--help", 0, "Usage: quarvel-fli"},
        {"--headless --time-limit 1 --drive D=" + kIntro + " -- LOOP akt1.fli", 3, "quarvel-fli: time limit"},
        {"--headless --drive D=" + kIntro + " -- none.fli", 1, "\nFile nicht gefunden\nAufruf:\n"},
        {"--headless --mem 64 --drive D=" + kIntro + " -- akt1.fli", 0, ""},
    };
    for (auto& c : cases) {
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        // Only the beginning is compared, so the help and usage texts may go on after it. substr
        // shortens itself to a shorter output, which then fails the comparison instead of
        // throwing.
        EXPECT_EQ(r.out.substr(0, c.start.size()), c.start) << c.args;
        // A usage error: its line and the hint to --help; the time limit: one line.
        if (c.status == 2 || c.status == 3) {
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), c.status == 2 ? 2 : 1) << c.args;
        }
    }
}

TEST(FliApp, RecordsAVideoToShareThatFfmpegPlaysWithPicturesAndSound) {
    if (!testsupport::have_ffmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    testsupport::TempDir out;
    const fs::path mp4 = out.path() / "akt1.mp4";
    Outcome r = run("--headless --drive D=" + kIntro + " --video-out " + mp4.string() + " --audio-out " +
                    (out.path() / "a.wav").string() + " -- akt1.fli intro.dat");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, "\nNormales ende\n\n") << "the encoders keep quiet";
    // ffprobe prints the fields in its own order, not in the order asked for, so the codec's name
    // comes before its type.
    EXPECT_EQ(testsupport::probe(mp4, "", "stream=codec_type,codec_name"),
              (std::vector<std::string>{"h264,video", "aac,audio"}));
    // The null output makes ffmpeg decode every packet and throw the result away; with -v error it
    // prints errors alone, so any output at all counts as a failure.
    auto played = testsupport::run_command("ffmpeg -nostdin -v error -i " + testsupport::quoted(mp4) + " -f null -");
    EXPECT_EQ(played.status, 0);
    EXPECT_EQ(played.out, "") << "decoded without complaint";
    // The pictures last a second past the sound the run wrote (the report
    // shown at the very end stays for a player to show); the sound is whole.
    const double wav_s = double(fs::file_size(out.path() / "a.wav") - 44) / (44100.0 * 4);
    EXPECT_GT(wav_s, 3.0);
    auto video_s = testsupport::probe(mp4, "v:0", "stream=duration");
    auto audio_s = testsupport::probe(mp4, "a:0", "stream=duration");
    ASSERT_EQ(video_s.size(), 1u);
    ASSERT_EQ(audio_s.size(), 1u);
    // The allowed difference is 1024 samples, about 23 ms, the length of one AAC frame: the
    // encoder works in whole frames and may round the end.
    EXPECT_NEAR(std::stod(audio_s[0]), wav_s, 1024.0 / 44100);
    EXPECT_GE(std::stod(video_s[0]), std::stod(audio_s[0]) + 1.0);
    EXPECT_LT(std::stod(video_s[0]), std::stod(audio_s[0]) + 1.1);
    // A frame decoded there is the report, a text screen drawn light on black.
    const fs::path last = out.path() / "last.png";
    // The time lies inside the extra second of pictures: with 10 s of sound the frame is taken at
    // 10.9 s, after the animation and just before the video ends at about 11 s. A later time could
    // find no frame and leave no file to read.
    auto grabbed = testsupport::run_command("ffmpeg -nostdin -v error -ss " + std::to_string(wav_s + 0.9) + " -i " +
                                            testsupport::quoted(mp4) + " -frames:v 1 -y " + testsupport::quoted(last));
    EXPECT_EQ(grabbed.status, 0) << grabbed.out;
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    std::string error;
    ASSERT_TRUE(host::read_rgb_png(last, w, h, rgb, &error)) << error;
    size_t lit = 0;
    // Walks the RGB triples and takes the green value alone as the brightness of a pixel.
    for (size_t i = 0; i < rgb.size(); i += 3) lit += rgb[i + 1] > 128;
    EXPECT_GT(lit, 200u) << "the text of the report";
    // Less than one pixel in twenty may be lit: a frame of 720 by 400 has 288,000 pixels, so the
    // limit would be 14,400. A picture of the animation or a screen drawn dark on light should not
    // pass.
    EXPECT_LT(lit, rgb.size() / 3 / 20) << "on black";
}

// The FM chip's silence is written without synthesis unless
// QUARVEL_FM_FULL_SYNTHESIS asks for every sample: the intro (its song with
// pauses) and a loop without a song sound the same either way, in the WAV
// and in the lossless video (whose container has a random identifier of its
// own: its decoded streams are compared).
TEST(FliApp, SilenceWithoutSynthesisGivesTheSameSoundAndVideo) {
    const bool ffmpeg = testsupport::have_ffmpeg();
    struct Case {
        const char* name;
        const char* dos;
        int status;
    };
    for (const Case& c : {Case{"intro", "--time-limit 600 -- intro.dat", 1},
                          Case{"silent_loop", "--time-limit 20 -- LOOP akt1.fli", 3}}) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir out;
        std::string sound[2], video[2];
        for (int full = 0; full < 2; ++full) {
            const fs::path wav = out.path() / (full ? "full.wav" : "skipped.wav");
            const fs::path mkv = out.path() / (full ? "full.mkv" : "skipped.mkv");
            Outcome r = run("--headless --drive D=" + kIntro + " --audio-out " + wav.string() +
                                (ffmpeg ? " --video-out " + mkv.string() : "") + " " + c.dos,
                            full ? "QUARVEL_FM_FULL_SYNTHESIS=1 " : "QUARVEL_FM_FULL_SYNTHESIS=0 ");
            EXPECT_EQ(r.status, c.status) << r.out;
            sound[full] = testsupport::read_file(wav);
            if (ffmpeg) {
                auto md5 = testsupport::run_command("ffmpeg -nostdin -v error -i " + testsupport::quoted(mkv) +
                                                    " -map 0 -f framemd5 -");
                EXPECT_EQ(md5.status, 0) << md5.out;
                video[full] = md5.out;
            }
        }
        EXPECT_GT(sound[0].size(), 44u + 15u * 44100 * 4);
        EXPECT_TRUE(sound[0] == sound[1]) << "the WAV files differ";
        EXPECT_GT(video[0].size(), size_t(ffmpeg ? 1000 : 0));
        EXPECT_TRUE(video[0] == video[1]) << "the videos' streams differ";
    }
}

TEST(FliApp, AVideoThatCannotBeWrittenEndsTheRunWithStatus2AndLeavesNoFile) {
    testsupport::TempDir out;
    const std::string dir = out.path().string();
    struct Case {
        std::string prefix;  // shell commands before the player starts
        std::string file;
        std::string says;
    } cases[] = {
        {"", dir + "/no/such/folder/v.mkv", "cannot write " + dir + "/no/such/folder/v.mkv: No such file or directory"},
        {"", dir + "/v.xyz", dir + "/v.xyz: unknown container '.xyz'; use .mkv"},
        {"", dir + "/v.wav", dir + "/v.wav: the container wav holds no pictures"},
        // Files may grow to 32 KB only: the recording fails on the way.
        {"ulimit -f 64; trap '' XFSZ; ", dir + "/v.mkv", dir + "/v.mkv: writing failed: File too large"},
    };
    for (const Case& c : cases) {
        std::string cmd = "sh -c \"" + c.prefix + "exec " + std::string(QUARVEL_FLI) +
                          " --headless --drive D=" + kIntro + " --video-out " + c.file + " -- akt1.fli intro.dat\"";
        auto r = testsupport::run_command(cmd);
        EXPECT_EQ(r.status, 2) << c.file << "\n" << r.out;
        EXPECT_NE(r.out.find("quarvel-fli: " + c.says), std::string::npos) << r.out;
        EXPECT_EQ(r.out.back(), '\n');
        EXPECT_TRUE(fs::is_empty(out.path())) << c.file;
    }
}

TEST(FliApp, PlaysInAWindowUnderAVirtualXServer) {
    testsupport::XServer x("800x600x24");
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not installed";
    testsupport::TempDir out;
    // The window run ends by the explicit time limit; sound may have no device there.
    std::string cmd = "ASAN_OPTIONS=detect_leaks=0 SDL_AUDIODRIVER=dummy DISPLAY=" + x.display() + " " +
                      std::string(QUARVEL_FLI) + " --time-limit 2 --capture " + (out.path() / "cap").string() +
                      " --drive D=" + kIntro + " -- akt1.fli >" + (out.path() / "log").string() + " 2>&1";
    int st = std::system(cmd.c_str());
    // std::system returns a wait status, not an exit status; WEXITSTATUS has a meaning only after
    // WIFEXITED has said that the shell exited by itself.
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 3) << testsupport::read_file(out.path() / "log");
    EXPECT_TRUE(fs::exists(out.path() / "cap" / "000002.png"));
}

// SDL's software renderer named by SDL_RENDER_DRIVER (in any case) draws
// straight into the window, as when it is chosen for a processor-drawn
// OpenGL: no OpenGL library is loaded for the picture to pass through.
TEST(FliApp, TheSoftwareRendererAskedForByNameDrawsWithoutOpenGl) {
    testsupport::XServer x("800x600x24");
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not installed";
    testsupport::TempDir state;  // the first window's note, kept here
    for (const char* name : {"software", "Software"}) {
        SCOPED_TRACE(name);
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            setenv("DISPLAY", x.display().c_str(), 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            setenv("SDL_RENDER_DRIVER", name, 1);
            setenv("XDG_STATE_HOME", state.path().c_str(), 1);
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            execl(QUARVEL_FLI, QUARVEL_FLI, "--time-limit", "30", "--drive", ("D=" + kIntro).c_str(), "--", "LOOP",
                  "akt1.fli", static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        // Once the animation runs, the renderer has long been made.
        const fs::path maps = "/proc/" + std::to_string(pid) + "/maps";
        std::string mapped;
        bool running = windowtest::wait_for(
            [&] {
                mapped = testsupport::read_file(maps);
                return mapped.find("libSDL2") != std::string::npos;
            },
            20);
        usleep(1500 * 1000);
        mapped = testsupport::read_file(maps);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        ASSERT_TRUE(running) << "the window module never loaded";
        EXPECT_EQ(mapped.find("libGLX"), std::string::npos);
        EXPECT_EQ(mapped.find("_dri.so"), std::string::npos);
    }
}

TEST(FliApp, RecordsTheWindowsRunToAVideoAsItCapturesIt) {
    if (!testsupport::have_ffmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    testsupport::XServer x("800x600x24");
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not installed";
    testsupport::TempDir out;
    const fs::path mkv = out.path() / "window.mkv";
    std::string cmd = "ASAN_OPTIONS=detect_leaks=0 SDL_AUDIODRIVER=dummy DISPLAY=" + x.display() + " " +
                      std::string(QUARVEL_FLI) + " --time-limit 2 --capture " + (out.path() / "cap").string() +
                      " --video-out " + mkv.string() + " --drive D=" + kIntro + " -- akt1.fli intro.dat >" +
                      (out.path() / "log").string() + " 2>&1";
    int st = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 3) << testsupport::read_file(out.path() / "log");
    // Both codecs are lossless, which is what allows the comparison of exact bytes below; with
    // H.264 the pixels would differ slightly.
    EXPECT_EQ(testsupport::probe(mkv, "", "stream=codec_name"), (std::vector<std::string>{"ffv1", "flac"}));
    // The run ends in the animation: each picture of the window is one frame.
    int captures = 0;
    for (auto& e : fs::directory_iterator(out.path() / "cap")) captures += e.path().extension() == ".png";
    // Stops a run that captured next to nothing from passing the frame loop with hardly a
    // comparison made.
    ASSERT_GT(captures, 10);
    const size_t n = 320 * 200 * 3;
    std::string frames = testsupport::decode_rgb24(mkv, out.path() / "frames.rgb");
    // Proves that there are as many frames as captures, and keeps each offset i * n in the loop
    // inside the string, as compare throws for a start past the end.
    ASSERT_EQ(frames.size(), size_t(captures) * n);
    for (int i = 0; i < captures; ++i) {
        char name[16];
        // Captures are numbered from 1 and decoded frames from 0, so frame 0 belongs to
        // 000001.png.
        std::snprintf(name, sizeof name, "%06d.png", i + 1);
        host::IndexedImage img;
        std::string err;
        ASSERT_TRUE(host::read_indexed_png(out.path() / "cap" / name, img, &err)) << err;
        std::string rgb;
        // Turns palette indices into the RGB bytes ffmpeg delivers: the palette is a flat row of
        // triples, so index 5 takes bytes 15 to 17.
        for (uint8_t p : img.pixels) rgb.append(reinterpret_cast<const char*>(&img.palette[size_t(p) * 3]), 3);
        // Compared inside EXPECT_TRUE, so a mismatch names the frame instead of printing 192,000
        // bytes twice.
        EXPECT_TRUE(frames.compare(size_t(i) * n, n, rgb) == 0) << "frame " << i;
    }
    auto duration = testsupport::probe(mkv, "", "format=duration");
    ASSERT_EQ(duration.size(), 1u);
    EXPECT_NEAR(std::stod(duration[0]), 2.0, 1.0 / 70) << "emulated time, whatever the host took";
}

TEST(FliApp, AnAnimationNamedByItsHostPathIsFound) {
    // Run in another folder than the animation's, by absolute and by relative path.
    testsupport::TempDir elsewhere;
    // Worked out from the folder the player is run in, not from the test's own, since that is
    // where the player resolves it.
    const std::string relative = fs::relative(fs::path(kIntro) / "akt1.fli", elsewhere.path()).string();
    // A name that is not a DOS name goes by its alias.
    fs::copy_file(fs::path(kIntro) / "akt1.fli", elsewhere.path() / "My Wave Animation.fli");
    // No --drive is given in these runs, so the path alone has to lead to the file. The last one
    // brings its own quotes because run_in hands the arguments to the shell as they are.
    for (const std::string& path : {kIntro + "/akt1.fli", relative, std::string("'./My Wave Animation.fli'")}) {
        Outcome r = run_in(elsewhere.path(), "--headless -- " + path);
        EXPECT_EQ(r.status, 1) << path << "\n" << r.out;
        EXPECT_EQ(r.out, "\nNormales ende\n\n") << path;
    }
}

TEST(FliApp, TheWindowShowsTheReportAfterTheEndUntilAKey) {
    testsupport::XServer x("800x600x24");
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not installed";
    testsupport::TempDir out;
    // Screenshots go to the pictures folder, here in the scratch folder.
    const std::string env = "DISPLAY=" + x.display() + " HOME=" + testrun::quote(out.path()) + " ";
    windowtest::Background player("ASAN_OPTIONS=detect_leaks=0 SDL_AUDIODRIVER=dummy " + env + "exec " + QUARVEL_FLI +
                                      " --drive D=" + kIntro + " -- nothere.fli >log 2>&1",
                                  out.path().string());
    ASSERT_TRUE(player.started());
    // The program has ended and says so in the title; the window stays.
    std::string window = windowtest::find_window(x.display(), "Quarvel intro player - nothere.fli - ended", player, 60);
    ASSERT_FALSE(window.empty()) << "no window titled as ended\n" << testsupport::read_file(out.path() / "log");
    EXPECT_FALSE(player.ended());
    EXPECT_NE(testsupport::read_file(out.path() / "log").find("File nicht gefunden"), std::string::npos);

    // What the window shows, saved by its screenshot key: the report.
    ASSERT_EQ(std::system((env + "xdotool windowfocus --sync " + window + " key alt+s").c_str()), 0);
    // The screen's own pixels, beside the picture as shown.
    fs::path shot = out.path() / "Pictures" / "Quarvel" / "quarvel-0001-raw.png";
    bool saved = windowtest::wait_for([&] { return fs::exists(shot) && fs::file_size(shot) > 0; }, 20);
    EXPECT_FALSE(player.ended()) << "Alt+S ended the program";
    ASSERT_TRUE(saved) << "no screenshot";
    usleep(300 * 1000);  // written whole
    host::IndexedImage img;
    std::string error;
    ASSERT_TRUE(host::read_indexed_png(shot, img, &error)) << error;
    ASSERT_EQ(img.width, 720);
    ASSERT_EQ(img.height, 400);
    std::vector<std::string> rows = windowtest::text_rows(img);
    EXPECT_EQ(rows[1], "File nicht gefunden");
    EXPECT_EQ(rows[2], "Aufruf:");
    EXPECT_EQ(rows[3], "  fli [SINGLE|LOOP] [MES|NOMES] [MAD] [MIDI[:XXXXH]] Filename DAT-Name");
    EXPECT_EQ(rows[9],
              "  NOMES Medungen unterdr\x81"
              "cken");

    // Any key closes it; the exit status is the player's.
    ASSERT_EQ(std::system((env + "xdotool windowfocus --sync " + window + " key space").c_str()), 0);
    ASSERT_TRUE(windowtest::wait_for([&] { return player.ended(); }, 20)) << "the window stayed open after a key";
    EXPECT_EQ(player.exit_status(), 1);
}

TEST(Apps, HelpSaysWhatEachProgramDoesItsDosArgumentsKeysAndExitStatuses) {
    struct Case {
        std::string program;
        std::vector<std::string> says;
        std::vector<std::string> not_says;
    } cases[] = {
        {QUARVEL_FLI,
         {"Plays FLI animations",
          "  SINGLE ",
          "  LOOP ",
          "  MES ",
          "  NOMES ",
          "  MAD",
          "  MIDI",
          "\".dat\" in lower\n",
          "path with '/'",
          "Alt+Enter",
          "until a key",
          "Exit status:\n  1 after a run",
          "\n  --scale MODE ",
          "\n  --version ",
          "\n  --fullscreen ",
          "\n  --volume N ",
          "\n  --sound DEVICE ",
          "\n  --record-input FILE",
          "quarvel.conf",
          "\n  Pause, Alt+P  pause and resume",
          "\n  Alt+M ",
          "\n  Alt+Up ",
          "\n  Alt+Down ",
          "\n  Alt+S "},
         {"--medium"}},
        {QUARVEL_INSTALL,
         {"Installs the game", "  WIN", "\n  --medium DIR|IMAGE ", "Esc", "Alt+S", "Exit status:\n  0",
          "take keys only", "\n  Pause, Alt+P "},
         {"NOMES"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        Outcome help = run_program(c.program, "--help");
        EXPECT_EQ(help.status, 0);
        for (const std::string& s : c.says) EXPECT_NE(help.out.find(s), std::string::npos) << s << "\n" << help.out;
        for (const std::string& s : c.not_says) EXPECT_EQ(help.out.find(s), std::string::npos) << s;
        for (size_t at = 0, end; at < help.out.size(); at = end + 1) {
            end = std::min(help.out.find('\n', at), help.out.size());
            EXPECT_LE(end - at, 80u) << help.out.substr(at, end - at);
        }
        Outcome version = run_program(c.program, "--version");
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, fs::path(c.program).filename().string() + " " + QUARVEL_VERSION + "\n");
    }
}

// Without a window a person can see, both programs say so and end at once,
// instead of running where nobody sees them.
TEST(FliApp, AWindowThatCannotOpenIsAnErrorNotAnInvisibleRun) {
    struct Case {
        std::string env;
        std::string says;
    } cases[] = {
        {"DISPLAY=:187 WAYLAND_DISPLAY=", "cannot open a window on display :187"},
        {"DISPLAY= WAYLAND_DISPLAY=", "no display: use --headless"},
        {"DISPLAY=:187 SDL_VIDEODRIVER=no-such-driver", "cannot open a window"},
    };
    for (const char* program : {QUARVEL_FLI, QUARVEL_INSTALL}) {
        for (const Case& c : cases) {
            // SDL leaves some of D-Bus behind; that is not what this looks at.
            auto [status, out] = testsupport::run_command("env ASAN_OPTIONS=detect_leaks=0 " + c.env + " timeout 20 " +
                                                          program + " --drive D=" + kIntro + " </dev/null");
            ASSERT_NE(status, -1) << program << " " << c.env << "\n" << out;
            // The timeout command exits with 124 once its 20 seconds are over, so a program that
            // runs on unseen fails here instead of holding up the tests.
            EXPECT_EQ(status, 2) << program << " " << c.env << "\n" << out;
            EXPECT_NE(out.find(c.says), std::string::npos) << program << " " << c.env << "\n" << out;
            // Exactly one line: the program's own message, with no library's complaint or usage
            // hint around it.
            EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << program << " " << c.env << "\n" << out;
        }
    }
}
