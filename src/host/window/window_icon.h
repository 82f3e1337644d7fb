// The window's icon: the program icon of the desktop's icon theme, drawn
// by mkicon from the same art and built into the window module.
#pragma once

#include <cstdint>

namespace host {

constexpr int kWindowIconSize = 64;
// kWindowIconSize x kWindowIconSize pixels, row by row, 8-bit red, green,
// blue and alpha each.
extern const uint8_t kWindowIconRgba[kWindowIconSize * kWindowIconSize * 4];

}  // namespace host
