#include "test_frames.h"

namespace testframes {

using flienc::kHeight;
using flienc::kWidth;

flienc::Frame gradient(int phase) {
    flienc::Frame f;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) f.pixels[y * kWidth + x] = uint8_t((x / 4 + y + phase) & 0xFF);
    for (int i = 0; i < 256; ++i) {
        f.palette[3 * i] = uint8_t(i >> 2);
        f.palette[3 * i + 1] = uint8_t(63 - (i >> 2));
        f.palette[3 * i + 2] = uint8_t((i * 5) & 63);
    }
    return f;
}

void fill_rect(flienc::Frame& frame, int x, int y, int w, int h, uint8_t colour) {
    for (int r = y; r < y + h; ++r)
        for (int c = x; c < x + w; ++c) frame.pixels[r * kWidth + c] = colour;
}

void noise(flienc::Frame& frame, Rng& rng, int x, int y, int w, int h) {
    for (int r = y; r < y + h; ++r)
        for (int c = x; c < x + w; ++c) frame.pixels[r * kWidth + c] = uint8_t(rng.next() >> 24);
}

void random_palette(flienc::Frame& frame, Rng& rng) {
    for (auto& v : frame.palette) v = uint8_t(rng.below(64));
}

std::vector<flienc::Frame> varied_sequence() {
    Rng rng{12345};
    std::vector<flienc::Frame> frames;

    frames.push_back(gradient(0));  // 0: byte run with the full palette

    flienc::Frame f = frames.back();  // 1: palette entries 10..20 and 200 only
    for (int i = 10; i <= 20; ++i) f.palette[3 * i] = 63;
    f.palette[3 * 200 + 2] = 0;
    frames.push_back(f);

    for (int i = 0; i < 12; ++i)  // 2: random blocks
        fill_rect(f, rng.below(280), rng.below(160), 1 + rng.below(40), 1 + rng.below(40), uint8_t(rng.below(256)));
    frames.push_back(f);

    frames.push_back(f);  // 3: the same again

    flienc::Frame black;  // 4: all black, palette of frame 3
    black.palette = f.palette;
    black.palette[0] = 5;
    frames.push_back(black);

    flienc::Frame n = black;  // 5: noise over the whole frame
    noise(n, rng, 0, 0, kWidth, kHeight);
    frames.push_back(n);

    for (int r = 0; r < kHeight; r += 3) {  // 6: scattered pixels, long skips within rows
        n.pixels[r * kWidth] ^= 1;
        n.pixels[r * kWidth + 300] ^= 1;
        n.pixels[r * kWidth + 319] ^= 0x80;
    }
    frames.push_back(n);

    flienc::Frame flat;  // 7: a new scene of flat areas
    flat.palette = n.palette;
    fill_rect(flat, 0, 0, kWidth, 120, 17);
    fill_rect(flat, 0, 120, kWidth, 80, 42);
    fill_rect(flat, 100, 40, 60, 100, 200);
    frames.push_back(flat);

    flienc::Frame recoloured = flat;  // 8: a new palette everywhere, a stripe drawn
    random_palette(recoloured, rng);
    fill_rect(recoloured, 0, 199, kWidth, 1, 3);
    frames.push_back(recoloured);
    return frames;
}

std::vector<std::vector<uint16_t>> varied_sequence_chunks() {
    return {
        {11, 15},  // first frame: palette and byte run
        {11},      // palette only
        {12},      // line delta
        {},        // unchanged
        {11, 13},  // black
        {16},      // noise compresses to nothing: raw copy
        {12},      // a few pixels
        {15},      // a new scene of flat areas
        {11, 12},  // new palette, one row
        {11, 15},  // ring frame: back to the gradient
    };
}

}  // namespace testframes
