// A small PCX writer: 8 bits per pixel in one plane, run-length coded, with
// the 256-colour palette behind the 0x0C marker at the end of the file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace mkmedium {

// 256 entries of red, green, blue in the 6-bit range 0..63 of the VGA DAC.
using Palette = std::array<uint8_t, 768>;

// An indexed picture, one byte per pixel, rows from the top.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    Palette palette{};

    Picture(int w, int h) : width(w), height(h), pixels(size_t(w) * size_t(h), 0) {}
    uint8_t& at(int x, int y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    uint8_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// The complete file image of `pic`. The palette is stored with 8-bit
// components, each 6-bit value v widened to v * 4 + v / 16, so that a reader
// dividing by 4 gets v back.
std::vector<uint8_t> encode_pcx(const Picture& pic);

// Writes encode_pcx(pic) to `path`; false when the file cannot be written.
bool write_pcx(const std::filesystem::path& path, const Picture& pic);

}  // namespace mkmedium
