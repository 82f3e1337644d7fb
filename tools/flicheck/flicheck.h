// Plays an FLI file in the player on a headless virtual PC and in ffmpeg's
// flic decoder, and compares the pictures both show, one by one as they
// come: each side holds one picture, so a check takes the same memory
// whatever the file's length.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace flicheck {

// One shown picture: the frame's indices and the 256 colours as 8-bit RGB.
struct Picture {
    std::vector<uint8_t> pixels;
    std::array<uint8_t, 768> rgb{};
    bool operator==(const Picture&) const = default;
};

// What a check may spend on one file. A hostile header (65535 frames of
// the longest speed) must not keep it busy for long.
struct Limits {
    double max_seconds = 120;  // host time for the whole check, both sides together
};

enum class Verdict { Same, Different, NotFound, NotFli, Stopped };

struct Comparison {
    Verdict verdict = Verdict::Different;  // Stopped: the time ran out before the pictures were compared to the end
    bool same = false;
    size_t player_count = 0;  // pictures each side showed, up to where the check ended
    size_t ffmpeg_count = 0;
    std::string detail;  // where they part, or what stopped them, in one line
};

// The player plays the file once (the frame speed read as one tick, as the
// pictures do not depend on it, and the emulated time bounded by the number
// of frames); ffmpeg decodes as many frames as the header names (the ring
// frame left out). Consecutive repeats count once on both sides. Palettes
// are compared at the DAC's precision of 6 bits: a 256-level palette value v
// that the player loads as v / 4 agrees with ffmpeg's v.
Comparison compare(const std::filesystem::path& fli, const Limits& limits = {});
// "same", "DIFFERENT", "not found", "not an FLI file", "STOPPED".
const char* verdict_text(Verdict v);

// Each side's pictures on its own, all of them kept: for small files.
// `stopped` receives what ended a side early, or stays empty; an empty list
// with `error` set when that side could not run.
std::vector<Picture> player_pictures(const std::filesystem::path& fli, std::string* error, const Limits& limits = {},
                                     std::string* stopped = nullptr);
std::vector<Picture> ffmpeg_pictures(const std::filesystem::path& fli, std::string* error, const Limits& limits = {},
                                     std::string* stopped = nullptr);

}  // namespace flicheck
