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

enum class Verdict { Same, Different, NotFound, NotFli, Stopped };

struct Comparison {
    Verdict verdict = Verdict::Different;  // Stopped: a side hit a limit, the pictures were not compared to the end
    bool same = false;
    size_t player_count = 0;
    size_t ffmpeg_count = 0;
    std::string detail;  // where they part, or what stopped them, in one line
};
// Palettes are compared at the DAC's precision of 6 bits: a 256-level
// palette value v that the player loads as v / 4 agrees with ffmpeg's v.
Comparison compare(const std::filesystem::path& fli, const Limits& limits = {});
// "same", "DIFFERENT", "not found", "not an FLI file", "STOPPED".
const char* verdict_text(Verdict v);

}  // namespace flicheck
