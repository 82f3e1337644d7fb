// Frame sequences for the encoder tests: every kind of change a frame can bring.
#pragma once

#include "flienc/fli_encoder.h"

#include <cstdint>
#include <vector>

namespace testframes {

// Small deterministic generator, so every run sees the same pictures.
struct Rng {
    uint32_t state;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    int below(int n) { return int(next() % uint32_t(n)); }
};

flienc::Frame gradient(int phase);
void fill_rect(flienc::Frame& frame, int x, int y, int w, int h, uint8_t colour);
void noise(flienc::Frame& frame, Rng& rng, int x, int y, int w, int h);
void random_palette(flienc::Frame& frame, Rng& rng);

// Gradient, palette-only change, random blocks, a repeated frame, a black
// frame, noise, scattered single pixels, flat areas, a new palette.
std::vector<flienc::Frame> varied_sequence();

// Chunk types the encoder picks for each frame of varied_sequence, then for
// its ring frame.
std::vector<std::vector<uint16_t>> varied_sequence_chunks();

}  // namespace testframes
