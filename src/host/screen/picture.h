// The last picture a consumer took (pixels, palette, mode), to tell cheaply
// whether the screen shows something new.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/frontend.h"

namespace host {

class PictureTracker {
public:
    // True when `screen` is a graphics picture that differs from the one
    // remembered (or nothing is remembered).
    bool changed(const pc::Screen& screen) const;
    // Keeps a copy of `screen` (a graphics picture) as the one last taken.
    void remember(const pc::Screen& screen);
    void forget() { valid_ = false; }
    bool valid() const { return valid_; }

    // The copy: rows packed without padding.
    int mode() const { return mode_; }
    int width() const { return width_; }
    int height() const { return height_; }
    const uint8_t* pixels() const { return pixels_.data(); }
    const uint8_t* dac() const { return dac_.data(); }
    // The copy as a graphics screen.
    pc::Screen screen() const {
        pc::Screen s;
        s.graphics = true;
        s.mode = mode_;
        s.width = s.pitch = width_;
        s.height = height_;
        s.pixels = pixels_.data();
        s.dac = dac_.data();
        return s;
    }

private:
    bool valid_ = false;
    int mode_ = 0, width_ = 0, height_ = 0;
    std::vector<uint8_t> pixels_;
    std::vector<uint8_t> dac_ = std::vector<uint8_t>(768);
};

}  // namespace host
