// Installing from a CD image: the demo medium plus 50 MB installed by
// quarvel-install from the image, from the same files in a folder, and the
// image unpacked by osirrox (xorriso's extractor, what a user would do by
// hand before installing from the folder), all three in every iteration of
// the same run. The goal: the image costs at most 1.1 times the folder.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_run.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

const fs::path& scratch() { return benchrun::scratch("disc"); }

constexpr int kBigFiles = 5;
constexpr size_t kBigBytes = size_t(10) << 20;

// Runs a program with its output on /dev/null; its wall time, or a negative
// time when it failed.
double run(const std::vector<std::string>& args) {
    const benchrun::Result r = benchrun::run(args);
    return r.status == 0 ? r.wall_s : -1;
}

// The medium as a folder and as its image, written out before anything is timed.
struct Medium {
    fs::path folder, image;
};

const Medium& medium() {
    static const Medium m = [] {
        Medium out{scratch() / "medium", scratch() / "medium.iso"};
        fs::create_directories(scratch());
        fs::copy(QUARVEL_MEDIUM, out.folder, fs::copy_options::recursive);
        std::string block(kBigBytes, '\0');
        for (size_t i = 0; i < block.size(); ++i) block[i] = char((i * 2654435761u) >> 13);
        for (int n = 1; n <= kBigFiles; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "GRF/BIG%02d.DAX", n);
            block[0] = char(n);
            std::ofstream(out.folder / name, std::ios::binary) << block;
        }
        if (run({QUARVEL_XORRISO, "-as", "mkisofs", "-quiet", "-J", "-R", "-o", out.image.string(),
                 out.folder.string()}) < 0)
            out.image.clear();
        ::sync();
        return out;
    }();
    return m;
}

bool installed(const fs::path& c) {
    char last[32];
    std::snprintf(last, sizeof last, "BIG%02d.DAX", kBigFiles);
    fs::path big = c / "QUARVEL" / "GRF" / last;
    std::error_code ec;
    return fs::exists(c / "QUARVEL.INI", ec) && fs::file_size(big, ec) == kBigBytes;
}

// Each iteration installs from the folder, then from the image, then has
// osirrox unpack the image; each starts with the last one's files removed.
// The iteration's time is the image's; `folder_ms` and `osirrox_ms` beside it,
// `ratio` the image's time over the folder's.
void BM_InstallFromImage(benchmark::State& state) {
    const Medium& m = medium();
    if (m.image.empty() || std::string(QUARVEL_OSIRROX).empty()) {
        state.SkipWithError("xorriso or osirrox missing");
        return;
    }
    fs::path keys = scratch() / "keys.txt";
    std::ofstream(keys) << "wait 1500\nkey Enter\nwait 1500\nkey Enter\nwait 1500\nkey Enter\nwait 3000\nkey Enter\n";
    fs::path c = scratch() / "c", out = scratch() / "extracted";
    double image_s = 0, folder_s = 0, osirrox_s = 0;
    auto install = [&](const fs::path& from) {
        fs::remove_all(c);
        fs::remove_all(out);
        fs::create_directories(c);
        double s = run({QUARVEL_INSTALL, "--headless", "--medium", from.string(), "--drive", "C=" + c.string(),
                        "--input", keys.string()});
        return s >= 0 && installed(c) ? s : -1;
    };
    for (auto _ : state) {
        double folder = install(m.folder);
        double image = install(m.image);
        fs::remove_all(c);
        double osirrox = run({QUARVEL_OSIRROX, "-indev", m.image.string(), "-extract", "/", out.string()});
        if (folder < 0 || image < 0 || osirrox < 0) {
            state.SkipWithError("an installation or the extraction failed");
            break;
        }
        state.SetIterationTime(image);
        image_s += image;
        folder_s += folder;
        osirrox_s += osirrox;
    }
    double n = double(state.iterations());
    if (n > 0 && folder_s > 0) {
        state.counters["folder_ms"] = benchmark::Counter(folder_s * 1000 / n);
        state.counters["osirrox_ms"] = benchmark::Counter(osirrox_s * 1000 / n);
        state.counters["ratio"] = benchmark::Counter(image_s / folder_s);
    }
}
BENCHMARK(BM_InstallFromImage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
