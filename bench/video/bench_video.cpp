// Recording the whole demo intro (eleven animations with their music, some
// 46 s of emulated time) headless on the virtual clock: wall time against
// emulated time, to .mkv and to .mp4, beside the same run that only
// computes the sound. Run it on two cores with `taskset -c 0,1`.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "host/run/automation.h"
#include "pc/machine.h"
#include "pc/run_main.h"
#include "player/fli_dat.h"

namespace fs = std::filesystem;

namespace {

// Computes the sound and throws it away.
class Listening : public pc::Frontend {
public:
    void console(std::string_view) override {}
};

class Recording : public host::HeadlessFrontend {
public:
    using HeadlessFrontend::HeadlessFrontend;
    void console(std::string_view) override {}
};

// Emulated seconds of one run of the intro.
double play_intro(pc::Frontend& fe) {
    pc::MachineConfig cfg;
    cfg.drives['D'] = QUARVEL_INTRO;
    cfg.clock = pc::ClockMode::Virtual;
    pc::Machine machine(cfg, &fe);
    player::reset_state();
    pc::run_main(player::fli_main, {"D:\\FLI.EXE", "intro.dat"});
    fe.finish(machine.screen());
    return double(machine.now_ns()) / 1e9;
}

void report(benchmark::State& state, double emulated_s, double wall_s, const fs::path& file) {
    state.counters["emulated_s"] = emulated_s;
    state.counters["times_real_time"] = emulated_s / wall_s;
    if (!file.empty()) {
        std::error_code ec;
        state.counters["file_MB"] = double(fs::file_size(file, ec)) / 1e6;
    }
}

void BM_IntroSoundOnly(benchmark::State& state) {
    double emulated = 0, wall = 0;
    for (auto _ : state) {
        Listening fe;
        auto t0 = std::chrono::steady_clock::now();
        emulated = play_intro(fe);
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    report(state, emulated, wall, {});
}
BENCHMARK(BM_IntroSoundOnly)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void record(benchmark::State& state, const char* extension) {
    fs::path file = fs::temp_directory_path() / ("quarvel-bench-intro-" + std::to_string(getpid()) + extension);
    double emulated = 0, wall = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        {
            host::Automation automation({}, std::nullopt, std::nullopt, 44100, file);
            Recording fe(automation);
            emulated = play_intro(fe);
        }
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    report(state, emulated, wall, file);
    fs::remove(file);
}

void BM_IntroToMkv(benchmark::State& state) { record(state, ".mkv"); }
BENCHMARK(BM_IntroToMkv)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_IntroToMp4(benchmark::State& state) { record(state, ".mp4"); }
BENCHMARK(BM_IntroToMp4)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
