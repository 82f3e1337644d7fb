// How a run of the real programs ends when the host ends it: signals in the
// middle of the installer's copy, outputs that fail on the way, the X server
// gone, runs refused before they start, sound into a pipe. Every way ends
// the same orderly way: the program's clean-up runs (no temporary file of
// the copy is left), stderr says what happened in lines of our own, and
// every output is whole or not there.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/ffmpeg_cli.h"
#include "support/test_machine.h"
#include "support/xserver.h"
#include "tools/run_command.h"
#include "window_test.h"

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::TempDir;

namespace {

using windowtest::Background;

// Runs `argv` (the program in place of the shell, so that signals reach
// it) in `dir` with its output in files there.
std::unique_ptr<Background> start(const std::vector<std::string>& argv, const fs::path& dir,
                                  const std::string& env = "") {
    std::string command = env;
    command += "exec";
    for (const std::string& a : argv) {
        command += ' ';
        command += testrun::quote(a);
    }
    command += " >stdout 2>stderr";
    return std::make_unique<Background>(command, dir.string());
}

// The exit status once the program ended, -1 when it did not exit by
// itself within two minutes.
int wait_end(Background& p) {
    windowtest::wait_for([&] { return p.ended(); }, 120);
    return p.exit_status();
}

const char kKeys[] =
    "wait 1000\nkey Enter\n"   // notice
    "wait 1000\nkey Enter\n"   // destination C:\QUARVEL
    "wait 1000\nkey Enter\n"   // create it
    "wait 1000\nkey Enter\n";  // result

uint32_t le32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// An installation run of the demo medium with a large file first in its
// list, so that the copy is under way long enough to be caught there.
class InstallRun {
public:
    TempDir dir;
    const fs::path c = dir.path() / "c";
    const fs::path out = dir.path() / "out";  // the run's outputs alone

    InstallRun() {
        fs::copy(QUARVEL_MEDIUM, dir.path() / "medium", fs::copy_options::recursive);
        const fs::path big = dir.path() / "medium" / "BIG.DAT";
        std::ofstream(big).close();
        fs::resize_file(big, 64u << 20);  // sparse: read fast, written for real
        const fs::path list = dir.path() / "medium" / "TARVENT.INS";
        std::string files = read_file(list);
        std::ofstream(list, std::ios::binary) << "BIG.DAT\r\n" << files;
        fs::create_directories(c);
        fs::create_directories(out);
        dir.write("keys.txt", kKeys);
    }

    std::vector<std::string> command(const std::vector<std::string>& options) const {
        std::vector<std::string> argv = {QUARVEL_INSTALL,   "--medium", (dir.path() / "medium").string(),  "--drive",
                                         "C=" + c.string(), "--input",  (dir.path() / "keys.txt").string()};
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
    }
    std::unique_ptr<Background> start(const std::vector<std::string>& options, const std::string& env = "") const {
        return ::start(command(options), dir.path(), env);
    }
    std::string err() const { return read_file(dir.path() / "stderr"); }

    // Waits until a file of the copy is being written (its temporary file
    // is there) and stops the installer right there.
    bool stop_in_copy(Background& p) const {
        const fs::path temp = c / "QUARVEL" / "QINSTALL.$$$";
        for (int i = 0; i < 120000 && !p.ended(); ++i) {
            if (fs::exists(temp)) {
                p.signal(SIGSTOP);
                if (fs::exists(temp)) return true;
                p.signal(SIGCONT);
            }
            usleep(250);
        }
        return false;
    }

    // What every end in the middle of the copy leaves: no temporary file,
    // the large file not installed, the line on the interruption, only
    // lines of our own on stderr.
    void expect_interrupted_copy(const std::vector<std::string>& lines) const {
        for (const auto& e : fs::recursive_directory_iterator(c)) EXPECT_NE(e.path().filename(), "QINSTALL.$$$");
        EXPECT_FALSE(fs::exists(c / "QUARVEL" / "BIG.DAT")) << "the copy was stopped in the middle";
        const std::string text = err();
        for (const std::string& line : lines)
            EXPECT_NE(text.find("quarvel-install: " + line), std::string::npos) << text;
        EXPECT_NE(text.find("quarvel-install: the installation was interrupted: "), std::string::npos) << text;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            EXPECT_TRUE(line.empty() || line.rfind("quarvel-install: ", 0) == 0) << "a line not of ours: " << line;
        }
    }
};

// A WAV file whose header counts what it holds.
void expect_whole_wav(const fs::path& file) {
    std::string wav = read_file(file);
    ASSERT_GE(wav.size(), 44u) << file;
    EXPECT_EQ(le32(wav, 4), wav.size() - 8) << file;
    EXPECT_EQ(le32(wav, 40), wav.size() - 44) << file;
    EXPECT_GT(wav.size(), 44u + 44100u * 4) << "the sound of the run up to the copy";
}

// A video that decodes from start to end without complaint.
void expect_whole_video(const fs::path& file) {
    auto r = testsupport::run_command("ffmpeg -nostdin -v error -i " + testsupport::quoted(file) + " -f null -");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "") << file;
    auto duration = testsupport::probe(file, "", "format=duration");
    ASSERT_EQ(duration.size(), 1u);
    EXPECT_GT(std::stod(duration[0]), 2.0) << "the run up to the copy";
}

}  // namespace

// The first signal is sent while the installer is held in the middle of a
// file; a second one comes 10 ms after it, while the first one's clean-up
// runs. Each ends the run with status 130 and the outputs completed.
TEST(HostEnd, EverySignalThatEndsARunLeavesACleanDestinationAndWholeOutputs) {
    if (!testsupport::have_ffmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    struct Case {
        const char* what;
        std::vector<int> signals;
    } cases[] = {
        {"Ctrl-C", {SIGINT}},
        {"SIGTERM", {SIGTERM}},
        {"the terminal closed (SIGHUP)", {SIGHUP}},
        {"Ctrl-\\ (SIGQUIT)", {SIGQUIT}},
        {"Ctrl-C twice, 10 ms apart", {SIGINT, SIGINT}},
        {"SIGTERM, then Ctrl-C 10 ms later", {SIGTERM, SIGINT}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstallRun run;
        auto p = run.start(
            {"--headless", "--audio-out", (run.out / "a.wav").string(), "--video-out", (run.out / "v.mkv").string()});
        ASSERT_TRUE(run.stop_in_copy(*p)) << "the copy was not caught\n" << run.err();
        p->signal(c.signals[0]);
        p->signal(SIGCONT);
        for (size_t i = 1; i < c.signals.size(); ++i) {
            usleep(10000);
            p->signal(c.signals[i]);
        }
        EXPECT_EQ(wait_end(*p), 130) << run.err();
        run.expect_interrupted_copy({});
        EXPECT_EQ(names_in(run.out), (std::set<std::string>{"a.wav", "v.mkv"}));
        expect_whole_wav(run.out / "a.wav");
        expect_whole_video(run.out / "v.mkv");
    }
}

// Before the run starts, while the host still reads what the command line
// names (here an input script from a pipe whose writer waits), each signal
// that ends a run ends the process with 130 too, and says so; nothing is
// written yet, so nothing is left.
TEST(HostEnd, ASignalWhileTheHostStartsUpEndsWith130) {
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    for (int sig : signals) {
        SCOPED_TRACE(strsignal(sig));
        TempDir dir;
        const fs::path fifo = dir.path() / "keys.fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        auto p = start({QUARVEL_FLI, "--headless", "--input", fifo.string(), "--audio-out",
                        (dir.path() / "a.wav").string(), "--", "akt1.fli"},
                       dir.path());
        // The pipe opens for writing once the host has opened it to read.
        int writer = -1;
        windowtest::wait_for([&] { return (writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0 || p->ended(); },
                             60);
        ASSERT_GE(writer, 0) << read_file(dir.path() / "stderr");
        usleep(20000);
        p->signal(sig);
        EXPECT_EQ(wait_end(*p), 130);
        ::close(writer);
        EXPECT_EQ(read_file(dir.path() / "stderr"), "quarvel-fli: interrupted before the start\n");
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"keys.fifo", "stdout", "stderr"}));
    }
}

// An output that fails in the middle of the copy (its folder gone, its
// pipe's reader gone) ends the run as a signal does, with status 2 and the
// output's own message; the other outputs are completed. Pictures are
// written beside the running program, so the run learns of the failure a
// picture or so later: mostly still in the copy, now and then after it.
// Either way no temporary file is left, and a cut copy says so.
TEST(HostEnd, AnOutputThatFailsDuringTheCopyEndsTheRunTheSameWay) {
    if (!testsupport::have_ffmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    enum Fault { kCaptureFolderGone, kVideoReaderGone };
    struct Case {
        const char* what;
        Fault fault;
    } cases[] = {
        {"the capture's folder removed", kCaptureFolderGone},
        {"the reader of the video's pipe gone", kVideoReaderGone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstallRun run;
        const fs::path fifo = run.dir.path() / "video.mkv";
        std::unique_ptr<Background> reader;
        std::vector<std::string> options = {"--headless", "--audio-out", (run.out / "a.wav").string()};
        if (c.fault == kCaptureFolderGone) {
            options.insert(options.end(), {"--capture", (run.out / "cap").string()});
        } else {
            ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
            reader = std::make_unique<Background>("exec cat " + testrun::quote(fifo) + " >/dev/null", "/");
            options.insert(options.end(), {"--video-out", fifo.string()});
        }
        auto p = run.start(options);
        ASSERT_TRUE(run.stop_in_copy(*p)) << "the copy was not caught\n" << run.err();
        if (c.fault == kCaptureFolderGone) {
            fs::remove_all(run.out / "cap");
        } else {
            reader->signal(SIGKILL);
            wait_end(*reader);
        }
        p->signal(SIGCONT);
        EXPECT_EQ(wait_end(*p), 2) << run.err();
        const std::string says = c.fault == kCaptureFolderGone
                                     ? "capture: cannot write " + (run.out / "cap").string() + "/"
                                     : fifo.string() + ": writing failed: Broken pipe";
        const fs::path big = run.c / "QUARVEL" / "BIG.DAT";
        if (!fs::exists(big)) {
            run.expect_interrupted_copy({says});
        } else {
            EXPECT_EQ(fs::file_size(big), 64u << 20) << "a file of the copy is whole or not there";
            EXPECT_NE(run.err().find("quarvel-install: " + says), std::string::npos) << run.err();
            for (const auto& e : fs::recursive_directory_iterator(run.c))
                EXPECT_NE(e.path().filename(), "QINSTALL.$$$");
        }
        if (c.fault == kVideoReaderGone) {
            EXPECT_TRUE(fs::is_fifo(fifo));
        }
        EXPECT_EQ(names_in(run.out), (std::set<std::string>{"a.wav"}));
        expect_whole_wav(run.out / "a.wav");
    }
}

// The X server gone in the middle of the copy: Xlib would end the process
// on the spot; instead the run ends as when the window is closed.
TEST(HostEnd, TheXServerGoneDuringTheCopyEndsTheRunTheOrderlyWay) {
    if (!testsupport::have_ffmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    testsupport::XServer x("800x600x24");
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not installed";
    InstallRun run;
    // The window's teardown is left to the process's end once its display is gone.
    auto p = run.start({"--audio-out", (run.out / "a.wav").string(), "--video-out", (run.out / "v.mkv").string()},
                       "DISPLAY=" + x.display() + " XDG_STATE_HOME=" + testrun::quote(run.dir.path() / "state") +
                           " SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 ");
    ASSERT_TRUE(run.stop_in_copy(*p)) << "the copy was not caught\n" << run.err();
    x.stop();
    p->signal(SIGCONT);
    EXPECT_EQ(wait_end(*p), 130) << run.err();
    run.expect_interrupted_copy({"lost the connection to the display " + x.display() + ": the window is gone"});
    EXPECT_EQ(names_in(run.out), (std::set<std::string>{"a.wav", "v.mkv"}));
    expect_whole_wav(run.out / "a.wav");
    expect_whole_video(run.out / "v.mkv");
}

// The window holds the installer's closing text when its X server goes, or
// its connection is cut: the process still ends, with the program's own
// status, instead of waiting for ever on the dead connection.
TEST(HostEnd, TheXServerGoneWhileTheWindowHoldsTheLastScreenStillEndsTheProcess) {
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
    for (bool whole_server : {true, false}) {
        SCOPED_TRACE(whole_server ? "the server gone" : "the window's connection killed");
        testsupport::XServer x("800x600x24");
        if (!x.ok()) GTEST_SKIP() << "Xvfb is not installed";
        TempDir dir;
        fs::create_directories(dir.path() / "c");
        dir.write("keys.txt", "wait 1500\nkey Esc\n");  // Esc at the notice: the installer ends
        auto p = start({QUARVEL_INSTALL, "--input", (dir.path() / "keys.txt").string(), "--medium", QUARVEL_MEDIUM,
                        "--drive", "C=" + (dir.path() / "c").string()},
                       dir.path(),
                       "DISPLAY=" + x.display() + " XDG_STATE_HOME=" + testrun::quote(dir.path() / "state") +
                           " SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 ");
        std::string window = windowtest::find_window(x.display(), "Quarvel installer.* - ended", *p, 60);
        ASSERT_FALSE(window.empty()) << read_file(dir.path() / "stderr");
        if (whole_server) {
            x.stop();
        } else {
            ASSERT_EQ(std::system(("DISPLAY=" + x.display() + " xdotool windowkill " + window).c_str()), 0);
        }
        EXPECT_EQ(wait_end(*p), 0) << read_file(dir.path() / "stderr");
    }
}

// A run refused before it starts writes nothing: an earlier recording under
// the --audio-out name stays as it was, and no file is added beside it.
TEST(HostEnd, ARefusedRunLeavesAnEarlierRecordingAsItWas) {
    struct Case {
        const char* what;
        std::string options;  // besides --audio-out, in the output folder OUT
        std::string says;
        std::string env = "";
    } cases[] = {
        {"a video container it cannot write", "--headless --video-out OUT/v.xyz", "unknown container '.xyz'"},
        {"a video folder that does not exist", "--headless --video-out OUT/no/v.mkv",
         "cannot write OUT/no/v.mkv: No such file or directory"},
        {"a video target that is a folder", "--headless --video-out OUT/folder.mkv",
         "cannot write OUT/folder.mkv: Is a directory"},
        {"a capture folder with pictures of another run", "--headless --capture OUT/cap",
         "already holds pictures of another run"},
        {"a window that cannot open", "", "cannot open a window on display :31999",
         "DISPLAY=:31999 SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir out;
        const std::string dir = out.path().string();
        out.write("keep.wav", "an earlier recording");
        out.write("cap/000001.png", "a picture of another run");
        fs::create_directories(out.path() / "folder.mkv");
        auto replace = [&](std::string s) {
            for (size_t at; (at = s.find("OUT")) != std::string::npos;) s.replace(at, 3, dir);
            return s;
        };
        const auto before = names_in(out.path());
        auto r = testsupport::run_command(c.env + QUARVEL_FLI + " --audio-out " + dir + "/keep.wav " +
                                          replace(c.options) + " -- akt1.fli");
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find("quarvel-fli: "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(replace(c.says)), std::string::npos) << r.out;
        EXPECT_EQ(read_file(out.path() / "keep.wav"), "an earlier recording");
        EXPECT_EQ(names_in(out.path()), before);
        EXPECT_EQ(names_in(out.path() / "cap"), std::set<std::string>{"000001.png"});
    }
}

// An output that is a file the run reads, or another output, is refused
// before the run starts, whatever name it is given: the same name, a hard
// link, a symbolic link, a '..' spelling, a DOS name. So is one inside the
// medium's folder or drive C:'s, where the program reads and writes files
// of its own. Every file stays as it was, and nothing is added.
TEST(HostEnd, AnOutputOverWhatTheRunReadsIsRefusedBeforeItStarts) {
    TempDir dir;
    const fs::path d = dir.path();
    fs::copy_file(QUARVEL_DEMO_ISO, d / "game.iso");
    fs::copy_file(fs::path(QUARVEL_INTRO) / "akt1.fli", d / "a1.fli");
    fs::create_hard_link(d / "a1.fli", d / "hard.fli");
    fs::copy_file(fs::path(QUARVEL_INTRO) / "akt3.fli", d / "AKT3.FLI");
    dir.write("ans.txt", "wait 100\nkey Esc\n");
    fs::create_symlink("ans.txt", d / "link.txt");
    fs::create_directories(d / "sub");
    fs::create_directories(d / "c");
    fs::create_directories(d / "shots");
    dir.write("shots/timing.tsv", "wait 100\nkey Esc\n");  // a script kept under that name
    fs::copy(QUARVEL_MEDIUM, d / "medium", fs::copy_options::recursive);
    // An audio track: a WAVE file of one second of silence.
    const std::string silence(176400, '\0');
    auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    dir.write("track.wav", "RIFF" + u32(uint32_t(36 + silence.size())) + "WAVEfmt " + u32(16) +
                               std::string("\x01\x00\x02\x00", 4) + u32(44100) + u32(176400) +
                               std::string("\x04\x00\x10\x00", 4) + "data" + u32(uint32_t(silence.size())) + silence);
    dir.write("audio.cue", "FILE \"track.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    // A pipe, and a link to it: its one reader would get two streams mixed.
    ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0644), 0);
    fs::create_symlink("pipe", d / "pipe.mkv");
    const std::string fli = QUARVEL_FLI, install = QUARVEL_INSTALL;
    struct Case {
        std::string command;
        std::string says;
    } cases[] = {
        {install + " --headless --drive C=c --medium game.iso --audio-out game.iso",
         "quarvel-install: --audio-out game.iso is --medium game.iso"},
        {fli + " --headless --audio-out a1.fli -- NOMES " + (d / "a1.fli").string(),
         "quarvel-fli: --audio-out a1.fli is the file " + (d / "a1.fli").string() + " of the DOS command line"},
        {fli + " --headless --video-out hard.fli -- NOMES " + (d / "a1.fli").string(),
         "quarvel-fli: --video-out hard.fli is the file " + (d / "a1.fli").string() + " of the DOS command line"},
        {fli + " --headless --audio-out a1.fli -- NOMES A1.FLI",
         "quarvel-fli: --audio-out a1.fli is the file A1.FLI of the DOS command line"},
        // Without a file of its own the player plays its built-in sequence.
        {fli + " --headless --audio-out AKT3.FLI",
         "quarvel-fli: --audio-out AKT3.FLI is the file akt3.fli, which the program reads"},
        {fli + " --headless --audio-out ans.txt --input ans.txt -- a1.fli",
         "quarvel-fli: --audio-out ans.txt is --input ans.txt"},
        {fli + " --headless --audio-out sub/../ans.txt --input ans.txt -- a1.fli",
         "quarvel-fli: --audio-out sub/../ans.txt is --input ans.txt"},
        {fli + " --headless --video-out link.txt --input ans.txt -- a1.fli",
         "quarvel-fli: --video-out link.txt is --input ans.txt"},
        {fli + " --headless --capture shots --input shots/timing.tsv -- a1.fli",
         "quarvel-fli: --capture shots would write over --input shots/timing.tsv"},
        {fli + " --headless --cd audio.cue --audio-out track.wav -- a1.fli",
         "quarvel-fli: --audio-out track.wav is track file track.wav of --cd audio.cue"},
        {fli + " --headless --cd audio.cue --audio-out audio.cue -- a1.fli",
         "quarvel-fli: --audio-out audio.cue is --cd audio.cue"},
        // The window's recording, refused before a window is asked for.
        {install + " --drive C=c --medium game.iso --record-input game.iso",
         "quarvel-install: --record-input game.iso is --medium game.iso"},
        {fli + " --headless --audio-out same.mkv --video-out same.mkv -- a1.fli",
         "quarvel-fli: --audio-out same.mkv and --video-out same.mkv are one file"},
        {fli + " --headless --capture shots --audio-out sub/../shots/000001.png -- a1.fli",
         "quarvel-fli: --capture shots and --audio-out sub/../shots/000001.png are one file"},
        // Refused before the run would wait for the pipe's reader.
        {"timeout 20 " + fli + " --headless --audio-out pipe --video-out pipe.mkv -- a1.fli",
         "quarvel-fli: --audio-out pipe and --video-out pipe.mkv are one file"},
        {install + " --headless --drive C=c --medium medium --audio-out medium/new.wav",
         "quarvel-install: --audio-out medium/new.wav is inside drive D: (" + (d / "medium").string() +
             "), which the run reads"},
        {install + " --headless --drive C=c --medium medium --capture c/shots",
         "quarvel-install: --capture c/shots is inside drive C: (" + (d / "c").string() + "), the machine's disk"},
        {fli + " --headless --drive C=sub/../c --audio-out c/QUARVEL.INI -- a1.fli",
         "quarvel-fli: --audio-out c/QUARVEL.INI is inside drive C: (" + (d / "c").string() + "), the machine's disk"},
    };
    auto files = [&] {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(d)) {
            const std::string name = fs::relative(e.path(), d).string();
            if (name != "err.txt") out[name] = e.is_regular_file() ? read_file(e.path()) : "(folder or link)";
        }
        return out;
    };
    const auto before = files();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        auto r = testrun::run("cd " + testrun::quote(d) + " && env -u DISPLAY -u WAYLAND_DISPLAY " + c.command +
                              " 2>err.txt");
        EXPECT_EQ(r.status, 2) << r.output;
        const std::string err = read_file(d / "err.txt");
        EXPECT_EQ(err.rfind(c.says, 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line: " << err;
        EXPECT_TRUE(files() == before) << "a file changed or was added";
    }
}

// Sound into a pipe: every byte arrives and the run ends as it would with a
// file. The header cannot be fixed on a pipe: its sizes say "up to the end",
// and a reader takes all of the sound.
TEST(HostEnd, SoundIntoAPipeArrivesWholeAndEndsWithoutAnError) {
    if (!testsupport::have_ffmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    TempDir out;
    const std::string player = std::string(QUARVEL_FLI) + " --headless --drive D=" + QUARVEL_INTRO + " ";
    const std::string dir = out.path().string();
    // The same run, into a file first.
    auto file_run = testsupport::run_command(player + "--audio-out " + dir + "/a.wav -- akt1.fli intro.dat >/dev/null");
    ASSERT_EQ(file_run.status, 1) << file_run.out;
    const std::string wav = read_file(out.path() / "a.wav");
    ASSERT_GT(wav.size(), 44u + 44100u * 4);

    // Into the pipe of standard output, which also carries the player's report.
    auto counted = testsupport::run_command("{ " + player + "--audio-out /dev/stdout -- akt1.fli intro.dat 2>" + dir +
                                            "/err; echo $? >" + dir + "/status; } | wc -c");
    EXPECT_EQ(read_file(out.path() / "status"), "1\n");
    EXPECT_EQ(read_file(out.path() / "err"), "");
    EXPECT_EQ(std::stoul(counted.out), wav.size() + std::string("\nNormales ende\n\n").size());

    // Into a pipe of its own: the header says "to the end of the stream",
    // the rest is the file's, and ffmpeg decodes all of it.
    auto piped = testsupport::run_command(
        "{ " + player + "--audio-out /dev/fd/3 -- akt1.fli intro.dat 3>&1 >/dev/null 2>" + dir + "/err; } | tee " +
        dir + "/piped.wav | ffmpeg -v error -f wav -i - -f s16le - | wc -c");
    EXPECT_EQ(read_file(out.path() / "err"), "");
    const std::string stream = read_file(out.path() / "piped.wav");
    ASSERT_EQ(stream.size(), wav.size());
    EXPECT_EQ(le32(stream, 4), 0xFFFFFFFFu);
    EXPECT_EQ(le32(stream, 40), 0xFFFFFFFFu);
    EXPECT_TRUE(stream.compare(44, std::string::npos, wav, 44) == 0) << "the same sound";
    EXPECT_EQ(std::stoul(piped.out), wav.size() - 44) << "ffmpeg reads the stream to its end";
}
