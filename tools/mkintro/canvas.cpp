/*
 * Puts shapes, lines and words into a 320 x 200 frame as palette entry numbers, and separately
 * sets the colours behind those numbers. Drawing ends in two writers that clip to the picture: put
 * for single pixels and rect for blocks, which text uses for each inked dot. Colours are doubles
 * from 0 to 1 until they are stored, when they are rounded to 0..63, so a colour read back is the
 * rounded one. The random numbers follow from the seed alone.
 */
#include "mkintro/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace intro {
namespace {

// for_each_dot reads exactly five characters from each of the seven rows, so a new glyph must fill
// all of them, blanks included.
struct Glyph {
    char c;
    const char* rows[7];
};

// Five dots wide, seven high; '#' is ink.
constexpr Glyph kFont[] = {
    {'A', {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'B', {"#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "}},
    {'C', {" ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### "}},
    {'D', {"#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### "}},
    {'E', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"}},
    {'F', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "}},
    {'G', {" ### ", "#   #", "#    ", "# ###", "#   #", "#   #", " ####"}},
    {'H', {"#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'I', {" ### ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'J', {"  ###", "   # ", "   # ", "   # ", "   # ", "#  # ", " ##  "}},
    {'K', {"#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"}},
    {'L', {"#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"}},
    {'M', {"#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"}},
    {'N', {"#   #", "##  #", "# # #", "#  ##", "#   #", "#   #", "#   #"}},
    {'O', {" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'P', {"#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "}},
    {'Q', {" ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #"}},
    {'R', {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"}},
    {'S', {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "}},
    {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'U', {"#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'V', {"#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "}},
    {'W', {"#   #", "#   #", "#   #", "# # #", "# # #", "## ##", "#   #"}},
    {'X', {"#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"}},
    {'Y', {"#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'Z', {"#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####"}},
    {'0', {" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "}},
    {'1', {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'2', {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}},
    {'3', {"#####", "   # ", "  #  ", "   # ", "    #", "#   #", " ### "}},
    {'4', {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "}},
    {'5', {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "}},
    {'6', {"  ## ", " #   ", "#    ", "#### ", "#   #", "#   #", " ### "}},
    {'7', {"#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "}},
    {'8', {" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "}},
    {'9', {" ### ", "#   #", "#   #", " ####", "    #", "   # ", " ##  "}},
    {'.', {"     ", "     ", "     ", "     ", "     ", " ##  ", " ##  "}},
    {',', {"     ", "     ", "     ", "     ", " ##  ", "  #  ", " #   "}},
    {'!', {"  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "     ", "  #  "}},
    {'?', {" ### ", "#   #", "    #", "   # ", "  #  ", "     ", "  #  "}},
    {'-', {"     ", "     ", "     ", "#####", "     ", "     ", "     "}},
    {':', {"     ", " ##  ", " ##  ", "     ", " ##  ", " ##  ", "     "}},
    {'\'', {"  #  ", "  #  ", " #   ", "     ", "     ", "     ", "     "}},
};

// The search is by exact character, so lower case letters find nothing and come out blank.
const Glyph* glyph(char c) {
    for (const Glyph& g : kFont)
        if (g.c == c) return &g;
    return nullptr;  // blank, like a space
}

// Calls dot(x, y, font row) for the top-left pixel of every inked dot.
template <class Dot>
void for_each_dot(int x, int y, std::string_view s, int size, Dot dot) {
    for (char ch : s) {
        if (const Glyph* g = glyph(ch))
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col)
                    if (g->rows[row][col] == '#') dot(x + col * size, y + row * size, row);
        // Moves on for unknown characters too: five dots of letter and one of gap, so 24 pixels at
        // size 4.
        x += 6 * size;
    }
}

uint8_t to_dac(double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 63.0)); }

}  // namespace

// t is not limited: values outside 0..1 run past a or b and are cut when the colour is stored.
Rgb mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

Rgb scale(Rgb c, double k) { return {c.r * k, c.g * k, c.b * k}; }

// An xorshift step. A state of 0 would stay 0 for ever, so the seed must not be zero.
uint32_t Rng::next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// Uses the upper 24 bits; the largest result is 16777215 / 16777216, just below 1.
double Rng::unit() { return (next() >> 8) / double(1 << 24); }

// Needs lo <= hi: with hi = lo - 1 the divisor would be zero. range(-7, 7) takes the remainder by
// 15 and adds -7.
int Rng::range(int lo, int hi) { return lo + int(next() % uint32_t(hi - lo + 1)); }

void Canvas::clear(uint8_t c) { std::fill(pixels.begin(), pixels.end(), c); }

// Clips the corners first, so rect(-3, 0, 5, 1) fills columns 0 and 1. A rectangle outside the
// picture, or one with no width or height, leaves the loops empty.
void Canvas::rect(int x, int y, int w, int h, uint8_t c) {
    int x0 = std::max(x, 0), x1 = std::min(x + w, W);
    int y0 = std::max(y, 0), y1 = std::min(y + h, H);
    for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx) pixels[size_t(yy) * W + size_t(xx)] = c;
}

void Canvas::disc(int cx, int cy, int r, uint8_t c) {
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx)
            if (dx * dx + dy * dy <= r * r + r) put(cx + dx, cy + dy, c);
}

void Canvas::line(int x0, int y0, int x1, int y1, uint8_t c) {
    int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    // Bresenham's walk with dy kept negative, so one loop serves all directions. Both tests use e2
    // from before the step and may both pass, which moves diagonally. From (0, 0) to (3, 1) it
    // sets (0, 0), (1, 0), (2, 1) and (3, 1). The end test follows put, so a line of no length
    // still draws a dot.
    for (int err = dx + dy;;) {
        put(x0, y0, c);
        if (x0 == x1 && y0 == y1) break;
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

void Canvas::text(int x, int y, std::string_view s, int size, uint8_t c) {
    for_each_dot(x, y, s, size, [&](int dx, int dy, int) { rect(dx, dy, size, size, c); });
}

void Canvas::text_rows(int x, int y, std::string_view s, int size, int first) {
    for_each_dot(x, y, s, size, [&](int dx, int dy, int row) {
        // A text uses 7 * size entries from first on, one per pixel row: at size 2, font row 3
        // takes first + 6 and first + 7. They must end by entry 255 to avoid wrapping.
        for (int r = 0; r < size; ++r) rect(dx, dy + r, size, 1, uint8_t(first + row * size + r));
    });
}

// The gap after the last character is left out, so six characters at size 4 are 140 wide, not 144.
// Without its own case the empty text would come out as -size.
int Canvas::text_width(std::string_view s, int size) { return s.empty() ? 0 : int(s.size()) * 6 * size - size; }

// index is not checked and must be 0..255.
void Canvas::colour(int index, Rgb c) {
    palette[3 * index] = to_dac(c.r);
    palette[3 * index + 1] = to_dac(c.g);
    palette[3 * index + 2] = to_dac(c.b);
}

void Canvas::ramp(int from, int to, Rgb a, Rgb b) {
    // A ramp of one entry takes colour a, since its step would divide by zero. With from above to
    // nothing is set.
    for (int i = from; i <= to; ++i) colour(i, mix(a, b, to == from ? 0.0 : double(i - from) / (to - from)));
}

// Gives what the palette holds now, so set an entry before reading it.
Rgb Canvas::colour_of(int index) const {
    return {palette[3 * index] / 63.0, palette[3 * index + 1] / 63.0, palette[3 * index + 2] / 63.0};
}

flienc::Palette faded(const flienc::Palette& p, double k) {
    flienc::Palette out;
    for (size_t i = 0; i < p.size(); ++i) out[i] = to_dac(p[i] / 63.0 * k);
    return out;
}

}  // namespace intro
