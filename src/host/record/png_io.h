// Indexed PNG files: the screen captures of the headless front end, the
// screenshot key, and the frames the FLI tools read.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace host {

struct IndexedImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;         // width * height colour indices, row by row
    std::array<uint8_t, 768> palette{};  // 256 x red, green, blue, 8 bits each
    int palette_size = 0;                // entries the file carried; the rest stay 0
};

// Widens a 6-bit DAC value to 8 bits so that 63 becomes 255.
inline uint8_t dac_to_8bit(uint8_t v6) { return uint8_t((v6 << 2) | (v6 >> 4)); }

// Encodes 8-bit indexed PNG files with all 256 palette entries into memory,
// one after the other: the compressor and its buffers are set up once and
// kept for the next picture. Not to be shared between threads.
class PngEncoder {
public:
    PngEncoder();
    ~PngEncoder();
    PngEncoder(const PngEncoder&) = delete;
    PngEncoder& operator=(const PngEncoder&) = delete;

    // The whole file in `out` (its capacity kept for the next one). `pitch`
    // is the distance in bytes from one row of `pixels` to the next; false
    // with a one-line reason for a bad geometry or when the compressor fails.
    bool encode(int width, int height, const uint8_t* pixels, int pitch, const uint8_t* palette_rgb8,
                std::vector<uint8_t>& out, std::string* error);

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Writes an 8-bit indexed PNG with all 256 palette entries, as PngEncoder makes it. `pitch` is the
// distance in bytes from one row of `pixels` to the next. The file is written
// beside `path` and renamed into place (host/record/output_file.h), so on failure
// `path` is as it was; false with a one-line reason in `error`.
bool write_indexed_png(const std::filesystem::path& path, int width, int height, const uint8_t* pixels, int pitch,
                       const uint8_t* palette_rgb8, std::string* error);

// The same with a 6-bit DAC palette (768 values 0..63), widened by dac_to_8bit.
bool write_indexed_png_dac(const std::filesystem::path& path, int width, int height, const uint8_t* pixels, int pitch,
                           const uint8_t* dac6, std::string* error);

// Reads an indexed PNG of bit depth 1, 2, 4 or 8 into one byte per pixel.
// Other colour types are refused. `out` is changed only on success.
bool read_indexed_png(const std::filesystem::path& path, IndexedImage& out, std::string* error);

// Writes an 8-bit RGB PNG of `rgb` (width * height * 3 bytes, rows packed),
// whole or not at all; false with a one-line reason in `error`.
bool write_rgb_png(const std::filesystem::path& path, int width, int height, const uint8_t* rgb, std::string* error);
// The same with an alpha channel: width * height * 4 bytes, RGBA.
bool write_rgba_png(const std::filesystem::path& path, int width, int height, const uint8_t* rgba, std::string* error);

// Reads any PNG as 8-bit RGB (width * height * 3 bytes).
bool read_rgb_png(const std::filesystem::path& path, int& width, int& height, std::vector<uint8_t>& rgb,
                  std::string* error);

}  // namespace host
