// Recording the whole demo intro (eleven animations with their music, some
// 46 s of emulated time) headless on the virtual clock: wall time against
// emulated time, to .mkv and to .mp4, beside the same run that only
// computes the sound. Run it on two cores with `taskset -c 0,1`.
//
// Then the player as a user runs it, beside ffmpeg in the same iteration:
// the intro to .mp4 against ffmpeg making the same .mp4 (H.264 at the same
// x264 settings and threads, AAC) of the same pictures and sound, read from
// the intro's lossless recording; and a loop without a song (the FM chip
// silent) to .mkv, as it runs and with every silent sample synthesised,
// against ffmpeg writing the same lossless .mkv again.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>

#include "host/frontend/automation.h"
#include "support/child_run.h"
#include "support/scratch.h"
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

const fs::path& scratch() { return benchrun::scratch("video"); }

// The player's own recording of `dos` (run in the intro's folder) to `file`.
benchrun::Result player_records(const fs::path& file, const std::vector<std::string>& dos) {
    std::vector<std::string> args{QUARVEL_FLI,   "--headless", "--drive", std::string("D=") + QUARVEL_INTRO,
                                  "--video-out", file.string()};
    args.insert(args.end(), dos.begin(), dos.end());
    return benchrun::run(args);
}

// Sums over the iterations: the ratios are of the totals.
void add(benchrun::Result& sum, const benchrun::Result& one) {
    sum.status = one.status;
    sum.wall_s += one.wall_s;
    sum.cpu_s += one.cpu_s;
}

void report_against(benchmark::State& state, const benchrun::Result& ours, const benchrun::Result& theirs,
                    const std::string& name) {
    const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["wall_s"] = ours.wall_s / n;
    state.counters["cpu_s"] = ours.cpu_s / n;
    state.counters[name + "_wall_s"] = theirs.wall_s / n;
    state.counters[name + "_cpu_s"] = theirs.cpu_s / n;
    if (theirs.wall_s > 0) state.counters["x_" + name + "_wall"] = ours.wall_s / theirs.wall_s;
    if (theirs.cpu_s > 0) state.counters["x_" + name + "_cpu"] = ours.cpu_s / theirs.cpu_s;
}

void BM_IntroMp4AgainstFfmpeg(benchmark::State& state) {
    const fs::path lossless = scratch() / "intro.mkv", ours_mp4 = scratch() / "ours.mp4",
                   theirs_mp4 = scratch() / "ffmpeg.mp4";
    if (player_records(lossless, {"--", "intro.dat"}).status != 1) {
        state.SkipWithError("the lossless recording failed");
        return;
    }
    benchrun::Result ours, theirs;
    for (auto _ : state) {
        const benchrun::Result o = player_records(ours_mp4, {"--", "intro.dat"});
        // The pictures enlarged to the same 960 x 720, each kept at its time.
        // The options stay grouped as ffmpeg reads them.
        // clang-format off
        const benchrun::Result t = benchrun::run({
            "/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", lossless.string(),
            "-vf", "scale=960:720:flags=neighbor", "-fps_mode", "passthrough",
            "-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-profile:v", "high", "-bf", "0", "-g", "250",
            "-threads:v", "2", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", theirs_mp4.string()});
        // clang-format on
        if (o.status != 1 || t.status != 0) state.SkipWithError("a recording failed");
        add(ours, o);
        add(theirs, t);
        state.SetIterationTime(o.wall_s);
    }
    report_against(state, ours, theirs, "ffmpeg");
}
BENCHMARK(BM_IntroMp4AgainstFfmpeg)->Unit(benchmark::kSecond)->Iterations(5)->UseManualTime();

void BM_SilentLoopMkv(benchmark::State& state) {
    const fs::path ours_mkv = scratch() / "loop.mkv", full_mkv = scratch() / "loop-full.mkv",
                   theirs_mkv = scratch() / "loop-ffmpeg.mkv";
    const std::vector<std::string> loop{"--time-limit", "60", "--", "LOOP", "akt1.fli"};
    benchrun::Result ours, full, theirs;
    for (auto _ : state) {
        const benchrun::Result o = player_records(ours_mkv, loop);
        setenv("QUARVEL_FM_FULL_SYNTHESIS", "1", 1);
        const benchrun::Result f = player_records(full_mkv, loop);
        unsetenv("QUARVEL_FM_FULL_SYNTHESIS");
        // clang-format off
        const benchrun::Result t = benchrun::run({
            "/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", ours_mkv.string(),
            "-c:v", "ffv1", "-level", "3", "-slices", "4", "-g", "1", "-threads:v", "2",
            "-c:a", "flac", "-fps_mode", "passthrough", theirs_mkv.string()});
        // clang-format on
        if (o.status != 3 || f.status != 3 || t.status != 0) state.SkipWithError("a recording failed");
        add(ours, o);
        add(full, f);
        add(theirs, t);
        state.SetIterationTime(o.wall_s);
    }
    report_against(state, ours, theirs, "ffmpeg");
    state.counters["full_synthesis_cpu_s"] = full.cpu_s /
                                             double(std::max<benchmark::IterationCount>(1, state.iterations()));
    if (full.cpu_s > 0) state.counters["x_full_synthesis_cpu"] = ours.cpu_s / full.cpu_s;
}
BENCHMARK(BM_SilentLoopMkv)->Unit(benchmark::kSecond)->Iterations(3)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
