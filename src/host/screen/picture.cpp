/*
 * Compares a screen with the copy kept from an earlier one, and replaces that copy on request.
 * Asking does not update it, so a caller hands the picture to remember() once it has taken it;
 * text screens leave the copy alone and count as unchanged.
 */
#include "host/screen/picture.h"

#include <cstring>

namespace host {

bool PictureTracker::changed(const pc::Screen& s) const {
    if (!s.graphics || !s.pixels || !s.dac) return false;
    if (!valid_ || s.mode != mode_ || s.width != width_ || s.height != height_) return true;
    if (std::memcmp(s.dac, dac_.data(), 768) != 0) return true;
    const size_t row = size_t(width_);
    // Without padding one memcmp does; otherwise the padding bytes must not count as a change.
    if (s.pitch == s.width) return std::memcmp(s.pixels, pixels_.data(), row * size_t(height_)) != 0;
    for (int y = 0; y < height_; ++y) {
        if (std::memcmp(s.pixels + size_t(y) * size_t(s.pitch), pixels_.data() + size_t(y) * row, row) != 0)
            return true;
    }
    return false;
}

void PictureTracker::remember(const pc::Screen& s) {
    if (!s.graphics || !s.pixels || !s.dac) return;
    mode_ = s.mode;
    width_ = s.width;
    height_ = s.height;
    const size_t row = size_t(width_);
    pixels_.resize(row * size_t(height_));
    for (int y = 0; y < height_; ++y)
        std::memcpy(pixels_.data() + size_t(y) * row, s.pixels + size_t(y) * size_t(s.pitch), row);
    std::memcpy(dac_.data(), s.dac, 768);
    valid_ = true;
}

}  // namespace host
