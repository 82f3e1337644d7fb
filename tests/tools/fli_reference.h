// A strict FLI reader for the tests, written apart from the encoder: it draws
// every frame as the player does and throws std::runtime_error for anything
// the player or other readers could trip over (writes past a row, sizes that
// do not add up, odd sizes, missing pad bytes, runs that do not fill a row).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace fliref {

struct Picture {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(64000);
    std::array<uint8_t, 768> palette{};  // 6-bit values
    std::vector<uint16_t> chunk_types;   // of the frame record that led here
    uint32_t record_size = 0;
};

struct Animation {
    uint16_t frames = 0;
    uint16_t speed = 0;
    uint16_t flags = 0;
    // frames + 1 pictures: every frame, then what the ring frame draws over the last.
    std::vector<Picture> pictures;
};

Animation decode(std::span<const uint8_t> file);
inline Animation decode(std::string_view file) {
    return decode(std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size()));
}

}  // namespace fliref
