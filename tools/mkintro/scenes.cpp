/*
 * Draws eleven short animations as lists of finished frames, each frame with its own palette. A
 * typical scene paints a background canvas, copies it for each frame, adds what moves and then
 * sets the colours. Some scenes leave the pixels alone and move by palette changes only, so the
 * split of the 256 entries between sky, text and figures is part of each design. Captions read
 * background colours back from the frame, which means those must be set first. Random details
 * start from fixed seeds, and drawing begins only when a function from the table at the end is
 * called.
 */
#include "mkintro/scenes.h"

#include "mkintro/canvas.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <utility>

namespace intro {
namespace {

using Frames = std::vector<flienc::Frame>;
constexpr double kPi = 3.14159265358979323846;

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// 0 below e0, 1 above e1, a smooth S between.
double smooth(double e0, double e1, double x) {
    // e0 and e1 must differ, or this divides by zero. smooth(0, 10, 2) has t = 0.2 and returns
    // 0.04 * 2.6 = 0.104.
    double t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

// Fade in over the first frames and out over the last ones.
double fade_in_out(int i, int n, int in, int out) { return smooth(0, in, i) * (1 - smooth(n - 1 - out, n - 1, i)); }

Rgb hsv(double h, double s, double v) {
    // Taking off the floor wraps the hue, so 1.2 means the same as 0.2. The result is split into
    // six sectors: hsv(0.5, 1, 1) falls in sector 3 with f = 0 and gives {0, 1, 1}.
    h = (h - std::floor(h)) * 6;
    int k = int(h);
    double f = h - k, p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    // The remainder catches a tiny negative hue that rounds up to a full 6; it lands in sector 0
    // with f = 0, which is the same colour as hue 0.
    switch (k % 6) {
    case 0: return {v, t, p};
    case 1: return {q, v, p};
    case 2: return {p, v, t};
    case 3: return {p, q, v};
    case 4: return {t, p, v};
    default: return {v, p, q};
    }
}

// Smooth value noise in [0, 1], a few octaves: clouds.
double hash01(int x, int y, uint32_t seed) {
    // Unsigned arithmetic makes overflow and negative coordinates wrap in a defined way. The same
    // corner and seed always give the same value, which lets neighbouring cells agree on their
    // shared corners.
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return ((h ^ (h >> 16)) & 0xFFFF) / 65535.0;
}

double value_noise(double x, double y, uint32_t seed) {
    // floor rather than a plain cast, so that negative coordinates also leave a fraction from 0 to
    // 1.
    int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    // Smoothing the fractions flattens the slope at cell borders, where a straight blend would
    // show creases.
    double fx = smooth(0, 1, x - x0), fy = smooth(0, 1, y - y0);
    double a = hash01(x0, y0, seed), b = hash01(x0 + 1, y0, seed);
    double c = hash01(x0, y0 + 1, seed), d = hash01(x0 + 1, y0 + 1, seed);
    return (a + (b - a) * fx) * (1 - fy) + (c + (d - c) * fx) * fy;
}

double clouds(double x, double y, uint32_t seed) {
    double sum = 0, amp = 0.5, scale = 1.0 / 48;
    for (int octave = 0; octave < 5; ++octave, amp *= 0.5, scale *= 2)
        sum += amp * value_noise(x * scale, y * scale * 1.6, seed + uint32_t(octave));
    // The five strengths add up to 0.96875, so dividing by 0.97 stretches the sum to nearly 0..1
    // without passing 1.
    return sum / 0.97;
}

// Row y of a vertical gradient over entries first..first+count-1 covering rows 0..rows-1.
uint8_t gradient_index(int y, int rows, int first, int count) {
    // Row 80 of 200 over 100 entries from 1 on gives 1 + 40 = 41. The min keeps rows beyond the
    // gradient in its last entry, which the sunrise needs: its gradient covers 160 rows of a
    // 200-row picture.
    return uint8_t(first + std::min(count - 1, y * count / rows));
}

// A centred line of text that fades in over a vertical gradient: row r of the
// text has entry first + r, blended from the entry behind that row.
struct Caption {
    std::string_view text;
    // The text occupies 7 * size entries from first on, which the scene must leave free: size 2 at
    // 200 takes 200..213.
    int y, size, first;
    void draw(Canvas& c) const { c.text_rows((W - Canvas::text_width(text, size)) / 2, y, text, size, first); }
    template <class Behind>
    void colour(Canvas& f, Behind behind, Rgb ink, double t) const {
        // Run this after the background entries of the frame are set, because it reads them back.
        // At t = 0 the letters have exactly the colours behind them and disappear, although their
        // pixels are there.
        for (int r = 0; r < 7 * size; ++r) f.colour(first + r, mix(f.colour_of(behind(y + r)), ink, t));
    }
};

// --- akt1: the title card ---------------------------------------------------

Frames title_card() {
    constexpr int N = 48;
    // The picture is painted once and the frames differ in palette alone. Entries: 1..100 sky,
    // 101..108 stars, 110 hill, 111 shadow, 160..199 letters by column, 200..213 subtitle.
    Canvas base;
    for (int y = 0; y < H; ++y) base.rect(0, y, W, 1, gradient_index(y, H, 1, 100));
    Rng rng{0xA1};
    // Eight entries shared out among 90 stars let groups of them twinkle apart. The hill is
    // painted afterwards and covers the stars behind it.
    for (int k = 0; k < 90; ++k) base.put(rng.range(0, W - 1), rng.range(0, 150), uint8_t(101 + k % 8));
    for (int x = 0; x < W; ++x) {
        int top = int(168 + 12 * std::sin(x / 37.0) + 7 * std::sin(x / 11.0 + 2));
        base.rect(x, top, 1, H - top, 110);
    }

    const char* title = "QUARVEL";
    const int size = 7, tw = Canvas::text_width(title, size), x0 = (W - tw) / 2, y0 = 46;
    base.text(x0 + 4, y0 + 4, title, size, 111);  // shadow
    // The letters go to a canvas of their own first, so that each inked pixel can take its entry
    // from its column. tw is 287: the last column has x - x0 = 286, and 11440 / 288 = 39 gives
    // entry 199.
    Canvas mask;
    mask.text(x0, y0, title, size, 1);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (mask.at(x, y)) base.put(x, y, uint8_t(160 + (x - x0) * 40 / (tw + 1)));
    const Caption subtitle{"IN FUENF AKTEN", 124, 2, 200};
    subtitle.draw(base);

    Frames frames;
    for (int i = 0; i < N; ++i) {
        Canvas f = base;
        // 0 at frame 0, full from frame 10 to 39 and 0 again at frame 47.
        double all = fade_in_out(i, N, 10, 8);
        f.ramp(1, 100, scale({0.0, 0.0, 0.12}, all), scale({0.24, 0.08, 0.30}, all));
        for (int k = 0; k < 8; ++k) {
            double tw8 = 0.55 + 0.45 * std::sin(i * 0.9 + k * 2.1);
            f.colour(101 + k, scale({tw8, tw8, tw8 * 0.9 + 0.1}, all));
        }
        f.colour(110, scale({0.03, 0.02, 0.07}, all));
        f.colour(111, scale({0.08, 0.0, 0.10}, all));
        double letters = smooth(0, 8, i) * (1 - smooth(N - 9, N - 1, i));
        // Centre of the glint in letter columns: -8 at frame 14, still left of the word, 15.8 at
        // frame 28 and 39.6 at frame 42, just past the last column.
        double sweep = -8 + (i - 14) * 1.7;
        for (int c = 0; c < 40; ++c) {
            Rgb gold = mix({0.70, 0.40, 0.06}, {1.0, 0.80, 0.30}, c / 39.0);
            double glow = std::exp(-(c - sweep) * (c - sweep) / 9.0);
            f.colour(160 + c, scale(mix(gold, {1, 1, 0.95}, glow * 0.85), letters));
        }
        subtitle.colour(
            f, [](int y) { return gradient_index(y, H, 1, 100); }, {0.70, 0.80, 1.0},
            smooth(22, 32, i) * (1 - smooth(N - 9, N - 1, i)));
        frames.push_back(f);
    }
    return frames;
}

// --- vorn: plasma under a turning palette -----------------------------------

Frames plasma() {
    constexpr int N = 48;
    Canvas base;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Five sines sum to -5..5, which is stretched over the 256 entries: 0 lands on 128.
            // The clamp catches the very top, where the result would be 256.
            double v = std::sin(x / 23.0) + std::sin(y / 17.0) + std::sin((x + y) / 29.0) +
                       std::sin(std::hypot(x - 160, y - 100) / 13.0) + std::sin(std::hypot(x - 40, y - 170) / 19.0);
            base.put(x, y, uint8_t(std::clamp(int((v + 5) / 10 * 256), 0, 255)));
        }
    Frames frames;
    for (int i = 0; i < N; ++i) {
        Canvas f = base;
        for (int k = 0; k < 256; ++k) {
            // Frame N would repeat frame 0 and is not made. The green wave below turns twice,
            // still a whole number, so its loop closes as well.
            double p = k / 256.0 + double(i) / N;  // one full turn over the loop
            f.colour(k, {0.5 + 0.45 * std::sin(2 * kPi * p), 0.45 + 0.4 * std::sin(2 * kPi * 2 * p + 1.0),
                         0.55 + 0.45 * std::sin(2 * kPi * p + 2.6)});
        }
        frames.push_back(f);
    }
    return frames;
}

// --- akt2: flight through the stars -----------------------------------------

Frames starfield() {
    constexpr int N = 48;
    struct Star {
        double x, y, z;
    };
    Rng rng{0x5EED2};
    auto spawn = [&rng](double z) { return Star{rng.unit() * 2 - 1, rng.unit() * 2 - 1, z}; };
    std::vector<Star> stars;
    // Depths spread from 0.08 to 1 fill the space from the first frame on; stars that start again
    // later do so at the far end.
    for (int k = 0; k < 260; ++k) stars.push_back(spawn(0.08 + 0.92 * rng.unit()));
    auto project = [](const Star& s, double z, int& sx, int& sy) {
        // Dividing by the depth pushes a star outwards as it nears: x = 1 lands on column 250 at z
        // = 1 and on 340, outside the picture, at z = 0.5.
        sx = int(160 + s.x / z * 90);
        sy = int(100 + s.y / z * 90);
        return sx >= 0 && sx < W && sy >= 0 && sy < H;
    };

    Frames frames;
    for (int i = 0; i < N; ++i) {
        Canvas f;
        f.ramp(1, 32, {0.08, 0.08, 0.12}, {1.0, 1.0, 1.0});
        double caption = fade_in_out(i - 6, N - 6, 12, 10);
        f.colour(40, scale({0.95, 0.80, 0.45}, caption));
        for (Star& s : stars) {
            s.z -= 0.018;
            int sx, sy, tx, ty;
            // A star that has come too near or left the picture starts again at z = 1 and is first
            // drawn in the next frame.
            if (s.z < 0.08 || !project(s, s.z, sx, sy)) {
                s = spawn(1.0);
                continue;
            }
            // Nearer is brighter. z lies between 0.08 and 0.982 here, so the level is 1..29 and
            // stays inside the ramp 1..32.
            int level = 1 + int((1 - s.z) * 31);
            // The trail begins where the star was about three frames ago, 0.06 / 0.018. The result
            // is ignored because line clips a start outside the picture.
            project(s, s.z + 0.06, tx, ty);
            f.line(tx, ty, sx, sy, uint8_t(std::max(1, level / 2)));
            f.put(sx, sy, uint8_t(level));
            if (s.z < 0.35) f.rect(sx, sy, 2, 2, uint8_t(level));
        }
        // Drawn last in every frame, so while its colour is still black the letters hide the stars
        // behind them.
        f.text_centred(86, "AKT II", 4, 40);
        frames.push_back(f);
    }
    return frames;
}

// --- kelm: a camp fire at night ---------------------------------------------

Frames campfire() {
    constexpr int N = 48;
    constexpr int FW = 96, FH = 84, FX = 112, FBASE = 166;
    // Entries: 1..63 flames, 64..95 sky, 96..99 stars, 100..115 and 116..131 lit ground, 132 and
    // 133 logs, 136..143 sparks.
    Canvas bg;
    for (int y = 0; y < 150; ++y) bg.rect(0, y, W, 1, gradient_index(y, 150, 64, 32));
    Rng rng{0xF1E};
    for (int k = 0; k < 50; ++k) bg.put(rng.range(0, W - 1), rng.range(0, 100), uint8_t(96 + k % 4));
    auto light = [](int x, int y) {
        // The light level falls from 15 by one for each 11 pixels from the fire and reaches 0 at
        // 165. Vertical distance counts 1.6 times, which makes the pool of light wide and flat.
        double d = std::hypot(x - 160.0, (y - 160.0) * 1.6);
        return uint8_t(15 - std::min(15, int(d / 11)));
    };
    for (int x = 0; x < W; ++x) {
        int top = int(118 + 9 * std::sin(x / 31.0 + 0.5) + 5 * std::sin(x / 13.0));
        for (int y = top; y < H; ++y) bg.put(x, y, uint8_t((y < 150 ? 100 : 116) + light(x, y)));
    }
    for (int t = -2; t <= 2; ++t) {  // two crossed logs
        bg.line(128, 171 + t, 192, 161 + t, t == -2 ? 133 : 132);
        bg.line(128, 161 + t, 192, 171 + t, t == -2 ? 133 : 132);
    }

    // Two rows more than are shown: the embers that feed the fire from below. The lowest visible
    // row, 83, reads rows 84 and 85.
    std::vector<int> heat((FH + 2) * FW, 0);
    auto step = [&] {
        for (int y = FH; y < FH + 2; ++y)
            for (int x = 0; x < FW; ++x) {
                double w = 1 - std::abs(x - FW / 2.0) / (FW / 2.0);
                // An ember is fully hot with a chance of 0.9 in the middle and 0.15 at the sides,
                // which gives the fire its pointed shape.
                heat[y * FW + x] = rng.unit() < 0.15 + 0.75 * w * w ? 255 : 0;
            }
        // Works from the top down in place. A cell reads the rows below it, which this pass has
        // not changed yet, so heat climbs one row per step. Going upwards instead would carry it
        // through the whole grid at once.
        for (int y = 0; y < FH; ++y)
            for (int x = 0; x < FW; ++x) {
                int l = heat[(y + 1) * FW + std::max(x - 1, 0)], r = heat[(y + 1) * FW + std::min(x + 1, FW - 1)];
                // The mean of four cells less a random loss of 1 to 5: four cells at 255 give
                // 250..254. Cold cells would drop below zero and are held at 0.
                int v = (l + heat[(y + 1) * FW + x] + r + heat[(y + 2) * FW + x]) / 4 - rng.range(1, 5);
                heat[y * FW + x] = std::max(v, 0);
            }
    };
    struct Spark {
        double x, y, vx, vy;
        int life;
    };
    // A life of 0 makes the first frame replace these placeholder values before anything is drawn.
    std::vector<Spark> sparks(14, Spark{160, 200, 0, 0, 0});
    // Lets the flames climb before the first frame, since the grid starts cold.
    for (int k = 0; k < 60; ++k) step();

    Frames frames;
    for (int i = 0; i < N; ++i) {
        step();
        Canvas f = bg;
        // Cells at 12 or below are skipped and leave the night behind them visible. The hottest,
        // 255, gives 1 + 62 = 63, the last flame entry.
        for (int y = 0; y < FH; ++y)
            for (int x = 0; x < FW; ++x)
                if (int v = heat[y * FW + x]; v > 12) f.put(FX + x, FBASE - FH + y, uint8_t(1 + std::min(62, v / 4)));
        for (Spark& s : sparks) {
            if (s.life <= 0)
                s = {150 + rng.unit() * 20, 130, rng.unit() - 0.5, -1.5 - rng.unit() * 2, rng.range(8, 20)};
            s.x += s.vx + 0.4 * std::sin(s.y / 9);
            s.y += s.vy;
            --s.life;
            f.put(int(s.x), int(s.y), uint8_t(136 + std::min(7, s.life / 3)));
        }

        // The four flame ramps share entries 16, 36 and 52 and set the same colour there from both
        // sides, so no step shows.
        f.ramp(1, 16, {0, 0, 0}, {0.55, 0.02, 0.0});
        f.ramp(16, 36, {0.55, 0.02, 0.0}, {1.0, 0.45, 0.0});
        f.ramp(36, 52, {1.0, 0.45, 0.0}, {1.0, 0.90, 0.25});
        f.ramp(52, 63, {1.0, 0.90, 0.25}, {1.0, 1.0, 0.85});
        f.ramp(64, 95, {0.0, 0.0, 0.05}, {0.06, 0.04, 0.14});
        for (int k = 0; k < 4; ++k) f.colour(96 + k, scale({0.8, 0.8, 0.9}, 0.5 + 0.4 * std::sin(i * 1.1 + k * 1.9)));
        // Two sines of unrelated speeds flicker between 0.64 and 1.0. The ground and the log edges
        // use the same value and brighten together.
        double glow = 0.82 + 0.11 * std::sin(i * 1.3) + 0.07 * std::sin(i * 3.1 + 1);
        for (int l = 0; l < 16; ++l) {
            double k = l / 15.0 * (l / 15.0) * glow;
            f.colour(100 + l, mix({0.02, 0.03, 0.06}, {0.55, 0.24, 0.07}, k));
            f.colour(116 + l, mix({0.03, 0.03, 0.04}, {0.75, 0.36, 0.10}, k));
        }
        f.colour(132, {0.16, 0.08, 0.03});
        f.colour(133, scale({1.0, 0.35, 0.05}, glow * 0.8));
        for (int k = 0; k < 8; ++k) f.colour(136 + k, mix({0.4, 0.05, 0}, {1, 0.9, 0.4}, k / 7.0));
        frames.push_back(f);
    }
    return frames;
}

// --- akt3: sunrise over the hills -------------------------------------------

Frames sunrise() {
    constexpr int N = 56;
    constexpr int SUN_X = 204, SUN_R = 20;
    Canvas sky;
    for (int y = 0; y < H; ++y) sky.rect(0, y, W, 1, gradient_index(y, 160, 1, 100));
    Canvas hills;  // drawn over the sun; 0 where the sky shows
    for (int x = 0; x < W; ++x) {
        // The far range is painted down to the bottom and the near one over it. Entries 120..129
        // and 140..159 change every four and three rows below the ridge.
        int far = int(128 + 10 * std::sin(x / 41.0 + 1) + 6 * std::sin(x / 17.0));
        int near = int(152 + 14 * std::sin(x / 57.0 + 2.5) + 5 * std::sin(x / 19.0 + 1));
        for (int y = far; y < H; ++y) hills.put(x, y, uint8_t(120 + std::min(9, (y - far) / 4)));
        for (int y = near; y < H; ++y) hills.put(x, y, uint8_t(140 + std::min(19, (y - near) / 3)));
    }

    const Caption caption{"AKT III", 18, 3, 200};

    Frames frames;
    for (int i = 0; i < N; ++i) {
        double t = double(i) / (N - 1);
        Canvas f = sky;
        // Rises from row 178 in the first frame to row 58 in the last.
        int sun_y = int(178 - t * 120);
        // The largest disc, the halo, comes first, and each smaller one covers the middle of the
        // one before.
        f.disc(SUN_X, sun_y, SUN_R + 9, 104);
        f.disc(SUN_X, sun_y, SUN_R, 101);
        f.disc(SUN_X, sun_y, SUN_R - 5, 102);
        f.disc(SUN_X, sun_y, SUN_R - 11, 103);
        // Laying the hills over the frame again hides the low part of the sun without any
        // clipping. The birds come after this and fly in front.
        for (size_t p = 0; p < f.pixels.size(); ++p)
            if (hills.pixels[p]) f.pixels[p] = hills.pixels[p];
        for (int k = 0; k < 3; ++k) {  // birds
            // Each bird starts left of or near the picture's edge and moves five pixels a frame.
            // The wings are up for two frames and down for two.
            int bx = -30 + i * 5 + k * 26, by = 64 + k * 11 + int(3 * std::sin(i * 0.5 + k));
            int wing = (i + k) % 4 < 2 ? -3 : 1;
            f.line(bx - 4, by + wing, bx, by, 105);
            f.line(bx, by, bx + 4, by + wing, 105);
        }
        caption.draw(f);

        Rgb top = mix({0.02, 0.02, 0.10}, {0.20, 0.42, 0.82}, smooth(0.1, 0.9, t));
        // Both halves meet in the same orange at t = 0.5, so the colour does not jump when the
        // branch changes.
        Rgb horizon = t < 0.5 ? mix({0.10, 0.05, 0.16}, {1.0, 0.50, 0.20}, smooth(0, 0.5, t))
                              : mix({1.0, 0.50, 0.20}, {0.85, 0.88, 0.95}, smooth(0.5, 1, t));
        // The power 1.6 keeps the upper colour longer and pushes the glow down to the horizon:
        // halfway down the mix is about 0.34.
        for (int k = 0; k < 100; ++k) f.colour(1 + k, mix(top, horizon, std::pow(k / 99.0, 1.6)));
        f.colour(101, mix({0.85, 0.20, 0.05}, {1.0, 0.85, 0.40}, t));
        f.colour(102, mix({1.0, 0.40, 0.10}, {1.0, 0.95, 0.60}, t));
        f.colour(103, mix({1.0, 0.70, 0.30}, {1.0, 1.0, 0.90}, t));
        // The halo is a single colour, 35 percent sun over the sky at the sun's height. It needs
        // the sky entries and entry 101 set first.
        f.colour(104, mix(f.colour_of(gradient_index(sun_y, 160, 1, 100)), f.colour_of(101), 0.35));
        f.colour(105, {0.06, 0.03, 0.06});
        caption.colour(
            f, [](int y) { return gradient_index(y, 160, 1, 100); }, {1.0, 0.95, 0.80},
            fade_in_out(i - 16, N - 16, 10, 8));
        Rgb far = mix({0.05, 0.04, 0.10}, {0.32, 0.45, 0.58}, smooth(0.2, 1, t));
        Rgb near = mix({0.02, 0.02, 0.04}, {0.16, 0.46, 0.13}, smooth(0.25, 1, t));
        for (int l = 0; l < 10; ++l) f.colour(120 + l, scale(far, 1 - l * 0.03));
        for (int l = 0; l < 20; ++l) f.colour(140 + l, scale(near, 1 - l * 0.025));
        frames.push_back(f);
    }
    return frames;
}

// --- wu: rings on a pond ----------------------------------------------------

Frames ripples() {
    constexpr int N = 48, CYCLES = 4, BANDS = 8, WAVE = 30;
    Canvas base;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // The band, 28 pixels wide, decides how strong the wave is, and the distance modulo 30
            // decides its phase. d = 100 gives band 3 and phase 10, entry 16 + 90 + 10 = 116. The
            // last band ends exactly at entry 255.
            double d = std::hypot(x - 150.0, (y - 96.0) * 1.35);
            int band = std::min(BANDS - 1, int(d / 28));
            base.put(x, y, uint8_t(16 + band * WAVE + int(d) % WAVE));
        }
    auto pad = [&base](int cx, int cy, int r) {
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) {
                double d = std::hypot(dx, dy * 1.35);
                // Leaves out a wedge that opens to the right, where the water shows through.
                bool notch = dx > 0 && std::abs(dy * 1.35) < dx * 0.35;
                if (d <= r && !notch) base.put(cx + dx, cy + dy, d > r - 2 ? 2 : 1);
            }
    };
    pad(252, 150, 22);
    pad(58, 48, 14);
    pad(280, 40, 10);
    base.disc(246, 146, 4, 3);
    base.disc(246, 146, 2, 4);

    Frames frames;
    for (int i = 0; i < N; ++i) {
        Canvas f = base;
        f.colour(1, {0.10, 0.35, 0.12});
        f.colour(2, {0.20, 0.55, 0.20});
        f.colour(3, {0.95, 0.55, 0.70});
        f.colour(4, {1.0, 0.90, 0.50});
        for (int b = 0; b < BANDS; ++b)
            for (int p = 0; p < WAVE; ++p) {
                // The crest sits at p = 2.5 * i modulo 30, so the rings run outwards by 2.5 pixels
                // a frame. CYCLES must stay whole for the loop to close.
                double wave = std::cos(2 * kPi * (double(p) / WAVE - double(CYCLES) * i / N));
                // Waves weaken from 0.9 in the innermost band to about 0.13 in the outermost.
                double amp = 0.9 * std::exp(-b * 0.28);
                f.colour(16 + b * WAVE + p, mix({0.02, 0.10, 0.28}, {0.50, 0.76, 0.96}, 0.45 + 0.45 * wave * amp));
            }
        frames.push_back(f);
    }
    return frames;
}

// --- tq2: a turning tunnel --------------------------------------------------

// Entry 16 * shade + u: shade grows with the distance from the centre, u is
// the position around and along the wall. Turning the palette over u turns
// the tunnel without touching a pixel.
Frames tunnel() {
    constexpr int N = 48, CYCLES = 3;
    Canvas base;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double dx = x - 160, dy = (y - 100) * 1.2, r = std::hypot(dx, dy);
            // The max avoids a division by zero at the exact centre.
            double a = std::atan2(dy, dx) / (2 * kPi) + 0.5, z = 900 / std::max(r, 1.0);
            int shade = std::clamp(int(r / 11), 0, 15);
            // Once around adds 128, eight full rounds of 16, so the pattern closes at the left
            // where the angle jumps. Every second ring in depth is shifted by 8, half a stripe
            // period, which makes a checkered wall.
            int u = (int(std::floor(a * 128 + z * 0.8)) + ((int(z / 2.5) & 1) ? 8 : 0)) & 15;
            base.put(x, y, uint8_t(shade * 16 + u));
        }
    Frames frames;
    for (int i = 0; i < N; ++i) {
        Canvas f = base;
        for (int s = 0; s < 16; ++s) {
            // Shade 0 is black, which hides the centre, where the stripes crowd too closely to be
            // drawn.
            double bright = std::pow(s / 15.0, 0.8);
            Rgb lit = hsv(0.52 + s * 0.02, 0.75, 1.0);
            for (int u = 0; u < 16; ++u) {
                // 16 * 3 / 48 moves the pattern by exactly one entry of u a frame, and three whole
                // turns bring it back to the start.
                double phase = (u + double(16 * CYCLES) * i / N) / 16;
                double stripe = smooth(0.25, 0.75, 0.5 + 0.5 * std::cos(2 * kPi * phase));
                f.colour(s * 16 + u, scale(mix({0.12, 0.02, 0.22}, lit, stripe), bright));
            }
        }
        frames.push_back(f);
    }
    return frames;
}

// --- dorn: bouncing balls ---------------------------------------------------

Frames balls() {
    constexpr int N = 48, HORIZON = 130;
    Canvas bg;
    for (int y = 0; y < HORIZON; ++y) bg.rect(0, y, W, 1, gradient_index(y, HORIZON, 1, 60));
    for (int y = HORIZON; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // The added 6 keeps the distance above zero on the horizon row itself.
            double dist = y - HORIZON + 6.0;
            // floor keeps the tiles left of the centre as wide as the others; a plain cast would
            // merge the two around zero. The parity of u + v then picks one of two sets of eight
            // shades.
            int u = int(std::floor((x - 160) * 2.2 / dist)), v = int(std::floor(300 / dist));
            bg.put(x, y, uint8_t(64 + ((u + v) & 1) * 8 + std::min(7, (y - HORIZON) / 9)));
        }
    struct Ball {
        double x, y, vx, vy;
        int r, floor;
        double hue;
    };
    // Ordered by floor row, from back to front, because the balls are painted in this order and
    // later ones cover earlier ones.
    std::vector<Ball> balls{{60, 40, 2.6, 0, 9, 160, 0.58},
                            {250, 70, -3.1, 0, 12, 172, 0.12},
                            {150, 20, 1.9, 0, 14, 184, 0.0},
                            {100, 90, -2.2, 0, 16, 196, 0.33}};

    Frames frames;
    for (int i = 0; i < N; ++i) {
        Canvas f = bg;
        f.ramp(1, 60, {0.10, 0.05, 0.30}, {0.95, 0.55, 0.55});
        for (int s = 0; s < 8; ++s) {
            double k = 0.55 + s * 0.06;
            f.colour(64 + s, scale({0.85, 0.80, 0.70}, k));
            f.colour(72 + s, scale({0.30, 0.22, 0.35}, k));
        }
        f.colour(80, {0.08, 0.06, 0.10});
        for (Ball& b : balls) {
            b.vy += 0.8;
            b.x += b.vx;
            b.y += b.vy;
            if (b.y > b.floor - b.r) {
                // The ball is set back onto its floor before the speed is turned upwards, so it
                // never sinks in. The bounce itself takes off no speed.
                b.y = b.floor - b.r;
                b.vy = -std::abs(b.vy);
            }
            // The next step undoes the one that crossed the limit, which brings the ball back
            // inside instead of leaving it to turn again at the edge.
            if (b.x < b.r || b.x > W - b.r) b.vx = -b.vx;
        }
        for (size_t n = 0; n < balls.size(); ++n) {  // shadows, then the balls from back to front
            const Ball& b = balls[n];
            // 0 on the floor and 1 from 120 pixels up. The shadow narrows with it: a ball of
            // radius 16 has a half-width of 17 on the floor and 9 at full height.
            double lift = clamp01((b.floor - b.r - b.y) / 120);
            int rx = int(b.r * (1.1 - 0.5 * lift)), ry = std::max(2, rx / 4);
            for (int dy = -ry; dy <= ry; ++dy)
                for (int dx = -rx; dx <= rx; ++dx)
                    if (double(dx * dx) / (rx * rx) + double(dy * dy) / (ry * ry) <= 1)
                        f.put(int(b.x) + dx, b.floor + dy, 80);
        }
        for (size_t n = 0; n < balls.size(); ++n) {
            const Ball& b = balls[n];
            for (int dy = -b.r; dy <= b.r; ++dy)
                for (int dx = -b.r; dx <= b.r; ++dx) {
                    // Treats the pixel as a point on a unit sphere; q is the square of its height
                    // towards the viewer, and below zero the pixel lies outside the ball.
                    double nx = double(dx) / b.r, ny = double(dy) / b.r, q = 1 - nx * nx - ny * ny;
                    if (q < 0) continue;
                    // Light from the upper left and the front. The centre of the ball gets 0.62,
                    // which is level 9 of 15.
                    double lum = std::max(0.0, -0.5 * nx - 0.6 * ny + 0.62 * std::sqrt(q));
                    f.put(int(b.x) + dx, int(b.y) + dy, uint8_t(96 + n * 16 + std::min(15, int(lum * 16))));
                }
            for (int l = 0; l < 16; ++l) {
                Rgb body = mix(hsv(b.hue, 0.9, 0.18), hsv(b.hue, 0.75, 1.0), std::min(1.0, l / 12.0));
                // Levels 0..12 run from the dark to the full body colour and 13..15 go on towards
                // white for the highlight.
                f.colour(96 + int(n) * 16 + l, l > 12 ? mix(body, {1, 1, 1}, (l - 12) / 3.0) : body);
            }
        }
        frames.push_back(f);
    }
    return frames;
}

// --- nimbo: thunderstorm over a castle --------------------------------------

Frames storm() {
    constexpr int N = 48;
    Canvas bg;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // The clouds thin out between rows 40 and 140, down to 40 percent of their strength.
            double d = clouds(x, y, 7) * (1 - 0.6 * smooth(40, 140, y));
            bg.put(x, y, uint8_t(1 + std::clamp(int(d * 48), 0, 47)));
        }
    for (int x = 0; x < W; ++x) {
        int top = int(160 + 12 * std::sin(x / 45.0) + 4 * std::sin(x / 9.0));
        bg.rect(x, top, 1, H - top, 50);
    }
    // The castle shares entry 50 with the hill, so both form one silhouette and light up together
    // in a flash.
    bg.rect(196, 118, 70, 40, 50);  // castle: walls, towers, battlements, windows
    bg.rect(188, 96, 18, 62, 50);
    bg.rect(256, 102, 16, 56, 50);
    bg.rect(222, 84, 14, 40, 50);
    for (int x = 196; x < 266; x += 8) bg.rect(x, 113, 4, 5, 50);
    for (int x : {188, 194, 200}) bg.rect(x, 91, 4, 5, 50);
    for (int x : {256, 262, 268}) bg.rect(x, 97, 3, 5, 50);
    const std::pair<int, int> windows[] = {{193, 108}, {227, 94}, {212, 130}, {240, 128}, {261, 114}};
    for (auto [x, y] : windows) bg.rect(x, y, 3, 5, 51);

    Rng rng{0x7A17};
    struct Drop {
        int x, y;
    };
    std::vector<Drop> rain;
    for (int k = 0; k < 190; ++k) rain.push_back({rng.range(0, W + 60), rng.range(0, H)});
    // A jagged path from the clouds that finds its way to (tx, ty).
    auto bolt = [&rng](Canvas& f, int x, int y, int tx, int ty) {
        while (y < ty) {
            // An estimate of the segments left at about nine rows each, so the sideways distance
            // is spread over them. From (90, 30) to (110, 166) that is 15 steps of 1 pixel plus up
            // to 7 of jitter.
            int steps = std::max(1, (ty - y) / 9);
            int nx = x + (tx - x) / steps + rng.range(-7, 7), ny = std::min(ty, y + rng.range(6, 13));
            // The last segment is forced onto the target column, whatever the jitter was. y grows
            // by at least 1 each time, so the loop ends.
            if (ny == ty) nx = tx;
            f.line(x, y, nx, ny, 53);
            f.line(x + 1, y, nx + 1, ny, 53);
            // About one segment in six also sends out a side branch of four pieces that leans to
            // the right.
            if (rng.range(0, 5) == 0) {
                int bx = x, by = y;
                for (int k = 0; k < 4; ++k) {
                    int cx = bx + rng.range(2, 12), cy = by + rng.range(5, 10);
                    f.line(bx, by, cx, cy, 53);
                    bx = cx;
                    by = cy;
                }
            }
            x = nx;
            y = ny;
        }
    };

    Frames frames;
    for (int i = 0; i < N; ++i) {
        Canvas f = bg;
        // Frame 32 is dark between 31 and 33, so the second flash flickers. The bolts show for one
        // frame each, and the afterglow is palette alone.
        double flash = (i == 13 || i == 31) ? 1.0 : (i == 14 || i == 33) ? 0.55 : (i == 15) ? 0.25 : 0.0;
        if (i == 13) bolt(f, 90, 30, 110, 166);
        if (i == 31) bolt(f, 190, 20, 229, 84);  // the keep's tower
        for (Drop& d : rain) {
            f.line(d.x, d.y, d.x + 2, d.y - 7, 52);
            d.y += 11;
            d.x -= 3;
            // Drops drift three pixels left a frame, so new ones may start up to 60 pixels beyond
            // the right edge to keep that side wet.
            if (d.y > H + 8) d = {rng.range(0, W + 60), rng.range(-20, 0)};
        }
        for (int k = 1; k <= 48; ++k) {
            double v = k / 48.0;
            Rgb dark = mix({0.03, 0.03, 0.06}, {0.34, 0.34, 0.42}, std::pow(v, 1.2));
            f.colour(k, mix(dark, scale({0.85, 0.85, 1.0}, std::pow(v, 0.6)), flash * 0.8));
        }
        f.colour(50, mix({0.01, 0.01, 0.02}, {0.22, 0.22, 0.32}, flash));
        f.colour(51, scale({0.95, 0.70, 0.30}, 0.8 + 0.2 * std::sin(i * 2.3)));
        f.colour(52, mix({0.30, 0.32, 0.42}, {0.80, 0.80, 0.90}, flash));
        f.colour(53, {1.0, 1.0, 1.0});
        frames.push_back(f);
    }
    return frames;
}

// --- akt4: a turning cube and octahedron ------------------------------------

Frames wireframe() {
    constexpr int N = 48, HORIZON = 132;
    Canvas bg;
    for (int y = 0; y < H; ++y) bg.rect(0, y, W, 1, gradient_index(y, H, 1, 50));
    // The floor lines spread from 14 pixels apart on the horizon to 70 at the bottom. Outer ones
    // run far off the picture and are clipped pixel by pixel.
    for (int k = -10; k <= 10; ++k) bg.line(160 + k * 14, HORIZON, 160 + k * 70, H - 1, 51);
    for (int j = 0; j < 8; ++j) bg.rect(0, HORIZON + int(68 * (1 - 1.0 / (1 + j * 0.45))), W, 1, 51);
    const Caption caption{"AKT IV", 12, 3, 200};
    caption.draw(bg);

    struct V3 {
        double x, y, z;
    };
    std::vector<V3> cube, octa;
    // The three bits of k choose the signs of x, y and z. Two corners whose numbers differ in one
    // bit therefore share an edge, which gives the 12 edges collected below.
    for (int k = 0; k < 8; ++k) cube.push_back({k & 1 ? 1.0 : -1.0, k & 2 ? 1.0 : -1.0, k & 4 ? 1.0 : -1.0});
    // Corners 2k and 2k + 1 are the two ends of axis k. The edge test below compares a / 2 with b
    // / 2 to leave out opposite corners, so 12 of the 15 pairs remain.
    for (int k = 0; k < 3; ++k)
        for (double s : {-1.7, 1.7}) octa.push_back({k == 0 ? s : 0, k == 1 ? s : 0, k == 2 ? s : 0});
    std::vector<std::pair<int, int>> cube_edges, octa_edges;
    for (int a = 0; a < 8; ++a)
        for (int b = a + 1; b < 8; ++b)
            if (std::popcount(unsigned(a ^ b)) == 1) cube_edges.push_back({a, b});
    for (int a = 0; a < 6; ++a)
        for (int b = a + 1; b < 6; ++b)
            if (a / 2 != b / 2) octa_edges.push_back({a, b});

    Frames frames;
    for (int i = 0; i < N; ++i) {
        Canvas f = bg;
        f.ramp(1, 50, {0.02, 0.10, 0.14}, {0.0, 0.0, 0.02});
        f.colour(51, {0.05, 0.22, 0.26});
        caption.colour(
            f, [](int y) { return gradient_index(y, H, 1, 50); }, {0.75, 0.95, 1.0}, fade_in_out(i, N, 10, 8));
        f.ramp(60, 91, {0.05, 0.20, 0.30}, {0.60, 1.0, 1.0});
        f.ramp(100, 131, {0.30, 0.10, 0.02}, {1.0, 0.75, 0.30});
        double spin = 2 * kPi * i / N;  // one turn over the loop, about a tilted axis
        auto turn = [&](V3 p) {
            double x = p.x * std::cos(spin) + p.z * std::sin(spin), z = -p.x * std::sin(spin) + p.z * std::cos(spin);
            double y = p.y * std::cos(0.55) - z * std::sin(0.55);
            // y has to be computed before this line, because it needs z from before the tilt.
            z = p.y * std::sin(0.55) + z * std::cos(0.55);
            return V3{x * std::cos(0.35) - y * std::sin(0.35), x * std::sin(0.35) + y * std::cos(0.35), z};
        };
        struct Edge {
            double depth;
            int x0, y0, x1, y1;
            uint8_t colour;
        };
        std::vector<Edge> edges;
        auto add = [&](const std::vector<V3>& pts, const std::vector<std::pair<int, int>>& list, int ramp) {
            for (auto [a, b] : list) {
                V3 p = turn(pts[a]), q = turn(pts[b]);
                double depth = (p.z + q.z) / 2;
                // Perspective by dividing by the depth. Corners lie at most about 1.73 from the
                // centre, so the divisor stays above 3.7.
                auto sx = [](V3 v) { return int(160 + v.x * 200 / (v.z + 5.5)); };
                auto sy = [](V3 v) { return int(92 + v.y * 200 / (v.z + 5.5)); };
                // Nearer edges are brighter: depth -1.7 gives level 31 and depth 1.7 gives 0, over
                // the 32 entries of each ramp.
                int level = std::clamp(int((1.7 - depth) / 3.4 * 31), 0, 31);
                edges.push_back({depth, sx(p), sy(p), sx(q), sy(q), uint8_t(ramp + level)});
            }
        };
        add(cube, cube_edges, 60);
        add(octa, octa_edges, 100);
        // Larger z is farther away, so the far edges are drawn first and the near ones cross over
        // them.
        std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.depth > b.depth; });
        for (const Edge& e : edges) {
            f.line(e.x0, e.y0, e.x1, e.y1, e.colour);
            f.line(e.x0 + 1, e.y0, e.x1 + 1, e.y1, e.colour);
        }
        frames.push_back(f);
    }
    return frames;
}

// --- akt5: fireworks, then the end ------------------------------------------

Frames finale() {
    constexpr int N = 56, LIFE = 20;
    Canvas bg;
    for (int y = 0; y < H; ++y) bg.rect(0, y, W, 1, gradient_index(y, H, 1, 40));
    Rng rng{0xE4DE};
    // Walks right by the width of each house and a gap of up to 3. The last house may reach past
    // the edge, where rect cuts it.
    for (int x = 0; x < W;) {  // a skyline with lit windows
        int w = rng.range(14, 34), top = rng.range(150, 182);
        bg.rect(x, top, w, H - top, 45);
        for (int wy = top + 4; wy < H - 3; wy += 6)
            for (int wx = x + 3; wx < x + w - 3; wx += 5)
                if (rng.range(0, 2) == 0) bg.rect(wx, wy, 2, 3, 46);
        x += w + rng.range(0, 3);
    }
    const Caption caption{"ENDE", 84, 8, 150};
    caption.draw(bg);

    struct Burst {
        int start, x, y;
        double hue;
    };
    // The last burst starts at 33 and lives 20 frames, so it is over before frame 56. Burst n owns
    // the entries from 60 + 8 * n to 67 + 8 * n.
    const Burst bursts[] = {{4, 90, 60, 0.0},
                            {11, 232, 44, 0.58},
                            {18, 160, 72, 0.14},
                            {26, 62, 40, 0.80},
                            {33, 258, 66, 0.33}};
    struct Particle {
        double x, y, vx, vy;
    };
    std::vector<std::vector<Particle>> sparks;
    for (const Burst& b : bursts) {
        std::vector<Particle> ps;
        for (int k = 0; k < 90; ++k) {
            // Directions are 4 degrees apart with a little jitter. Speeds of 2 to 5 spread the
            // sparks into a filled ball instead of a ring.
            double a = 2 * kPi * k / 90 + rng.unit() * 0.1, v = 2.0 + rng.unit() * 3.0;
            ps.push_back({double(b.x), double(b.y), v * std::cos(a), v * std::sin(a)});
        }
        sparks.push_back(ps);
    }

    Frames frames;
    for (int i = 0; i < N; ++i) {
        Canvas f = bg;
        for (size_t n = 0; n < std::size(bursts); ++n) {
            const Burst& b = bursts[n];
            int age = i - b.start;
            if (age < 0 && age >= -6) {  // the rocket climbing
                // Covers a seventh of the way each frame: for a burst at row 60 the rocket is at
                // row 180 at age -6 and at 80 at age -1, and the burst opens at 60 on the next
                // frame.
                int ry = H - (H - b.y) * (age + 7) / 7;
                f.line(b.x, ry, b.x, ry + 6, 100);
            }
            if (age < 0 || age >= LIFE) continue;
            // Eight colour steps over the life: age 0 gives the first entry of the burst, age 10
            // the fifth and age 19 the eighth.
            auto colour = uint8_t(60 + n * 8 + age * 8 / LIFE);
            for (const Particle& p : sparks[n]) {
                // Sparks slow down in the air and droop: a short trail behind each.
                auto at = [&p](double t) {
                    // The sum of speeds that shrink by a tenth each frame. It approaches 10, so
                    // the fastest spark travels at most 50 pixels. Positions come from the age
                    // alone, and nothing is carried between frames.
                    double travel = (1 - std::pow(0.9, t)) / 0.1;
                    return std::pair{int(p.x + p.vx * travel), int(p.y + p.vy * travel + 0.03 * t * t)};
                };
                // Two frames back, but not before the burst began; at age 0 both ends meet in one
                // dot.
                auto [x0, y0] = at(std::max(0.0, age - 2.0));
                auto [x1, y1] = at(age);
                f.line(x0, y0, x1, y1, colour);
            }
        }
        f.ramp(1, 40, {0.0, 0.0, 0.06}, {0.10, 0.05, 0.22});
        f.colour(45, {0.02, 0.01, 0.04});
        f.colour(46, {0.90, 0.75, 0.35});
        caption.colour(
            f, [](int y) { return gradient_index(y, H, 1, 40); }, {1.0, 0.85, 0.35}, smooth(30, 40, i));
        f.colour(100, {1.0, 0.85, 0.6});
        for (size_t n = 0; n < std::size(bursts); ++n)
            for (int l = 0; l < 8; ++l) {
                // Nearly white at first, the full hue from level 2 on, and then dimmer down to 0.3
                // at level 7.
                Rgb hot = mix({1, 1, 0.9}, hsv(bursts[n].hue, 0.85, 1.0), std::min(1.0, l / 2.0));
                f.colour(int(60 + n * 8 + l), scale(hot, 1 - l / 10.0));
            }
        // Has to follow the other colour settings, since it scales the palette as it stands. The
        // fade runs from frame 46 to black at frame 55.
        f.palette = faded(f.palette, 1 - smooth(N - 10, N - 1, i));
        frames.push_back(f);
    }
    return frames;
}

}  // namespace

const std::vector<Scene>& scenes() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. It holds functions rather than pictures, and a scene costs nothing until its make is
    // called.
    static const std::vector<Scene> list{
        {"akt1.fli", title_card}, {"vorn.fli", plasma},    {"akt2.fli", starfield}, {"kelm.fli", campfire},
        {"akt3.fli", sunrise},    {"wu.fli", ripples},     {"tq2.fli", tunnel},     {"dorn.fli", balls},
        {"nimbo.fli", storm},     {"akt4.fli", wireframe}, {"akt5.fli", finale},
    };
    return list;
}

}  // namespace intro
