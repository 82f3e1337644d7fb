/*
 * Paints a 640 by 480 night landscape with code and delivers it in several forms. The painters
 * share a float Canvas and must run back to front, sky, mountains, lake, then letters, because
 * each overwrites or mirrors what is already there. make_logo reduces the result to a 256-entry
 * palette picture, while make_icon_art crops a square from it in 8-bit RGB. make_icon_svg builds
 * the same scene as vector shapes from the same star, pine and ridge functions, so a changed
 * formula in a painter usually needs its twin there changed too. make_sheet is separate and lays
 * out the pointer and the font in a picture with its own palette.
 */
#include "art.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "font.h"

namespace mkmedium {

namespace {

constexpr int W = 640;
constexpr int H = 480;
constexpr int kHorizon = 330;
constexpr float kMoonX = 566.0f, kMoonY = 56.0f, kMoonR = 26.0f;

// Colours are worked out in the DAC's 6-bit scale, as floats.
struct Rgb {
    // Channels run nominally from 0 to 63, but sums such as the moon's glow may pass 63. They are
    // clamped only on output, in to6, hex and make_icon_art.
    float r = 0, g = 0, b = 0;
};

// The weight is not clamped: t = 0 gives a, t = 1 gives b, and values outside that range
// extrapolate.
Rgb mix(Rgb a, Rgb b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
Rgb scale(Rgb a, float k) { return {a.r * k, a.g * k, a.b * k}; }
Rgb add(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }

// One point of a colour gradient. The lists also feed stops_of, so positions finer than two
// decimals would be rounded in the SVG.
struct Stop {
    float t;
    Rgb c;
};

// Needs a non-empty list in ascending order of t. Positions before the first or after the last
// stop take the end colour. With kSky, t = 0.2 lies halfway between the stops at 0 and 0.4 and
// gives {2.5, 3, 14.5}.
Rgb ramp(const std::vector<Stop>& stops, float t) {
    if (t <= stops.front().t) return stops.front().c;
    for (size_t i = 1; i < stops.size(); ++i)
        if (t <= stops[i].t)
            return mix(stops[i - 1].c, stops[i].c, (t - stops[i - 1].t) / (stops[i].t - stops[i - 1].t));
    return stops.back().c;
}

// A small fixed random source, so that every build draws the same stars.
struct Lcg {
    // The whole state. A stars() or pines() call starts from its own constant seed, so calling
    // them repeatedly gives identical lists.
    uint32_t s;
    uint32_t next() {
        // The state wraps modulo 2^32, which unsigned arithmetic guarantees.
        s = s * 1664525u + 1013904223u;
        // The low bits of such a generator repeat with short periods, so the lowest eight are
        // dropped before callers take remainders.
        return s >> 8;
    }
    // Uses 16 bits, so the result is at least 0 and stays below 1.
    float unit() { return float(next() & 0xFFFF) / 65536.0f; }
};

struct Canvas {
    std::vector<Rgb> px = std::vector<Rgb>(size_t(W) * H);
    // Row by row, with no bounds check. Callers keep to the canvas by their loop limits or ask
    // inside() first.
    Rgb& at(int x, int y) { return px[size_t(y) * W + size_t(x)]; }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < W && y < H; }
};

const std::vector<Stop> kSky = {
    {0.00f, {1, 1, 7}},    {0.40f, {4, 5, 22}},   {0.70f, {13, 8, 31}},
    {0.88f, {30, 14, 31}}, {0.97f, {48, 24, 24}}, {1.00f, {56, 32, 20}},
};

// The three sine weights add up to 1, so the crest stays within base plus or minus amp: 216 to 308
// for the farthest layer. A smaller y is higher on the screen. x is in whole-canvas pixels, also
// when the icon asks.
float ridge(float x, float base, float amp, float phase) {
    return base - amp * (0.55f * std::sin(x * 0.0105f + phase) + 0.30f * std::sin(x * 0.027f + phase * 2.3f) +
                         0.15f * std::sin(x * 0.071f + phase * 0.7f));
}

struct Star {
    int x, y;
    float brightness;
    bool big;
    Rgb colour;
};

// The stars, the same in every build, none close to the moon.
std::vector<Star> stars() {
    std::vector<Star> out;
    // Changing the seed, the count or the order of the draws below changes the whole sky, in the
    // logo and both icons.
    Lcg rnd{20261222u};
    for (int i = 0; i < 520; ++i) {
        int x = int(rnd.next() % W);
        // The power crowds stars towards the top: a draw of 0.5 gives row 106 instead of 150. Rows
        // end at 299, above the horizon, which also keeps the square root below positive.
        int y = int(std::pow(rnd.unit(), 1.5f) * 300.0f);
        // The product of two draws makes faint stars common and bright ones rare, and the root
        // dims them towards the horizon.
        float b = (0.30f + 0.70f * rnd.unit() * rnd.unit()) * std::sqrt(1.0f - float(y) / float(kHorizon));
        bool big = rnd.next() % 14 == 0;
        bool warm = rnd.next() % 3 == 0;
        float dx = float(x) - kMoonX, dy = float(y) - kMoonY;
        // Skips stars within 40 pixels of the moon's centre. The test comes after all the draws
        // for this star, so moving the moon drops or restores stars without shifting the others.
        if (std::sqrt(dx * dx + dy * dy) < kMoonR + 14) continue;
        out.push_back({x, y, b, big, warm ? Rgb{63, 58, 46} : Rgb{52, 56, 63}});
    }
    return out;
}

// The moon's darker seas, relative to its centre.
struct Sea {
    float x, y, r;
};
// Offsets in pixels from the moon's centre, so the seas follow if the moon is moved. make_icon_svg
// draws the same table as circles.
const Sea kSeas[] = {{-9, -6, 8}, {7, 5, 6}, {-2, 12, 5}, {10, -10, 4}, {-14, 8, 3}};

void draw_sky(Canvas& c) {
    for (int y = 0; y < kHorizon; ++y)
        for (int x = 0; x < W; ++x) c.at(x, y) = ramp(kSky, float(y) / float(kHorizon - 1));

    // Stars go on before the moon so that its glow is added over them.
    for (const Star& star : stars()) {
        // Blends towards the star's colour instead of replacing the sky, so a faint star keeps
        // some of the sky behind it.
        auto put = [&](int px, int py, float k) {
            if (!c.inside(px, py) || py >= kHorizon) return;
            c.at(px, py) = mix(c.at(px, py), star.colour, std::min(1.0f, star.brightness * k));
        };
        put(star.x, star.y, star.big ? 1.0f : 0.9f);
        if (star.big) {
            put(star.x - 1, star.y, 0.45f);
            put(star.x + 1, star.y, 0.45f);
            put(star.x, star.y - 1, 0.45f);
            put(star.x, star.y + 1, 0.45f);
        }
    }

    // The moon with its glow and a few darker seas.
    for (int y = 0; y < kHorizon; ++y)
        for (int x = 0; x < W; ++x) {
            float dx = float(x) - kMoonX, dy = float(y) - kMoonY;
            float d = std::sqrt(dx * dx + dy * dy);
            if (d > kMoonR) {
                // The glow is 16 at the moon's edge and falls by a factor of e every 38 pixels, to
                // about 5.9 at distance 64 from the centre. It is added to the sky, not blended,
                // so the sky's own colour stays.
                float glow = 16.0f * std::exp(-(d - kMoonR) / 38.0f);
                c.at(x, y) = add(c.at(x, y), {glow * 0.85f, glow * 0.85f, glow * 0.75f});
            }
            // Softens the edge over one pixel: a distance of 25.5 is fully covered, 26 is half
            // covered, and 26.5 is left as sky with glow.
            float cover = std::clamp(kMoonR + 0.5f - d, 0.0f, 1.0f);
            if (cover <= 0) continue;
            // Shades the disc from 1.0 at the upper left to 0.8 at the lower right, with 0.9 at
            // the centre.
            float light = 0.80f + 0.20f * std::clamp((-dx - dy) / (kMoonR * 1.4f) + 0.5f, 0.0f, 1.0f);
            for (const Sea& s : kSeas) {
                float sx = dx - s.x, sy = dy - s.y;
                // Where seas overlap, the factor applies once for each of them.
                if (sx * sx + sy * sy < s.r * s.r) light *= 0.86f;
            }
            c.at(x, y) = mix(c.at(x, y), scale(Rgb{63, 61, 50}, light), cover);
        }
}

// The three ridges, far to near.
struct Layer {
    // The arguments for ridge(), which fix the shape of the crest.
    float base, amp, phase;
    Rgb top, bottom;
    // Strength of the moonlight along the crest. Zero means no rim, and make_icon_svg then leaves
    // out the stroke as well.
    float rim;
};
// Order matters: later layers paint over earlier ones. The numbers of the last entry are repeated
// in pines(), so change both together or the trees will leave their ridge.
const Layer kLayers[] = {
    {262, 46, 0.6f, {15, 10, 30}, {20, 12, 30}, 5.0f},
    {292, 34, 2.1f, {7, 5, 19}, {9, 6, 20}, 3.0f},
    {316, 20, 4.0f, {2, 2, 9}, {3, 2, 10}, 0.0f},
};

struct Pine {
    // The foot's column and row on the whole canvas; height runs upwards from the foot.
    int x;
    float foot, height;
};

// The pines along the nearest ridge.
std::vector<Pine> pines() {
    std::vector<Pine> out;
    Lcg rnd{777u};
    for (int i = 0; i < 46; ++i) {
        int x = int(rnd.next() % W);
        // The foot sits three pixels below the crest, so that no gap shows under a tree on a
        // slope.
        float foot = ridge(float(x), 316, 20, 4.0f) + 3.0f;
        out.push_back({x, foot, 10.0f + 14.0f * rnd.unit()});
    }
    return out;
}

void draw_mountains(Canvas& c) {
    for (const Layer& l : kLayers)
        for (int x = 0; x < W; ++x) {
            float top = ridge(float(x), l.base, l.amp, l.phase);
            for (int y = std::max(0, int(std::ceil(top))); y < kHorizon; ++y) {
                // Runs from 0 at the crest towards 1 at the horizon, separately for each column.
                // The lower limit of 1 guards the division where the crest comes close to the
                // horizon or falls below it.
                float t = (float(y) - top) / std::max(1.0f, float(kHorizon) - top);
                Rgb col = mix(l.top, l.bottom, t);
                // Moonlight catches the ridge on the moon's side.
                if (float(y) - top < 2.0f) {
                    // Full strength in the moon's column, fading to nothing 320 pixels away, so
                    // columns up to 246 get no light.
                    float side = std::clamp(1.0f - std::fabs(float(x) - kMoonX) / 320.0f, 0.0f, 1.0f);
                    col = add(col, {l.rim * side, l.rim * side, l.rim * side * 0.9f});
                }
                c.at(x, y) = col;
            }
        }
    for (const Pine& pine : pines()) {
        const int x = pine.x;
        const float foot = pine.foot, height = pine.height;
        for (int y = int(foot - height); y <= int(foot); ++y) {
            if (y < 0 || y >= kHorizon) continue;
            // The half width grows by 0.32 pixels a row from the tip, so a tree 10 high is about 3
            // pixels wide to each side at its foot.
            float half = (float(y) - (foot - height)) * 0.32f;
            for (int px = int(float(x) - half); px <= int(float(x) + half); ++px)
                if (c.inside(px, y)) c.at(px, y) = {2, 2, 8};
        }
    }
}

// Mirrors the finished land into the rows below the horizon of the same canvas. Sky and mountains
// must be complete before this, and the letters come later so that they are not reflected.
void draw_lake(Canvas& c) {
    for (int y = kHorizon; y < H; ++y) {
        float depth = float(y - kHorizon) / float(H - kHorizon);
        for (int x = 0; x < W; ++x) {
            // Ripples shift the mirrored point by up to 1 pixel at the horizon and almost 5 at the
            // bottom edge.
            float wave = (1.0f + 4.0f * depth) * std::sin(float(y) * 0.85f + float(x) * 0.018f);
            int sx = std::clamp(x + int(std::lround(wave)), 0, W - 1);
            // Row 330 mirrors row 329 and row 479 mirrors row 180, before the ripple moves them.
            // The upper clamp keeps every read above the horizon; without it a ripple could pick
            // up a lake row that has already been darkened.
            int sy = std::clamp(2 * kHorizon - 1 - y + int(std::lround(wave * 0.5f)), 0, kHorizon - 1);
            // The reflection keeps 52 per cent of its light at the horizon and nearly 40 at the
            // bottom, and then gets a slight blue tint.
            Rgb col = scale(c.at(sx, sy), 0.52f - 0.12f * depth);
            col = add(col, {0.0f, 0.6f, 2.2f});
            // The moon's path across the water, broken into ripples.
            float spread = 8.0f + 60.0f * depth;
            float off = std::fabs(float(x) - kMoonX) / spread;
            if (off < 1.0f) {
                float ripple = std::sin(float(y) * 1.9f + std::sin(float(x) * 0.21f) * 2.0f);
                // Only the crests of the sine light up. Subtracting the same 0.15 below lets each
                // ripple start from zero without a hard edge.
                if (ripple > 0.15f) {
                    float k = (1.0f - off * off) * (0.55f - 0.35f * depth) * (ripple - 0.15f);
                    col = add(col, {34 * k, 33 * k, 26 * k});
                }
            }
            c.at(x, y) = col;
        }
    }
    // A dark shore line over the first lake row, drawn last because the loop above would overwrite
    // it.
    for (int x = 0; x < W; ++x) c.at(x, kHorizon) = {2, 2, 8};
}

// Text in the screen font, each font pixel drawn as an sx x sy block;
// returns a mask of the inked pixels.
std::vector<uint8_t> text_mask(std::string_view text, int x0, int y0, int sx, int sy, int first_row, int last_row) {
    // The mask covers the whole canvas, so callers test it with canvas coordinates.
    std::vector<uint8_t> mask(size_t(W) * H, 0);
    for (size_t i = 0; i < text.size(); ++i) {
        Glyph g;
        // A character without a glyph leaves a blank cell, since the position below depends on i
        // and not on the glyphs drawn.
        if (!glyph_of(static_cast<unsigned char>(text[i]), g)) continue;
        for (int gy = first_row; gy <= last_row; ++gy)
            for (int gx = 0; gx < kGlyphWidth; ++gx) {
                if (!g[size_t(gy * kGlyphWidth + gx)]) continue;
                for (int yy = 0; yy < sy; ++yy)
                    for (int xx = 0; xx < sx; ++xx) {
                        int px = x0 + int(i) * kGlyphWidth * sx + gx * sx + xx;
                        // first_row lands exactly on y0. With first_row 2 and sy 7, font row 11
                        // covers the pixels 63 to 69 below y0.
                        int py = y0 + (gy - first_row) * sy + yy;
                        if (px >= 0 && py >= 0 && px < W && py < H) mask[size_t(py) * W + size_t(px)] = 1;
                    }
            }
    }
    return mask;
}

// Points outside the canvas count as not inked, so callers may probe neighbours without checking
// bounds.
bool in_mask(const std::vector<uint8_t>& m, int x, int y) {
    return x >= 0 && y >= 0 && x < W && y < H && m[size_t(y) * W + size_t(x)];
}

const std::vector<Stop> kGold = {
    {0.00f, {63, 61, 40}}, {0.42f, {62, 47, 16}}, {0.50f, {46, 25, 5}}, {0.56f, {52, 31, 8}}, {1.00f, {62, 46, 16}},
};
const Rgb kRim = {2, 1, 7};

// Gold letters with a shadow and a dark rim: the capitals' rows 2..11, each
// font pixel sx by sy, from (x0, y0).
void draw_gold_text(Canvas& c, std::string_view title, int sx, int sy, int x0, int y0) {
    // Leaves out the last font column of the last letter. Ink there would get no gold, so that
    // column has to be blank in the font.
    const int width = int(title.size()) * kGlyphWidth * sx - sx;
    // Ten font rows, 2 to 11; it must agree with the row range passed to text_mask.
    const int height = 10 * sy;
    std::vector<uint8_t> m = text_mask(title, x0, y0, sx, sy, 2, 11);

    // Shadow and a dark rim around the letters.
    for (int y = y0 - 6; y < y0 + height + 10; ++y)
        for (int x = x0 - 6; x < x0 + width + 10; ++x) {
            // Letter pixels are left for the second pass. The loop's margins hold the rim's 3
            // pixels on each side and the shadow's 6 to the lower right.
            if (!c.inside(x, y) || in_mask(m, x, y)) continue;
            if (in_mask(m, x - 6, y - 6)) c.at(x, y) = scale(c.at(x, y), 0.30f);
            bool rim = false;
            for (int dy = -3; dy <= 3 && !rim; ++dy)
                for (int dx = -3; dx <= 3 && !rim; ++dx) rim = in_mask(m, x + dx, y + dy);
            // Comes after the shadow, so the rim's solid colour wins where both fall on a pixel.
            if (rim) c.at(x, y) = kRim;
        }
    for (int y = y0; y < y0 + height; ++y)
        for (int x = x0; x < x0 + width; ++x) {
            if (!in_mask(m, x, y)) continue;
            Rgb col = ramp(kGold, float(y - y0) / float(height - 1));
            // A pixel with no ink two steps to its upper left is on a lit edge, one with none to
            // its lower right on a shaded edge. Where a stroke is thin enough for both, the light
            // wins.
            if (!in_mask(m, x - 2, y - 2)) col = mix(col, {63, 63, 52}, 0.6f);
            else if (!in_mask(m, x + 2, y + 2)) col = scale(col, 0.68f);
            c.at(x, y) = col;
        }
}

void draw_title(Canvas& c) {
    // "QUARVEL", nine by seven times enlarged.
    constexpr std::string_view title = "QUARVEL";
    constexpr int sx = 9, sy = 7;
    const int width = int(title.size()) * kGlyphWidth * sx - sx;
    draw_gold_text(c, title, sx, sy, (W - width) / 2, 104);
}

void draw_subtitle(Canvas& c) {
    constexpr std::string_view sub = "DEMO-MEDIUM";
    constexpr int s = 2;
    const int width = int(sub.size()) * kGlyphWidth * s - s;
    const int x0 = (W - width) / 2, y0 = 196;
    std::vector<uint8_t> m = text_mask(sub, x0, y0, s, s, 2, 11);
    for (int y = y0 - 2; y < y0 + 24; ++y)
        for (int x = x0 - 2; x < x0 + width + 4; ++x) {
            if (!c.inside(x, y)) continue;
            // The shadow is tested second, so it never covers a letter.
            if (in_mask(m, x, y)) c.at(x, y) = {44, 48, 62};
            else if (in_mask(m, x - 2, y - 2)) c.at(x, y) = {1, 1, 6};
        }
}

// Colours the sheet and the installer rely on; they head the list of fixed
// palette entries from index 240 on.
const Rgb kFixed[] = {
    {5, 5, 27},    // box background
    {63, 10, 10},  // cursor
    {63, 63, 56},  // text of the sheet's font
    {2, 2, 6},     // pointer edge
    {63, 63, 63},  // pointer fill
};
constexpr int kFirstFixed = 240;
// Entry 0 stays black and the fixed colours start at 240, which leaves 239. A larger number would
// let the fixed colours overwrite picture colours.
constexpr int kImageColours = 239;  // entries 1..239

// A 6-bit colour and the number of pixels that have it.
struct Count {
    uint8_t r, g, b;
    uint32_t n;
};

uint8_t chan(const Count& c, int k) { return k == 0 ? c.r : k == 1 ? c.g : c.b; }

// Median cut over the picture's 6-bit colours.
std::vector<Count> median_cut(std::vector<Count> cols, int wanted) {
    struct Box {
        size_t lo, hi;
    };
    // Boxes are half-open ranges [lo, hi) of cols that never overlap and together cover it, so
    // sorting within one leaves the others intact.
    std::vector<Box> boxes = {{0, cols.size()}};
    auto measure = [&](const Box& b, int& axis) {
        uint8_t mn[3] = {63, 63, 63}, mx[3] = {0, 0, 0};
        double n = 0;
        for (size_t i = b.lo; i < b.hi; ++i) {
            for (int k = 0; k < 3; ++k) {
                mn[k] = std::min(mn[k], chan(cols[i], k));
                mx[k] = std::max(mx[k], chan(cols[i], k));
            }
            n += cols[i].n;
        }
        axis = 0;
        for (int k = 1; k < 3; ++k)
            if (mx[k] - mn[k] > mx[axis] - mn[axis]) axis = k;
        // Widest channel range times the root of the pixel count, so large areas get more entries
        // without starving small areas of varied colour.
        return double(mx[axis] - mn[axis]) * std::sqrt(n);
    };
    while (int(boxes.size()) < wanted) {
        size_t best = 0;
        int best_axis = 0;
        double best_score = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            int axis = 0;
            // A box with a single colour cannot be split and scores 0.
            double s = boxes[i].hi - boxes[i].lo > 1 ? measure(boxes[i], axis) : 0;
            if (s > best_score) best_score = s, best = i, best_axis = axis;
        }
        // Every box is down to one colour, so the result may hold fewer entries than wanted.
        if (best_score <= 0) break;
        // A copy, because boxes[best] is overwritten below and push_back may move the vector.
        Box b = boxes[best];
        std::sort(cols.begin() + long(b.lo), cols.begin() + long(b.hi),
                  [&](const Count& x, const Count& y) { return chan(x, best_axis) < chan(y, best_axis); });
        double total = 0, run = 0;
        for (size_t i = b.lo; i < b.hi; ++i) total += cols[i].n;
        size_t cut = b.lo + 1;
        // Cuts at the median by pixels, not by colours: with counts 5, 1, 1, 1 the first colour
        // already holds half of the 8, so the cut comes right after it. Stopping before the last
        // colour keeps both halves non-empty.
        for (size_t i = b.lo; i < b.hi - 1; ++i) {
            run += cols[i].n;
            cut = i + 1;
            if (run * 2 >= total) break;
        }
        boxes[best] = {b.lo, cut};
        boxes.push_back({cut, b.hi});
    }
    std::vector<Count> out;
    for (const Box& b : boxes) {
        double r = 0, g = 0, bl = 0, n = 0;
        for (size_t i = b.lo; i < b.hi; ++i) {
            r += double(cols[i].r) * cols[i].n;
            g += double(cols[i].g) * cols[i].n;
            bl += double(cols[i].b) * cols[i].n;
            n += cols[i].n;
        }
        // The mean is weighted by pixel count. It relies on cols not being empty, which holds here
        // because the histogram of a canvas has at least one colour.
        out.push_back({uint8_t(std::lround(r / n)), uint8_t(std::lround(g / n)), uint8_t(std::lround(bl / n)), 0});
    }
    return out;
}

// Rounds first and clamps after, so that sums above 63 and dithered values below 0 end at the
// limits instead of wrapping in the byte.
uint8_t to6(float v) { return uint8_t(std::clamp(int(std::lround(v)), 0, 63)); }

Picture quantize(const Canvas& c) {
    Picture pic(W, H);
    std::vector<uint32_t> hist(64 * 64 * 64, 0);
    // One counter per 6-bit colour: {1, 2, 3} is number 4096 + 128 + 3 = 4227, and the loop below
    // recovers the three parts by division and remainder.
    for (const Rgb& p : c.px) ++hist[size_t(to6(p.r)) * 4096 + size_t(to6(p.g)) * 64 + to6(p.b)];
    std::vector<Count> cols;
    for (size_t i = 0; i < hist.size(); ++i)
        if (hist[i]) cols.push_back({uint8_t(i / 4096), uint8_t(i / 64 % 64), uint8_t(i % 64), hist[i]});
    std::vector<Count> pal = median_cut(cols, kImageColours);

    // Entries that get no colour stay black. In the search below ties go to the lower index, so
    // entry 0 is chosen before any of them.
    pic.palette.fill(0);
    for (size_t i = 0; i < pal.size(); ++i) {
        pic.palette[3 * (i + 1)] = pal[i].r;
        pic.palette[3 * (i + 1) + 1] = pal[i].g;
        pic.palette[3 * (i + 1) + 2] = pal[i].b;
    }
    int fixed = kFirstFixed;
    for (const Rgb& f : kFixed) {
        pic.palette[size_t(3 * fixed)] = to6(f.r);
        pic.palette[size_t(3 * fixed + 1)] = to6(f.g);
        pic.palette[size_t(3 * fixed + 2)] = to6(f.b);
        ++fixed;
    }
    // One past the last fixed entry, 245 here. The search runs up to it, so picture pixels may
    // also use the fixed colours.
    const int used = fixed;

    // Ordered dither against the palette, nearest entry by squared distance.
    static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    // Remembers the nearest entry for each rounded colour, so the palette is searched once per
    // colour and not once per pixel. -1 means not searched yet, which is why the type is signed
    // and wider than a byte.
    std::vector<int16_t> cache(64 * 64 * 64, -1);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Gives 16 evenly spaced offsets from -0.47 to 0.47 that average zero over a 4 by 4
            // cell, so the dither does not change the overall brightness. Scaled by 1.4, the shift
            // is at most about 0.66 of a step.
            float d = (float(bayer[y & 3][x & 3]) + 0.5f) / 16.0f - 0.5f;
            const Rgb& p = c.px[size_t(y) * W + size_t(x)];
            uint8_t r = to6(p.r + d * 1.4f), g = to6(p.g + d * 1.4f), b = to6(p.b + d * 1.4f);
            int16_t& hit = cache[size_t(r) * 4096 + size_t(g) * 64 + b];
            if (hit < 0) {
                int best = 0, best_d = 1 << 30;
                for (int i = 0; i < used; ++i) {
                    int dr = pic.palette[size_t(3 * i)] - r, dg = pic.palette[size_t(3 * i + 1)] - g,
                        db = pic.palette[size_t(3 * i + 2)] - b;
                    int dist = dr * dr + dg * dg + db * db;
                    if (dist < best_d) best_d = dist, best = i;
                }
                hit = int16_t(best);
            }
            pic.at(x, y) = uint8_t(hit);
        }
    return pic;
}

// The arrow: 'X' edge, 'o' fill, '.' transparent.
constexpr const char* kPointer[kPointerHeight] = {
    "X..............", "XX.............", "XoX............", "XooX...........", "XoooX..........", "XooooX.........",
    "XoooooX........", "XooooooX.......", "XoooooooX......", "XooooooooX.....", "XoooooooooX....", "XooooooooooX...",
    "XoooooooooooX..", "XooooooooooooX.", "XooooooXXXXXXXX", "XoooXooX.......", "XooX.XooX......", "XoX..XooX......",
    "XX....XooX.....", "......XooX.....", ".......XX......",
};

// The icon: the right kIconArtSize columns of the landscape, and the title's
// first letter, large, in front of the mountains, the moon above its right
// shoulder.
constexpr int kIconX0 = W - kIconArtSize;
// The position is relative to the icon's left edge, not the canvas. Ten rows of 28 make the letter
// 280 pixels high, from row 66 to row 345, so its foot stands in front of the lake.
constexpr int kIconLetterX = 52, kIconLetterY = 66, kIconLetterSx = 30, kIconLetterSy = 28;

std::string hex(Rgb c) {
    char out[8];
    // Stretches 0..63 to 0..255, so 63 becomes ff and 32 becomes 82. The clamp also keeps each
    // channel to two digits, which the buffer's size depends on.
    auto v = [](float x) { return int(std::lround(std::clamp(x, 0.0f, 63.0f) * 255.0f / 63.0f)); };
    std::snprintf(out, sizeof out, "#%02x%02x%02x", v(c.r), v(c.g), v(c.b));
    return out;
}

std::string num(double v) {
    char out[32];
    std::snprintf(out, sizeof out, "%.2f", v);
    std::string s = out;
    while (s.back() == '0') s.pop_back();
    // The point stops the zero stripping, so 330.00 becomes 330 and not 33, and 0.50 becomes 0.5.
    if (s.back() == '.') s.pop_back();
    return s;
}

std::string stops_of(const std::vector<Stop>& stops) {
    std::string out;
    for (const Stop& st : stops) out += "<stop offset=\"" + num(st.t) + "\" stop-color=\"" + hex(st.c) + "\"/>";
    return out;
}

}  // namespace

Picture make_logo() {
    Canvas c;
    draw_sky(c);
    draw_mountains(c);
    draw_lake(c);
    // The title comes after the lake, so its letters are not mirrored in the water.
    draw_title(c);
    draw_subtitle(c);
    return quantize(c);
}

IconArt make_icon_art() {
    Canvas c;
    draw_sky(c);
    draw_mountains(c);
    draw_lake(c);
    const int x0 = kIconX0;
    // The painters work on the full canvas, so the crop's left edge is added to the letter's
    // position.
    draw_gold_text(c, "Q", kIconLetterSx, kIconLetterSy, x0 + kIconLetterX, kIconLetterY);
    IconArt art;
    art.rgb.resize(size_t(kIconArtSize) * kIconArtSize * 3);
    for (int y = 0; y < kIconArtSize; ++y)
        for (int x = 0; x < kIconArtSize; ++x) {
            // Reads without a bounds check, so kIconArtSize must not exceed the canvas height of
            // 480.
            const Rgb& p = c.at(x0 + x, y);
            uint8_t* out = &art.rgb[(size_t(y) * kIconArtSize + size_t(x)) * 3];
            // Goes straight to 8 bits a channel with the same scaling as hex(), so there is no
            // palette or dither here.
            out[0] = uint8_t(std::lround(std::clamp(p.r, 0.0f, 63.0f) * 255.0f / 63.0f));
            out[1] = uint8_t(std::lround(std::clamp(p.g, 0.0f, 63.0f) * 255.0f / 63.0f));
            out[2] = uint8_t(std::lround(std::clamp(p.b, 0.0f, 63.0f) * 255.0f / 63.0f));
        }
    return art;
}

std::string make_icon_svg() {
    const float n = float(kIconArtSize), x0 = float(kIconX0), horizon = float(kHorizon);
    // SVG x coordinates are canvas columns minus x0; y coordinates are the canvas rows unchanged.
    const float moon_x = kMoonX - x0;
    const float glow_r = kMoonR + 160.0f;
    std::string defs, land, water, letter;

    defs += "<clipPath id=\"round\"><rect width=\"" + num(n) + "\" height=\"" + num(n) + "\" rx=\"" + num(n * 0.18f) +
            "\"/></clipPath>\n";
    defs += "<clipPath id=\"water\"><rect y=\"" + num(horizon) + "\" width=\"" + num(n) + "\" height=\"" +
            num(n - horizon) + "\"/></clipPath>\n";
    defs += "<linearGradient id=\"sky\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"" +
            num(horizon - 1) + "\">" + stops_of(kSky) + "</linearGradient>\n";
    // The glow around the moon falls off as the landscape's does.
    defs += "<radialGradient id=\"glow\" gradientUnits=\"userSpaceOnUse\" cx=\"" + num(moon_x) + "\" cy=\"" +
            num(kMoonY) + "\" r=\"" + num(glow_r) + "\">";
    // Samples the exponential every 8 pixels from the moon's edge to 160 beyond it, 21 stops in
    // all. At the edge the opacity is 16 / 63 * 1.4, about 0.36.
    for (float d = kMoonR; d <= glow_r; d += 8.0f) {
        float glow = 16.0f * std::exp(-(d - kMoonR) / 38.0f);
        defs += "<stop offset=\"" + num(d / glow_r) + "\" stop-color=\"" + hex({54, 54, 47}) + "\" stop-opacity=\"" +
                num(glow / 63.0f * 1.4f) + "\"/>";
    }
    defs += "</radialGradient>\n";
    defs += "<linearGradient id=\"moon\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\"><stop offset=\"0\" stop-color=\"" +
            hex({63, 61, 50}) + "\"/><stop offset=\"1\" stop-color=\"" + hex(scale({63, 61, 50}, 0.8f)) +
            "\"/></linearGradient>\n";
    defs += "<linearGradient id=\"gold\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"" + num(kIconLetterY) +
            "\" x2=\"0\" y2=\"" + num(kIconLetterY + 10 * kIconLetterSy - 1) + "\">" + stops_of(kGold) +
            "</linearGradient>\n";
    // The water darkens what it mirrors, more the nearer it is.
    defs += "<linearGradient id=\"deep\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"" + num(horizon) +
            "\" x2=\"0\" y2=\"" + num(H) + "\"><stop offset=\"0\" stop-color=\"" + hex({0, 1.2f, 4.5f}) +
            "\" stop-opacity=\"0.48\"/><stop offset=\"1\" stop-color=\"" + hex({0, 1.0f, 3.7f}) +
            "\" stop-opacity=\"0.6\"/></linearGradient>\n";

    land += "<rect width=\"" + num(n) + "\" height=\"" + num(horizon) + "\" fill=\"url(#sky)\"/>\n";
    for (const Star& star : stars()) {
        // Left of the crop. Stars need no test on the right, as the crop reaches the canvas's
        // right edge.
        if (float(star.x) < x0) continue;
        auto put = [&](float x, float y, float k) {
            land += "<rect x=\"" + num(x - x0) + "\" y=\"" + num(y) + "\" width=\"1\" height=\"1\" fill=\"" +
                    hex(star.colour) + "\" fill-opacity=\"" + num(std::min(1.0f, star.brightness * k)) + "\"/>";
        };
        put(float(star.x), float(star.y), star.big ? 1.0f : 0.9f);
        if (star.big) {
            put(float(star.x - 1), float(star.y), 0.45f);
            put(float(star.x + 1), float(star.y), 0.45f);
            put(float(star.x), float(star.y - 1), 0.45f);
            put(float(star.x), float(star.y + 1), 0.45f);
        }
    }
    land += "\n<circle cx=\"" + num(moon_x) + "\" cy=\"" + num(kMoonY) + "\" r=\"" + num(glow_r) +
            "\" fill=\"url(#glow)\"/>\n";
    land += "<circle cx=\"" + num(moon_x) + "\" cy=\"" + num(kMoonY) + "\" r=\"" + num(kMoonR) +
            "\" fill=\"url(#moon)\"/>\n";
    for (const Sea& sea : kSeas)
        land += "<circle cx=\"" + num(moon_x + sea.x) + "\" cy=\"" + num(kMoonY + sea.y) + "\" r=\"" + num(sea.r) +
                "\" fill=\"#000\" fill-opacity=\"0.14\"/>\n";
    // Far to near as in kLayers, since later SVG shapes cover earlier ones.
    for (size_t i = 0; i < std::size(kLayers); ++i) {
        const Layer& l = kLayers[i];
        std::string outline;
        float highest = horizon;
        for (float x = 0; x <= n; x += 4.0f) {
            float top = ridge(x + x0, l.base, l.amp, l.phase);
            // The smallest y, the top of the gradient. One gradient serves the whole ridge here,
            // where draw_mountains starts one in each column.
            highest = std::min(highest, top);
            outline += (x == 0 ? "M" : " L") + num(x) + "," + num(top);
        }
        const std::string id = "ridge" + std::to_string(i);
        defs += "<linearGradient id=\"" + id + "\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"" + num(highest) +
                "\" x2=\"0\" y2=\"" + num(horizon) + "\"><stop offset=\"0\" stop-color=\"" + hex(l.top) +
                "\"/><stop offset=\"1\" stop-color=\"" + hex(l.bottom) + "\"/></linearGradient>\n";
        land += "<path d=\"" + outline + " L" + num(n) + "," + num(horizon) + " L0," + num(horizon) +
                " Z\" fill=\"url(#" + id + ")\"/>\n";
        if (l.rim > 0) {
            // Moonlight on the ridge, strongest below the moon.
            defs += "<linearGradient id=\"" + id + "rim\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"0\" x2=\"" +
                    num(n) + "\" y2=\"0\">";
            for (float x = 0; x <= n; x += 50.0f) {
                // The same falloff as in draw_mountains, here used as the opacity of a fully lit
                // colour.
                float side = std::clamp(1.0f - std::fabs(x + x0 - kMoonX) / 320.0f, 0.0f, 1.0f);
                defs += "<stop offset=\"" + num(x / n) + "\" stop-color=\"" +
                        hex(add(l.top, {l.rim, l.rim, l.rim * 0.9f})) + "\" stop-opacity=\"" + num(side) + "\"/>";
            }
            defs += "</linearGradient>\n";
            land += "<path d=\"" + outline + "\" fill=\"none\" stroke=\"url(#" + id + "rim)\" stroke-width=\"2\"/>\n";
        }
    }
    for (const Pine& pine : pines()) {
        float x = float(pine.x) - x0, half = pine.height * 0.32f;
        // Drops trees wholly left of the crop; one that reaches in partly is kept and cut by the
        // picture's edge.
        if (x + half < 0) continue;
        land += "<path d=\"M" + num(x) + "," + num(pine.foot - pine.height) + " L" + num(x - half) + "," +
                num(pine.foot + 1) + " L" + num(x + half) + "," + num(pine.foot + 1) + " Z\" fill=\"" + hex({2, 2, 8}) +
                "\"/>";
    }
    land += "\n";

    // The lake mirrors the land, darker, with the moon's path in ripples.
    water += "<use xlink:href=\"#land\" transform=\"matrix(1 0 0 -1 0 " + num(2 * horizon - 1) + ")\"/>\n";
    // Stands in for draw_lake's darkening: opacity 0.48 lets 0.52 of the mirror through at the
    // horizon, and 0.6 lets 0.40 through at the bottom. The tint follows as well, since blue 4.5 *
    // 0.48 is about 2.2.
    water += "<rect y=\"" + num(horizon) + "\" width=\"" + num(n) + "\" height=\"" + num(n - horizon) +
             "\" fill=\"url(#deep)\"/>\n";
    // Repeats draw_lake's moon path pixel by pixel, so its constants must be kept the same in
    // both. It starts one row lower because the shore line covers the first row.
    for (int y = kHorizon + 1; y < kIconArtSize; ++y) {
        float depth = float(y - kHorizon) / float(H - kHorizon), spread = 8.0f + 60.0f * depth;
        for (int x = 0; x < kIconArtSize; ++x) {
            float off = std::fabs(float(x) + x0 - kMoonX) / spread;
            if (off >= 1.0f) continue;
            float ripple = std::sin(float(y) * 1.9f + std::sin((float(x) + x0) * 0.21f) * 2.0f);
            if (ripple <= 0.15f) continue;
            float k = (1.0f - off * off) * (0.55f - 0.35f * depth) * (ripple - 0.15f);
            water += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
                     "\" width=\"1\" height=\"1\" fill=\"" + hex({63, 61, 48}) + "\" fill-opacity=\"" +
                     num(std::min(1.0f, k * 0.75f)) + "\"/>";
        }
    }
    water += "\n<rect y=\"" + num(horizon) + "\" width=\"" + num(n) + "\" height=\"1\" fill=\"" + hex({2, 2, 8}) +
             "\"/>\n";

    // The letter: its font pixels as blocks, with shadow, rim, light and shade.
    Glyph g;
    glyph_of('Q', g);
    auto inked = [&](int gx, int gy) {
        // The row limits count everything above row 2 and below row 11 as empty, so the letter's
        // outer edges get their light and shade.
        return gx >= 0 && gx < kGlyphWidth && gy >= 2 && gy <= 11 && g[size_t(gy * kGlyphWidth + gx)];
    };
    // One path for all blocks of a layer, so that no seam shows between them.
    auto block = [&](int gx, int gy, float grow, float dx, float dy) {
        // grow widens the block on all four sides: font column 0, row 2 with grow 3 starts at
        // 49,63 and measures 36 by 34. All blocks run in the same direction, so overlapping ones
        // fill as one solid shape.
        float x = float(kIconLetterX + gx * kIconLetterSx) - grow + dx;
        float y = float(kIconLetterY + (gy - 2) * kIconLetterSy) - grow + dy;
        return "M" + num(x) + "," + num(y) + " h" + num(kIconLetterSx + 2 * grow) + " v" +
               num(kIconLetterSy + 2 * grow) + " h" + num(-(kIconLetterSx + 2 * grow)) + " Z ";
    };
    std::string shadow, rim, gold, light;
    const std::string bright = "fill=\"" + hex({63, 63, 52}) + "\" fill-opacity=\"0.6\"";
    // Black at 0.32 leaves 0.68 of the gold, the factor draw_gold_text uses for its shaded edges.
    const std::string shade = "fill=\"#000\" fill-opacity=\"0.32\"";
    for (int gy = 2; gy <= 11; ++gy)
        for (int gx = 0; gx < kGlyphWidth; ++gx) {
            if (!inked(gx, gy)) continue;
            shadow += block(gx, gy, 0, 6, 6);
            rim += block(gx, gy, 3, 0, 0);
            gold += block(gx, gy, 0, 0, 0);
            float x = float(kIconLetterX + gx * kIconLetterSx), y = float(kIconLetterY + (gy - 2) * kIconLetterSy);
            auto strip = [&](float sx, float sy, float w, float h, const std::string& fill) {
                light += "<rect x=\"" + num(sx) + "\" y=\"" + num(sy) + "\" width=\"" + num(w) + "\" height=\"" +
                         num(h) + "\" " + fill + "/>";
            };
            // Strips go only on sides without an inked neighbour, so no lines appear inside the
            // letter.
            if (!inked(gx, gy - 1)) strip(x, y, kIconLetterSx, 2, bright);
            if (!inked(gx - 1, gy)) strip(x, y, 2, kIconLetterSy, bright);
            if (!inked(gx, gy + 1)) strip(x, y + kIconLetterSy - 2, kIconLetterSx, 2, shade);
            if (!inked(gx + 1, gy)) strip(x + kIconLetterSx - 2, y, 2, kIconLetterSy, shade);
        }
    // Bottom to top: shadow, rim, gold, then the edge strips.
    letter = "<path d=\"" + shadow + "\" fill=\"#000\" fill-opacity=\"0.7\"/>\n<path d=\"" + rim + "\" fill=\"" +
             hex(kRim) + "\"/>\n<path d=\"" + gold + "\" fill=\"url(#gold)\"/>\n" + light + "\n";

    // The land group has to carry the id that the water's use element refers to. The water is
    // clipped to below the horizon, or the flipped land would cover the sky.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"" +
           num(n) + "\" height=\"" + num(n) + "\" viewBox=\"0 0 " + num(n) + " " + num(n) + "\">\n<defs>\n" + defs +
           "</defs>\n<g clip-path=\"url(#round)\">\n<g id=\"land\">\n" + land +
           "</g>\n<g clip-path=\"url(#water)\">\n" + water + "</g>\n" + letter + "</g>\n</svg>\n";
}

Picture make_sheet() {
    Picture pic(kSheetWidth, kSheetHeight);
    // The sheet's own palette: its three working colours, then a grey ramp.
    for (int i = 0; i < 256; ++i)
        for (int k = 0; k < 3; ++k) pic.palette[size_t(3 * i + k)] = uint8_t(i / 4);
    // Must run after the grey ramp above, which fills all 256 entries and would overwrite these
    // colours.
    auto set = [&](uint8_t i, uint8_t r, uint8_t g, uint8_t b) {
        pic.palette[size_t(3 * i)] = r;
        pic.palette[size_t(3 * i + 1)] = g;
        pic.palette[size_t(3 * i + 2)] = b;
    };
    set(0, 0, 0, 0);
    set(kSheetText, 63, 63, 56);
    set(kSheetPointerEdge, 2, 2, 6);
    set(kSheetPointerFill, 63, 63, 63);

    for (int y = 0; y < kPointerHeight; ++y)
        for (int x = 0; x < kPointerWidth; ++x) {
            // Indexes the strings directly, so kPointer needs kPointerHeight rows of at least
            // kPointerWidth characters.
            char ch = kPointer[y][x];
            if (ch != '.') pic.at(kPointerX + x, kPointerY + y) = ch == 'X' ? kSheetPointerEdge : kSheetPointerFill;
        }
    for (int z = 0; z < kGlyphCount; ++z) {
        Glyph g;
        // Glyphs stand side by side in the order of kGlyphOrder, so a reader of the sheet finds
        // glyph z at kFontX + z * kGlyphWidth.
        glyph_of(static_cast<unsigned char>(kGlyphOrder[size_t(z)]), g);
        for (int y = 0; y < kGlyphHeight; ++y)
            for (int x = 0; x < kGlyphWidth; ++x)
                if (g[size_t(y * kGlyphWidth + x)]) pic.at(kFontX + z * kGlyphWidth + x, kFontY + y) = kSheetText;
    }
    return pic;
}

}  // namespace mkmedium
