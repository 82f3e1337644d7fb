// The encoder's speed: a whole 385-frame animation, and the chunk coders on
// their own for a picture that changes everywhere.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "flienc/fli_encoder.h"

namespace {

constexpr int kFrames = 385;

// Sprites moving over a still backdrop, a few palette entries turning, a
// cut to a new backdrop every 96 frames and a patch of noise: the kinds of
// change an intro is made of.
const std::vector<flienc::Frame>& animation() {
    static const std::vector<flienc::Frame> frames = [] {
        std::vector<flienc::Frame> out(kFrames);
        uint32_t seed = 1;
        for (int n = 0; n < kFrames; ++n) {
            flienc::Frame& f = out[size_t(n)];
            int scene = n / 96;
            for (int y = 0; y < 200; ++y)
                for (int x = 0; x < 320; ++x)
                    f.pixels[size_t(y * 320 + x)] = uint8_t((x / (4 + scene) + y / 3 + scene * 40) & 0x7F);
            for (int s = 0; s < 6; ++s) {
                int cx = int(160 + 120 * std::sin(n * 0.05 + s)), cy = int(100 + 80 * std::cos(n * 0.07 + 2 * s));
                for (int y = std::max(0, cy - 14); y < std::min(200, cy + 14); ++y)
                    for (int x = std::max(0, cx - 14); x < std::min(320, cx + 14); ++x)
                        f.pixels[size_t(y * 320 + x)] = uint8_t(128 + s * 16 + (x + y) % 16);
            }
            for (int y = 170; y < 190; ++y)
                for (int x = 10; x < 50; ++x) {
                    seed = seed * 1664525u + 1013904223u;
                    f.pixels[size_t(y * 320 + x)] = uint8_t(seed >> 24);
                }
            for (int i = 0; i < 256; ++i) {
                int k = i < 16 ? (i + n) & 15 : i;
                f.palette[size_t(3 * i)] = uint8_t(k / 4);
                f.palette[size_t(3 * i + 1)] = uint8_t((k * 7) % 64);
                f.palette[size_t(3 * i + 2)] = uint8_t(63 - k / 4);
            }
        }
        return out;
    }();
    return frames;
}

void BM_EncodeFli385(benchmark::State& state) {
    const auto& frames = animation();
    size_t bytes = 0;
    for (auto _ : state) {
        auto file = flienc::encode_fli(frames, 5);
        bytes = file.size();
        benchmark::DoNotOptimize(file.data());
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["file_bytes"] = double(bytes);
}
BENCHMARK(BM_EncodeFli385)->Unit(benchmark::kMillisecond);

// A picture unlike the one before it in every pixel, with short runs.
std::vector<uint8_t> busy_picture(int phase) {
    std::vector<uint8_t> p(64000);
    for (int i = 0; i < 64000; ++i) p[size_t(i)] = uint8_t(((i % 320) / 3 + (i / 320) * 5 + phase) ^ (i / 960));
    return p;
}

void BM_LineDeltaChunk(benchmark::State& state) {
    auto before = busy_picture(0), after = busy_picture(1);
    for (auto _ : state) benchmark::DoNotOptimize(flienc::line_delta_chunk(before.data(), after.data()));
}
BENCHMARK(BM_LineDeltaChunk)->Unit(benchmark::kMicrosecond);

void BM_ByteRunChunk(benchmark::State& state) {
    auto picture = busy_picture(0);
    for (auto _ : state) benchmark::DoNotOptimize(flienc::byte_run_chunk(picture.data()));
}
BENCHMARK(BM_ByteRunChunk)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
