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

// The pictures the player shows in play-once mode, each change once.
std::vector<Picture> player_pictures(const std::filesystem::path& fli, std::string* error);
// The first `frames` pictures ffmpeg decodes (the ring frame left out),
// consecutive repeats dropped. Empty with `error` set when ffmpeg fails.
std::vector<Picture> ffmpeg_pictures(const std::filesystem::path& fli, std::string* error);

enum class Verdict { Same, Different, NotFound, NotFli };

struct Comparison {
    Verdict verdict = Verdict::Different;
    bool same = false;
    size_t player_count = 0;
    size_t ffmpeg_count = 0;
    std::string detail;  // where they part, in one line
};
// Palettes are compared at the DAC's precision of 6 bits: a 256-level
// palette value v that the player loads as v / 4 agrees with ffmpeg's v.
Comparison compare(const std::filesystem::path& fli);
// "same", "DIFFERENT", "not found", "not an FLI file".
const char* verdict_text(Verdict v);

}  // namespace flicheck
