// Plays an FLI file in the player on a headless virtual PC and in ffmpeg's
// flic decoder, and compares the pictures both show, one by one.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace flicheck {

// One shown picture: 64000 indices and the 256 colours as 8-bit RGB.
struct Picture {
    std::vector<uint8_t> pixels;
    std::array<uint8_t, 768> rgb{};
    bool operator==(const Picture&) const = default;
};

// What either side may spend on one file. A hostile header (65535 frames of
// the longest speed) must not keep the check busy or fill the memory.
struct Limits {
    size_t max_pictures = 2000;  // pictures kept per side, about 64 KB each
    double max_seconds = 120;    // host time per side
};

// The pictures the player shows in play-once mode, each change once. The
// frame speed is set to one tick (the pictures do not depend on it) and the
// emulated time is bounded by the number of frames. `stopped` receives what
// ended the run early, or stays empty.
std::vector<Picture> player_pictures(const std::filesystem::path& fli, std::string* error,
                                     const Limits& limits = {}, std::string* stopped = nullptr);
// The first `frames` pictures ffmpeg decodes (the ring frame left out),
// consecutive repeats dropped. Empty with `error` set when ffmpeg fails.
std::vector<Picture> ffmpeg_pictures(const std::filesystem::path& fli, std::string* error,
                                     const Limits& limits = {}, std::string* stopped = nullptr);

struct Comparison {
    bool same = false;
    bool stopped = false;  // a side hit a limit: the pictures were not compared to the end
    size_t player_count = 0;
    size_t ffmpeg_count = 0;
    std::string detail;  // where they part, or what stopped them, in one line
};
Comparison compare(const std::filesystem::path& fli, const Limits& limits = {});

}  // namespace flicheck
