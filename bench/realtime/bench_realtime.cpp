// The real-time mode on the wall clock: a playback's wall time against its
// emulated length, the processor time it takes, headless and in a window
// under a virtual X server; in the window also the sound as a device that
// plays exactly in real time hears it (its lead, drift and gaps).
//
// The sound device: SDL's disk driver writing into a pipe without delays of
// its own, read here 10 ms at a time at absolute deadlines, so the device's
// clock is the host's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <iterator>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

#include "audio_match.h"
#include "flienc/fli_encoder.h"
#include "support/scratch.h"
#include "support/xserver.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRate = 44100;

uint64_t mono_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

const fs::path& scratch() {
    static const fs::path dir = [] {
        const fs::path& d = benchrun::scratch("rt");
        for (const auto& e : fs::directory_iterator(QUARVEL_INTRO)) fs::copy_file(e.path(), d / e.path().filename());
        // 100 frames of 320 x 200 at speed 5, a picture that changes all over every frame.
        std::vector<flienc::Frame> frames(100);
        for (int n = 0; n < 100; ++n) {
            auto& f = frames[size_t(n)];
            for (int y = 0; y < 200; ++y)
                for (int x = 0; x < 320; ++x)
                    f.pixels[size_t(y * 320 + x)] = uint8_t(((x * x + y * y) / 64 + n * 5) & 0xFF);
            for (int i = 0; i < 256; ++i) {
                f.palette[size_t(3 * i)] = uint8_t(i / 4);
                f.palette[size_t(3 * i + 1)] = uint8_t(63 - i / 4);
                f.palette[size_t(3 * i + 2)] = uint8_t((i * 3) % 64);
            }
        }
        auto bytes = flienc::encode_fli(frames, 5);
        std::ofstream(d / "hundred.fli", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return d;
    }();
    return dir;
}

struct Ran {
    int status = -1;
    uint64_t start_ns = 0, end_ns = 0;
    double cpu_s = 0;
};

pid_t start(const char* program, const std::vector<std::string>& args, const std::vector<std::string>& env) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(scratch().c_str()) != 0) _exit(126);
        for (const std::string& e : env) putenv(strdup(e.c_str()));
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv{const_cast<char*>(program)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

Window find_window(Display* d, Window w, const char* name) {
    char* title = nullptr;
    if (XFetchName(d, w, &title) && title) {
        bool match = std::strstr(title, name) != nullptr;
        XFree(title);
        if (match) return w;
    }
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) found = find_window(d, children[i], name);
    if (children) XFree(children);
    return found;
}

std::vector<uint32_t> grab(Display* d, Window w, int x, int y, int size) {
    std::vector<uint32_t> px;
    XImage* img = XGetImage(d, w, x, y, unsigned(size), unsigned(size), AllPlanes, ZPixmap);
    if (!img) return px;
    for (int j = 0; j < size; ++j)
        for (int i = 0; i < size; ++i) px.push_back(uint32_t(XGetPixel(img, i, j)));
    XDestroyImage(img);
    return px;
}

// A run in a window ends when the program has ended and the window says
// so, waiting for a key: the benchmark closes it then.
Ran run(const std::vector<std::string>& args, const std::vector<std::string>& env, const char* display = nullptr) {
    Ran r;
    r.start_ns = mono_ns();
    pid_t pid = start(QUARVEL_FLI, args, env);
    int st = 0;
    rusage ru{};
    if (display) {
        Display* d = XOpenDisplay(display);
        while (d && wait4(pid, &st, WNOHANG, &ru) == 0) {
            if (find_window(d, DefaultRootWindow(d), " - ended")) {
                r.end_ns = mono_ns();
                kill(pid, SIGTERM);
                break;
            }
            usleep(5000);
        }
        if (d) XCloseDisplay(d);
    }
    if (!r.end_ns) {
        wait4(pid, &st, 0, &ru);
        r.end_ns = mono_ns();
    } else {
        wait4(pid, &st, 0, &ru);
    }
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.cpu_s = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    return r;
}

// The emulated length of a playback and the sound it made, from a headless run.
struct Reference {
    double emulated_s = 0;
    std::vector<int16_t> sound;
};

const Reference& reference(const std::string& file) {
    static std::map<std::string, Reference> cache;
    auto it = cache.find(file);
    if (it != cache.end()) return it->second;
    fs::path wav = scratch() / ("ref-" + file + ".wav");
    std::vector<std::string> args{"--headless", "--audio-out", wav.string(), "--", "intro.dat"};
    if (!file.empty()) args.push_back(file);
    run(args, {});
    Reference ref;
    ref.sound = benchsupport::read_wav(wav.string());
    ref.emulated_s = double(ref.sound.size() / 2) / kRate;
    return cache[file] = ref;
}

void BM_RealtimeHeadless(benchmark::State& state, const std::string& file) {
    const Reference& ref = reference(file);
    double ratio = 0, cpu = 0;
    for (auto _ : state) {
        // Without a sound file: nobody listens, as in a headless run for pictures.
        Ran r = run({"--headless", "--realtime", "--", "intro.dat", file}, {});
        if (r.status != 1) state.SkipWithError("the player did not end normally");
        double wall = double(r.end_ns - r.start_ns) / 1e9;
        ratio = wall / ref.emulated_s;
        cpu = r.cpu_s / wall * 100;
        state.SetIterationTime(wall);
    }
    state.counters["emulated_s"] = ref.emulated_s;
    state.counters["wall_per_emulated"] = ratio;
    state.counters["cpu_pct_of_a_core"] = cpu;
}

// A sound device that plays exactly in real time: reads the pipe 10 ms at a
// time at absolute deadlines from its first byte on.
class RealTimeDevice {
public:
    explicit RealTimeDevice(const fs::path& fifo) : fifo_(fifo) {
        unlink(fifo.c_str());
        mkfifo(fifo.c_str(), 0600);
        thread_ = std::thread([this] { read_loop(); });
    }
    ~RealTimeDevice() {
        stop_ = true;
        // Unblock an open that no writer will ever answer.
        int fd = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
        thread_.join();
        unlink(fifo_.c_str());
    }
    std::vector<int16_t> played;
    uint64_t first_ns = 0;

private:
    void read_loop() {
        int fd = open(fifo_.c_str(), O_RDONLY);
        if (fd < 0) return;
        fcntl(fd, F_SETPIPE_SZ, 4096);  // little buffering between the driver and us
        const size_t piece = kRate / 100 * 4;
        std::vector<char> buf(piece);
        uint64_t deadline = 0;
        for (;;) {
            size_t got = 0;
            while (got < piece) {
                ssize_t n = read(fd, buf.data() + got, piece - got);
                if (n <= 0) break;
                got += size_t(n);
            }
            if (got == 0) break;
            if (!first_ns) deadline = first_ns = mono_ns();
            for (size_t i = 0; i + 1 < got; i += 2)
                played.push_back(int16_t(uint8_t(buf[i]) | uint8_t(buf[i + 1]) << 8));
            if (got < piece || stop_) break;
            deadline += 10'000'000;
            timespec ts{time_t(deadline / 1000000000u), long(deadline % 1000000000u)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
        }
        close(fd);
    }
    fs::path fifo_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

void BM_Window(benchmark::State& state, const std::string& file) {
    const Reference& ref = reference(file);
    testsupport::XServer x("1280x1024x24");
    if (!x.ok()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    benchsupport::AudioMatch m;
    double ratio = 0, cpu = 0;
    size_t last_played = 0;
    for (auto _ : state) {
        fs::path fifo = scratch() / "device.pcm";
        Ran r;
        std::vector<int16_t> played;
        uint64_t first = 0;
        {
            RealTimeDevice device(fifo);
            std::vector<std::string> args{"--", "intro.dat"};
            if (!file.empty()) args.push_back(file);
            r = run(args,
                    {"DISPLAY=" + x.display(), "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIODELAY=0",
                     "SDL_DISKAUDIOFILE=" + fifo.string()},
                    x.display().c_str());
            played.swap(device.played);
            first = device.first_ns;
        }
        if (r.status != 1) state.SkipWithError("the player did not end normally");
        // From the sound device's start (the window is open then) to the end.
        double wall = double(r.end_ns - (first ? first : r.start_ns)) / 1e9;
        ratio = wall / ref.emulated_s;
        cpu = r.cpu_s / (double(r.end_ns - r.start_ns) / 1e9) * 100;
        m = benchsupport::match_audio(played, ref.sound, kRate);
        last_played = played.size();
        state.SetIterationTime(wall);
    }
    state.counters["emulated_s"] = ref.emulated_s;
    state.counters["wall_per_emulated"] = ratio;
    state.counters["cpu_pct_of_a_core"] = cpu;
    state.counters["sound_found"] = m.found;
    state.counters["sound_start_ms"] = m.start_ms;
    state.counters["sound_drift_ms"] = m.drift_ms;
    state.counters["sound_unplayed_at_end_ms"] = m.tail_ms;
    state.counters["silent_10ms_pieces"] = m.silent_10ms;
    state.counters["first_silent_at_ms"] = m.first_silent_ms;
    state.counters["device_played_s"] = double(last_played) / 2 / kRate;
}

// The installer's pointer in its question box: how long after the host
// pointer moves the program's own pointer shows at the new place.
void BM_PointerRedraw(benchmark::State& state) {
    testsupport::XServer x("800x600x24");
    if (!x.ok()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    fs::path c = scratch() / "c";
    fs::remove_all(c);
    fs::create_directories(c);
    fs::path keys = scratch() / "keys.txt";
    std::ofstream(keys) << "wait 1500\nkey Enter\nwait 1500\nkey Enter\n";
    pid_t pid =
        start(QUARVEL_INSTALL,
              {"--input", keys.string(), "--drive", std::string("D=") + QUARVEL_MEDIUM, "--drive", "C=" + c.string()},
              {"DISPLAY=" + x.display(), "SDL_AUDIODRIVER=dummy"});
    Display* d = XOpenDisplay(x.display().c_str());
    Window w = 0;
    for (int i = 0; i < 100 && !w; ++i) {
        w = find_window(d, DefaultRootWindow(d), "quarvel-install");
        if (!w) usleep(50000);
    }
    if (!w) {
        state.SkipWithError("no window");
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return;
    }
    XResizeWindow(d, w, 640, 480);  // a window pixel is a screen pixel
    XSync(d, False);
    usleep(5500000);  // the question is up
    std::vector<double> ms;
    int k = 0;
    for (auto _ : state) {
        // Back and forth inside the question's box, clear of its answers.
        int px = (k++ % 2) ? 60 : 150, py = 40;
        auto before = grab(d, w, px, py, 8);
        uint64_t t0 = mono_ns();
        XWarpPointer(d, None, w, 0, 0, 0, 0, px, py);
        XSync(d, False);
        uint64_t t1 = t0;
        while (mono_ns() - t0 < 500'000'000) {
            if (grab(d, w, px, py, 8) != before) break;
            t1 = mono_ns();
        }
        t1 = mono_ns();
        ms.push_back(double(t1 - t0) / 1e6);
        state.SetIterationTime(double(t1 - t0) / 1e9);
        usleep(100000);
    }
    XCloseDisplay(d);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["max_ms"] = ms.back();
}

// ---- processor time of the window against ffplay's -----------------------

// The processor time a live process has used, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = all.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int k = 3; k <= 15 && rest >> field; ++k) {
        if (k == 14) utime = std::stoull(field);
        if (k == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Percent of one core that `pid` takes over the next `seconds`.
double share_of(pid_t pid, double seconds) {
    double c0 = cpu_seconds(pid);
    uint64_t t0 = mono_ns();
    usleep(useconds_t(seconds * 1e6));
    return (cpu_seconds(pid) - c0) / (double(mono_ns() - t0) / 1e9) * 100;
}

void stop(pid_t pid) {
    kill(pid, SIGTERM);
    int st = 0;
    for (int i = 0; i < 200 && waitpid(pid, &st, WNOHANG) == 0; ++i) usleep(10000);
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
}

// Windows come and go while they are looked for: their errors are no news.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

bool wait_window(const std::string& display, const char* name, double seconds) {
    XSetErrorHandler(ignore_x_error);
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    bool found = false;
    for (uint64_t end = mono_ns() + uint64_t(seconds * 1e9); !found && mono_ns() < end; usleep(20000))
        found = find_window(d, DefaultRootWindow(d), name) != 0;
    XCloseDisplay(d);
    return found;
}

// A window manager for fullscreen, as on a desktop.
struct Openbox {
    pid_t pid = -1;
    explicit Openbox(const std::string& display) {
        if (std::system("command -v openbox >/dev/null 2>&1") != 0) return;
        pid = start("/usr/bin/openbox", {"--sm-disable"}, {"DISPLAY=" + display});
        usleep(1000000);
    }
    ~Openbox() {
        if (pid > 0) stop(pid);
    }
};

// The window size both players get: what the programs open by default on
// this screen (two thirds of its height, 4:3).
constexpr int kScreenW = 1280, kScreenH = 1024;
constexpr int kWindowH = kScreenH * 2 / 3, kWindowW = kWindowH * 4 / 3;

const char* const kIntroFiles[] = {"akt1.fli", "vorn.fli", "akt2.fli",  "kelm.fli", "akt3.fli", "wu.fli",
                                   "tq2.fli",  "dorn.fli", "nimbo.fli", "akt4.fli", "akt5.fli"};

// ffplay, as a user would pick it for an FLI: the same file, the same
// window size, sound off (an FLI has none).
pid_t ffplay(const std::string& display, const std::string& file, bool loop, bool fullscreen) {
    std::vector<std::string> args{"-hide_banner", "-loglevel", "quiet", "-an"};
    if (loop) args.insert(args.end(), {"-loop", "0"});
    else args.push_back("-autoexit");
    if (fullscreen) args.push_back("-fs");
    else args.insert(args.end(), {"-x", std::to_string(kWindowW), "-y", std::to_string(kWindowH)});
    args.push_back(file);
    return start("/usr/bin/ffplay", args, {"DISPLAY=" + display, "SDL_AUDIODRIVER=dummy"});
}

// Processor time in percent of one core: the window at rest after a run,
// the whole intro, and a looping animation windowed and fullscreen, each
// beside ffplay on the same animation in the same run under the same Xvfb.
void BM_WindowCpu(benchmark::State& state, const std::string& what) {
    testsupport::XServer x(std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x24");
    if (!x.ok()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    if (std::system("command -v ffplay >/dev/null 2>&1") != 0) {
        state.SkipWithError("no ffplay");
        return;
    }
    XSetErrorHandler(ignore_x_error);
    Openbox wm(x.display());
    const std::vector<std::string> env{"DISPLAY=" + x.display(), "SDL_AUDIODRIVER=dummy"};
    double ours = 0, theirs = 0, other = 0, through_texture = 0;
    for (auto _ : state) {
        uint64_t t0 = mono_ns();
        if (what == "rest") {
            // A finished run resting on its report (a text screen with its cursor).
            pid_t p = start(QUARVEL_FLI, {"--", "akt1.fli", "intro.dat"}, env);
            if (!wait_window(x.display(), " - ended", 60)) state.SkipWithError("the run did not end");
            usleep(1000000);
            ours = share_of(p, 10);
            stop(p);
        } else if (what == "intro") {
            // The whole intro with its song, from start to end; ffplay plays
            // the same eleven animations one after the other.
            Ran r = run({"--", "intro.dat"}, env, x.display().c_str());
            ours = r.cpu_s / (double(r.end_ns - r.start_ns) / 1e9) * 100;
            double cpu = 0;
            uint64_t f0 = mono_ns();
            for (const char* file : kIntroFiles) {
                pid_t p = ffplay(x.display(), file, false, false);
                int st = 0;
                rusage ru{};
                wait4(p, &st, 0, &ru);
                cpu += double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                       double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
            }
            theirs = cpu / (double(mono_ns() - f0) / 1e9) * 100;
        } else {
            // A looping animation that changes all over every frame, sharp:
            // fullscreen beside windowed; SDL's software renderer named beside
            // the renderer chosen by default; without a song (the FM chip
            // silent) beside the same with every silent sample synthesised.
            const bool full = what == "loop_fullscreen";
            const bool software = what == "loop_software_renderer";
            const bool no_song = what == "loop_no_song";
            auto share = [&](bool fullscreen, const std::vector<std::string>& extra_env) {
                std::vector<std::string> args{"--scale", "sharp"};
                if (fullscreen) args.push_back("--fullscreen");
                for (const char* a : {"--", "LOOP", "hundred.fli"}) args.push_back(a);
                if (!no_song) args.push_back("intro.dat");
                std::vector<std::string> e = env;
                e.insert(e.end(), extra_env.begin(), extra_env.end());
                pid_t p = start(QUARVEL_FLI, args, e);
                wait_window(x.display(), "quarvel-fli", 30);
                usleep(2000000);
                double pct = share_of(p, 8);
                stop(p);
                return pct;
            };
            if (software) {
                ours = share(false, {"SDL_RENDER_DRIVER=software"});
                other = share(false, {});
                // The same renderer reaching the window through SDL's OpenGL texture.
                through_texture = share(false, {"SDL_RENDER_DRIVER=software", "SDL_FRAMEBUFFER_ACCELERATION=1"});
            } else if (no_song) {
                ours = share(false, {});
                other = share(false, {"QUARVEL_FM_FULL_SYNTHESIS=1"});
            } else {
                ours = share(full, {});
                if (full) other = share(false, {});
            }
            pid_t p = ffplay(x.display(), "hundred.fli", true, full);
            usleep(2000000);
            theirs = share_of(p, 8);
            stop(p);
        }
        state.SetIterationTime(double(mono_ns() - t0) / 1e9);
    }
    state.counters["quarvel_pct"] = ours;
    if (through_texture > 0) state.counters["through_opengl_texture_pct"] = through_texture;
    if (theirs > 0) {
        state.counters["ffplay_pct"] = theirs;
        state.counters["quarvel_over_ffplay"] = ours / theirs;
    }
    if (other > 0) {
        const bool software = what == "loop_software_renderer", no_song = what == "loop_no_song";
        const std::string name = software ? "default_renderer" : no_song ? "full_synthesis" : "windowed";
        state.counters[name + "_pct"] = other;
        state.counters[std::string(software  ? "named_software"
                                   : no_song ? "skipped_silence"
                                             : "fullscreen") +
                       "_over_" + name] = ours / other;
    }
}

}  // namespace

// The whole intro, its eleven animations with the song: some 46 seconds.
BENCHMARK_CAPTURE(BM_Window, whole_intro, std::string())->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_PointerRedraw)->Unit(benchmark::kMillisecond)->Iterations(30)->UseManualTime();
BENCHMARK_CAPTURE(BM_RealtimeHeadless, demo_akt1, std::string("akt1.fli"))
    ->Unit(benchmark::kSecond)
    ->Iterations(2)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_RealtimeHeadless, hundred_frames, std::string("hundred.fli"))
    ->Unit(benchmark::kSecond)
    ->Iterations(2)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Window, demo_akt1, std::string("akt1.fli"))
    ->Unit(benchmark::kSecond)
    ->Iterations(2)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Window, hundred_frames, std::string("hundred.fli"))
    ->Unit(benchmark::kSecond)
    ->Iterations(2)
    ->UseManualTime();

BENCHMARK_CAPTURE(BM_WindowCpu, rest, std::string("rest"))->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK_CAPTURE(BM_WindowCpu, intro, std::string("intro"))->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK_CAPTURE(BM_WindowCpu, loop_windowed, std::string("loop_windowed"))
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_WindowCpu, loop_fullscreen, std::string("loop_fullscreen"))
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_WindowCpu, loop_software_renderer, std::string("loop_software_renderer"))
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_WindowCpu, loop_no_song, std::string("loop_no_song"))
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseManualTime();

BENCHMARK_MAIN();
