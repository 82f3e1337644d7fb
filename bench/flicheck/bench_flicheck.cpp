// quarvel-flicheck on animations of 1000, 4000 and 16,000 frames, every frame a new
// picture, against what it is made of, in every iteration of the same run:
// ffmpeg decoding the file to nothing (ffmpeg -i X.fli -f null -) and the
// player playing it on its own (quarvel-fli --headless -- MAD X.fli, at one
// tick a frame as the check plays it). The peak memory of the check and of
// ffmpeg: all they had resident (FFmpeg's libraries' pages included, which
// both map), and the most of it that was their own.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/child_run.h"
#include "support/scratch.h"
#include "support/long_fli.h"

namespace fs = std::filesystem;

namespace {

const fs::path& scratch() { return benchrun::scratch("flicheck"); }

const fs::path& long_fli(size_t frames) {
    static std::map<size_t, fs::path> made;
    auto it = made.find(frames);
    if (it != made.end()) return it->second;
    fs::path p = scratch() / ("LONG" + std::to_string(frames) + ".FLI");
    benchfli::write_long_fli(p, frames, 1);
    return made.emplace(frames, p).first->second;
}

void BM_FlicheckAgainstFfmpegAndPlayer(benchmark::State& state) {
    const fs::path& fli = long_fli(size_t(state.range(0)));
    double wall = 0, cpu = 0, ff = 0, player = 0, peak = 0, anon = 0, ff_peak = 0, ff_anon = 0;
    for (auto _ : state) {
        benchrun::Result f =
            benchrun::run({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i", fli.string(), "-f", "null", "-"}, true);
        benchrun::Result p = benchrun::run({QUARVEL_FLI, "--headless", "--", "MAD", fli.string()});
        benchrun::Result c = benchrun::run({QUARVEL_FLICHECK, fli.string()}, true);
        if (f.status != 0 || p.status != 1 || c.status != 0) {
            state.SkipWithError("a run failed, or the check did not find the file the same");
            break;
        }
        state.SetIterationTime(c.wall_s);
        wall += c.wall_s;
        cpu += c.cpu_s;
        ff += f.wall_s;
        player += p.wall_s;
        peak = std::max(peak, c.peak_mb);
        anon = std::max(anon, c.anon_mb);
        ff_peak = std::max(ff_peak, f.peak_mb);
        ff_anon = std::max(ff_anon, f.anon_mb);
    }
    const double n = double(state.iterations());
    state.counters["cpu_ms"] = cpu * 1000 / n;
    state.counters["ffmpeg_null_ms"] = ff * 1000 / n;
    state.counters["player_ms"] = player * 1000 / n;
    state.counters["peak_MB"] = peak;
    state.counters["own_MB"] = anon;
    state.counters["ffmpeg_peak_MB"] = ff_peak;
    state.counters["ffmpeg_own_MB"] = ff_anon;
    // The goal: at most 1.5 times ffmpeg's decoding plus the player's own.
    if (ff + player > 0) state.counters["ratio"] = wall / (1.5 * ff + player);
    // The check's time over ffmpeg's decoding alone: at most 1.0 is the goal.
    if (ff > 0) state.counters["x_ffmpeg_null"] = wall / ff;
}
BENCHMARK(BM_FlicheckAgainstFfmpegAndPlayer)
    ->ArgName("frames")
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
