// Speed of the picture library: quarvel-tsm2png on a 640 x 480 picture beside
// netpbm's pcxtoppm on the same file, opening and closing the installer's
// 540 x 60 progress box, and fitting a 640 x 319 resource sheet.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "installer/fit.h"
#include "pc/machine.h"
#include "pcservices/xms.h"
#include "pictures/box.h"
#include "pictures/pcx_builder.h"
#include "vesa/vesa.h"

namespace fs = std::filesystem;

namespace {

// A 640 x 480 picture of the logo kind: smooth bands with flat areas and some
// noise, coded as PCX writers code it.
const fs::path& picture() {
    // Built on the first call and kept for the process, so both converters read the same file; the
    // process id in the folder name keeps parallel runs apart.
    static fs::path path = [] {
        fs::path dir = fs::temp_directory_path() / ("quarvel-bench-pics-" + std::to_string(getpid()));
        fs::create_directories(dir);
        std::vector<uint8_t> px(640 * 480);
        uint32_t seed = 12345;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) {
                seed = seed * 1103515245 + 12345;
                int dx = x - 320, dy = y - 240;
                // A disc of radius 150 about the centre takes colours 203 to 216, one for each 24
                // rows; outside it the gradient stays within 0 to 127 and wraps, giving 67 in the
                // bottom right corner.
                int v = dx * dx + dy * dy < 150 * 150 ? 200 + (y / 24) : (x / 5 + y / 7) & 0x7F;
                // About one pixel in nine gets its lowest bit flipped, which breaks up the runs
                // that PCX coding shortens.
                if ((seed >> 16) % 9 == 0) v ^= 1;
                px[size_t(y * 640 + x)] = uint8_t(v);
            }
        std::array<uint8_t, 768> pal{};
        for (int i = 0; i < 768; ++i) pal[size_t(i)] = uint8_t(i * 7);
        auto bytes = pictest::pcx8(640, 480, px, pal);
        fs::path p = dir / "BENCH.PCX";
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }();
    return path;
}

// Each iteration includes starting a shell and the program. After a failure the loop has to be
// left by hand, as SkipWithError does not leave it.
void run_command(benchmark::State& state, const std::string& cmd) {
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError(("failed: " + cmd).c_str());
            break;
        }
    }
    state.counters["pictures_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Tsm2png(benchmark::State& state) {
    fs::path out = picture().parent_path() / "out.png";
    run_command(state, std::string(TSM2PNG) + " '" + picture().string() + "' '" + out.string() + "' >/dev/null");
}
// The work happens in a child process, whose processor time is not part of this process's own, so
// iteration count and rate have to rest on the wall clock.
BENCHMARK(BM_Tsm2png)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pcxtoppm(benchmark::State& state) {
    if (std::system("command -v pcxtoppm >/dev/null 2>&1") != 0) {
        state.SkipWithError("pcxtoppm is not on PATH");
        return;
    }
    fs::path out = picture().parent_path() / "out.ppm";
    run_command(state, "pcxtoppm '" + picture().string() + "' >'" + out.string() + "' 2>/dev/null");
}
BENCHMARK(BM_Pcxtoppm)->Unit(benchmark::kMillisecond)->UseRealTime();

// A machine in the installer's screen mode with its box store.
struct Screen {
    std::unique_ptr<pc::Machine> machine;
    explicit Screen(bool xms) {
        pc::MachineConfig cfg;
        cfg.mouse = false;
        cfg.call_cost = 0;
        if (!xms) cfg.xms_kb = 0;
        machine = std::make_unique<pc::Machine>(cfg);
        // The installer's state lives outside the machine and outlasts it. The library may call a
        // benchmark function several times, each with a new Screen, so every one starts from a
        // reset.
        inst::reset_state();
        inst::box_reset_state();
        inst::xms_reset_state();
        inst::fit_reset_state();
        inst::set_640_480();
        if (xms) {
            inst::test_xms();
            // The handle stays 0 when no store is granted; BM_BoxOpenClose tests it before timing.
            inst::ehand = inst::alo_xms(inst::kBoxStoreKb);
        }
    }
};

void BM_BoxOpenClose(benchmark::State& state) {
    Screen s(true);
    if (!inst::ehand) {
        state.SkipWithError("no box store");
        return;
    }
    for (auto _ : state) {
        // The number from o_box goes straight to s_box, so each pass closes the box it opened and
        // none pile up.
        int16_t n = inst::o_box(50, 400, 540, 60);
        inst::s_box(n);
    }
    state.counters["boxes_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BoxOpenClose)->Unit(benchmark::kMicrosecond);

void BM_FitSheet(benchmark::State& state) {
    Screen s(false);
    // At one byte a pixel a 640 x 319 sheet takes 204160 bytes, one 640-byte row less than this
    // buffer.
    uint8_t* ppp = static_cast<uint8_t*>(pc::farmalloc(204800));
    std::array<uint8_t, 768> a{}, b{};
    // Both palettes stay within the 0 to 63 of a VGA DAC but differ: index 20 holds 36 in a and 28
    // in b.
    for (int i = 0; i < 768; ++i) {
        a[size_t(i)] = uint8_t(i * 5 % 64);
        b[size_t(i)] = uint8_t(i * 11 % 64);
    }
    bool flip = false;
    for (auto _ : state) {
        // Back and forth between two palettes, so every pass rewrites the sheet.
        benchmark::DoNotOptimize(inst::r1lut(flip ? a.data() : b.data(), flip ? b.data() : a.data(),
                                             inst::kFitVideoMemory, ppp, 0, 480, 640, 319));
        flip = !flip;
    }
    state.counters["sheets_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FitSheet)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
