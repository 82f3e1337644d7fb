// Drawing on one 320 x 200 FLI frame: clipped pixels, shapes, colour ramps
// and a 5 x 7 block font for capitals, digits and a little punctuation.
#pragma once

#include "flienc/fli_encoder.h"

#include <cstdint>
#include <string_view>

namespace intro {

constexpr int W = flienc::kWidth;
constexpr int H = flienc::kHeight;

// A colour with components 0..1, turned into 6-bit DAC values when stored.
struct Rgb {
    double r = 0, g = 0, b = 0;
};
Rgb mix(Rgb a, Rgb b, double t);
Rgb scale(Rgb c, double k);

// Small deterministic generator: every run draws the same pictures.
struct Rng {
    uint32_t state;
    uint32_t next();
    double unit();              // [0, 1)
    int range(int lo, int hi);  // [lo, hi]
};

struct Canvas : flienc::Frame {
    uint8_t at(int x, int y) const { return pixels[size_t(y) * W + size_t(x)]; }
    void put(int x, int y, uint8_t c) {
        if (x >= 0 && x < W && y >= 0 && y < H) pixels[size_t(y) * W + size_t(x)] = c;
    }
    void clear(uint8_t c);
    void rect(int x, int y, int w, int h, uint8_t c);
    void disc(int cx, int cy, int r, uint8_t c);
    void line(int x0, int y0, int x1, int y1, uint8_t c);

    // Text in the block font, each font dot `size` pixels square.
    void text(int x, int y, std::string_view s, int size, uint8_t c);
    // The same, but row r of the text gets entry first + r (for fading text
    // over a vertical gradient).
    void text_rows(int x, int y, std::string_view s, int size, int first);
    static int text_width(std::string_view s, int size);
    void text_centred(int y, std::string_view s, int size, uint8_t c) {
        text((W - text_width(s, size)) / 2, y, s, size, c);
    }

    void colour(int index, Rgb c);
    // Entries from..to (inclusive) blend from a to b.
    void ramp(int from, int to, Rgb a, Rgb b);
    Rgb colour_of(int index) const;
};

// The same palette with every entry scaled by k (fades).
flienc::Palette faded(const flienc::Palette& p, double k);

}  // namespace intro
