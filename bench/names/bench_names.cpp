// The DOS names of a large folder: every entry's name or alias worked out,
// as a search or an alias's lookup does the first time the folder is used.
// A camera's folder (IMG_20240101_NNNNNN.jpg: one alias stem for all), a
// disc's long names that share their start or differ early (one stem each),
// and 8.3 names that need no alias as the anchor; then the same camera folder on the host, read
// and named as the player does for a file named by its path. The goal:
// 100,000 names in at most a second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/dos/names.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

std::vector<pc::FsEntry> entries(const char* format, int count) {
    std::vector<pc::FsEntry> out;
    char name[96];
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, format, i);
        out.push_back({name, pc::FsKind::File, false});
    }
    return out;
}

void work_out(benchmark::State& state, const char* format) {
    const std::vector<pc::FsEntry> listed = entries(format, int(state.range(0)));
    for (auto _ : state) {
        pc::NameTable table(listed);
        benchmark::DoNotOptimize(table.sorted().data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_CameraFolderAliases(benchmark::State& state) { work_out(state, "IMG_20240101_%06d.jpg"); }
BENCHMARK(BM_CameraFolderAliases)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_DiscLongNamesOneStem(benchmark::State& state) { work_out(state, "Rock Ridge long name %06d.dat"); }
BENCHMARK(BM_DiscLongNamesOneStem)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_DiscLongNamesStemEach(benchmark::State& state) { work_out(state, "%06d Rock Ridge long name.dat"); }
BENCHMARK(BM_DiscLongNamesStemEach)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ShortNamesNoAliases(benchmark::State& state) { work_out(state, "F%07d.DAT"); }
BENCHMARK(BM_ShortNamesNoAliases)->Arg(100000)->Unit(benchmark::kMillisecond);

// The host folder, made once: its listing and names for the last file.
void BM_CameraFolderOnTheHost(benchmark::State& state) {
    const int count = int(state.range(0));
    const fs::path dir = benchrun::scratch("names") / ("camera-" + std::to_string(count));
    char name[64];
    if (!fs::exists(dir)) {
        fs::create_directories(dir);
        for (int i = 0; i < count; ++i) {
            std::snprintf(name, sizeof name, "IMG_20240101_%06d.jpg", i);
            std::ofstream(dir / name).close();
        }
    }
    std::snprintf(name, sizeof name, "IMG_20240101_%06d.jpg", count - 1);
    for (auto _ : state) benchmark::DoNotOptimize(pc::Dos::dos_name_of(dir, name));
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CameraFolderOnTheHost)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
