// The player's --capture of a 4001-frame animation, every frame a new
// picture, against ffmpeg turning the same file into numbered PNG files
// (ffmpeg -i X.fli DIR/%06d.png), both in every iteration of the same run:
// wall time, and processor time over all threads.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/child_run.h"
#include "support/scratch.h"
#include "support/long_fli.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kFrames = 4001;

const fs::path& scratch() { return benchrun::scratch("capture"); }

const fs::path& long_fli() {
    static const fs::path path = [] {
        fs::path p = scratch() / "LONG.FLI";
        benchfli::write_long_fli(p, kFrames, 1);
        return p;
    }();
    return path;
}

size_t pngs_in(const fs::path& dir) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".png";
    return n;
}

void BM_CaptureAgainstFfmpeg(benchmark::State& state) {
    const fs::path fli = long_fli();
    const fs::path ours = scratch() / "capture", theirs = scratch() / "ffmpeg";
    double wall = 0, cpu = 0, ff_wall = 0, ff_cpu = 0;
    size_t pictures = 0;
    for (auto _ : state) {
        fs::remove_all(ours);
        fs::remove_all(theirs);
        fs::create_directories(theirs);
        ::sync();  // neither starts with the other's writing still to do
        benchrun::Result ff = benchrun::run(
            {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i", fli.string(), (theirs / "%06d.png").string()});
        fs::remove_all(theirs);
        ::sync();
        benchrun::Result q =
            benchrun::run({QUARVEL_FLI, "--headless", "--capture", ours.string(), "--", "MAD", fli.string()});
        if (ff.status != 0 || q.status != 1) {
            state.SkipWithError("a run failed");
            break;
        }
        pictures = pngs_in(ours);
        if (pictures != kFrames + 1) {  // the blank screen the player starts on, then every frame
            state.SkipWithError("the capture does not hold a picture for every frame");
            break;
        }
        state.SetIterationTime(q.wall_s);
        wall += q.wall_s;
        cpu += q.cpu_s;
        ff_wall += ff.wall_s;
        ff_cpu += ff.cpu_s;
    }
    const double n = double(state.iterations());
    state.counters["pictures"] = double(pictures);
    state.counters["cpu_ms"] = cpu * 1000 / n;
    state.counters["ffmpeg_ms"] = ff_wall * 1000 / n;
    state.counters["ffmpeg_cpu_ms"] = ff_cpu * 1000 / n;
    if (ff_wall > 0) state.counters["wall_ratio"] = wall / ff_wall;
    if (ff_cpu > 0) state.counters["cpu_ratio"] = cpu / ff_cpu;
}
BENCHMARK(BM_CaptureAgainstFfmpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
