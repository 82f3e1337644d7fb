// The eleven animations of the demo intro, each a few seconds long.
#pragma once

#include "flienc/fli_encoder.h"

#include <vector>

namespace intro {

constexpr uint16_t kSpeed = 5;  // 1/70 s per tick: 14 frames a second

struct Scene {
    const char* file;  // name in the player's built-in sequence, lower case
    std::vector<flienc::Frame> (*make)();
};

// In the order the player's sequence shows them.
const std::vector<Scene>& scenes();

}  // namespace intro
