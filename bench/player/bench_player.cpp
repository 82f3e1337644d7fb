// The player's speed and appetite: headless playback of a 385-frame
// animation beside ffmpeg decoding the same file, the processor time of a
// real-time playback, and the player's peak memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "flienc/fli_encoder.h"
#include "pc/machine.h"
#include "player/fli_dat.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 385;

// A 385-frame animation: a plasma that moves every frame and a turning palette.
const fs::path& animation() {
    static fs::path path = [] {
        fs::path dir = fs::temp_directory_path() / ("quarvel-bench-" + std::to_string(getpid()));
        fs::create_directories(dir);
        std::vector<flienc::Frame> frames(kFrames);
        for (int n = 0; n < kFrames; ++n) {
            auto& f = frames[size_t(n)];
            for (int y = 0; y < 200; ++y) {
                for (int x = 0; x < 320; ++x) {
                    int v = ((x * x + y * y) / 64 + (x ^ y) / 4 + n * 3) & 0xFF;
                    f.pixels[size_t(y * 320 + x)] = uint8_t(v);
                }
            }
            for (int i = 0; i < 256; ++i) {
                int k = (i + n) & 0xFF;
                f.palette[size_t(3 * i)] = uint8_t(k / 4);
                f.palette[size_t(3 * i + 1)] = uint8_t(63 - k / 4);
                f.palette[size_t(3 * i + 2)] = uint8_t((k * 3) % 64);
            }
        }
        auto bytes = flienc::encode_fli(frames, 1);
        fs::path p = dir / "BENCH.FLI";
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }();
    return path;
}

// A headless run without a sound file: nobody listens to the chip.
class Quiet : public pc::Frontend {
public:
    void console(std::string_view) override {}
    bool wants_audio() const override { return false; }
};

int play(pc::ClockMode clock) {
    Quiet fe;
    pc::MachineConfig cfg;
    cfg.drives['D'] = animation().parent_path();
    cfg.clock = clock;
    pc::Machine machine(cfg, &fe);
    char prog[] = "D:\\FLI.EXE", nomes[] = "NOMES", name[] = "bench.fli";
    char* argv[] = {prog, nomes, name, nullptr};
    return player::fli_main(3, argv);
}

void BM_PlayerHeadless(benchmark::State& state) {
    animation();
    for (auto _ : state) benchmark::DoNotOptimize(play(pc::ClockMode::Virtual));
    state.counters["frames_per_s"] =
        benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlayerHeadless)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegDecode(benchmark::State& state) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
        state.SkipWithError("ffmpeg is not on PATH");
        return;
    }
    std::string cmd = "ffmpeg -nostdin -v error -f flic -i '" + animation().string() + "' -f null - ";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(double(kFrames + 1) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FfmpegDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

double cpu_seconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A real-time playback of the 385 frames (about 5.5 s at one tick a frame):
// processor time against the time it took.
void BM_PlayerRealtimeCpu(benchmark::State& state) {
    animation();
    for (auto _ : state) {
        double cpu0 = cpu_seconds(RUSAGE_SELF);
        auto t0 = std::chrono::steady_clock::now();
        play(pc::ClockMode::RealTime);
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.counters["cpu_percent_of_a_core"] = 100.0 * (cpu_seconds(RUSAGE_SELF) - cpu0) / wall;
    }
}
BENCHMARK(BM_PlayerRealtimeCpu)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The high-water mark of a process's resident memory, in kB (0 once gone).
long vm_hwm_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "VmHWM:") {
            in >> value;
            return value;
        }
        std::getline(in, key);
    }
    return 0;
}

// The quarvel-fli executable playing the animation headless: its peak
// resident memory, read from the kernel's high-water mark while it runs (the
// rusage of a child would count this benchmark's own memory from before exec).
void BM_PlayerPeakMemory(benchmark::State& state) {
    animation();
    long peak_kb = 0;
    for (auto _ : state) {
        pid_t pid = fork();
        if (pid == 0) {
            std::string drive = "D=" + animation().parent_path().string();
            execl(QUARVEL_FLI, QUARVEL_FLI, "--headless", "--drive", drive.c_str(), "--", "NOMES", "bench.fli",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        for (;;) {
            std::error_code ec;
            if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == fs::path(QUARVEL_FLI)) {
                peak_kb = std::max(peak_kb, vm_hwm_kb(pid));
            }
            pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) break;
            usleep(1000);
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 1) state.SkipWithError("quarvel-fli did not play");
    }
    state.counters["peak_resident_MB"] = double(peak_kb) / 1024.0;
}
BENCHMARK(BM_PlayerPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
