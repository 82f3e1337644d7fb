// Decodes a PCX or .TSM picture the way the installer does: the installer's
// own reader draws it on a virtual VESA screen, and the screen area it
// covers comes back with the palette it handed out.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tsm2png {

struct Decoded {
    int32_t result = 0;  // what the reader returned: width x height
    int width = 0;       // the picture's size as its header gives it
    int height = 0;
    int shown_width = 0;  // the decoded area, at most 640 x 480
    int shown_height = 0;
    std::vector<uint8_t> pixels;     // shown_width x shown_height indices
    std::array<uint8_t, 768> dac{};  // the palette, 6-bit values
};

// False with a one-line reason when the file cannot be read as a picture.
bool decode(const std::filesystem::path& in, Decoded& out, std::string* error);

}  // namespace tsm2png
