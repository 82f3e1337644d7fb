// A long animation for the benchmarks of the tools that go through a file
// frame by frame: sprites moving over a backdrop, a patch of noise, a few
// palette entries turning, a cut to a new backdrop every 500 frames. Every
// frame is a new picture.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "flienc/fli_encoder.h"

namespace benchfli {

inline void scene(size_t n, flienc::Frame& f) {
    uint32_t seed = uint32_t(n) * 2654435761u + 1;
    const int cut = int(n / 500);
    if (n % 500 == 0)
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x)
                f.pixels[size_t(y * 320 + x)] = uint8_t((x / (4 + cut % 5) + y / 3 + cut * 40) & 0x7F);
    // Sprites are drawn over what the last frame left: trails, as in a
    // drawing program's animation, and a changing picture everywhere they went.
    for (int s = 0; s < 6; ++s) {
        int cx = int(160 + 120 * std::sin(double(n) * 0.05 + s)),
            cy = int(100 + 80 * std::cos(double(n) * 0.07 + 2 * s));
        for (int y = std::max(0, cy - 14); y < std::min(200, cy + 14); ++y)
            for (int x = std::max(0, cx - 14); x < std::min(320, cx + 14); ++x)
                f.pixels[size_t(y * 320 + x)] = uint8_t(128 + s * 16 + (x + y + int(n)) % 16);
    }
    for (int y = 170; y < 190; ++y)
        for (int x = 10; x < 50; ++x) {
            seed = seed * 1664525u + 1013904223u;
            f.pixels[size_t(y * 320 + x)] = uint8_t(seed >> 24);
        }
    for (int i = 0; i < 256; ++i) {
        int k = i < 16 ? (i + int(n)) & 15 : i;
        f.palette[size_t(3 * i)] = uint8_t(k / 4);
        f.palette[size_t(3 * i + 1)] = uint8_t((k * 7) % 64);
        f.palette[size_t(3 * i + 2)] = uint8_t(63 - k / 4);
    }
}

// Writes `frames` frames of the scene at `speed` ticks a frame to `path`.
inline void write_long_fli(const std::filesystem::path& path, size_t frames, uint16_t speed) {
    std::vector<uint8_t> file = flienc::encode_fli(frames, scene, speed);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

}  // namespace benchfli
