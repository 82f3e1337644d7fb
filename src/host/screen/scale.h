// Enlarging pictures the sharp way: whole pixels first, then smoothed only
// in the last fraction, so that the rows of 320 x 200 stay even at any size.
// The window does the last step with the renderer's linear filter; the
// screenshot key does it here.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/frontend.h"

namespace host {

// The screen as 0xAARRGGBB pixels, rows packed.
void argb_of(const pc::Screen& screen, std::vector<uint32_t>& out);

// The whole-pixel factors that first reach or pass `dst_w` x `dst_h`.
void sharp_factors(int pic_w, int pic_h, int dst_w, int dst_h, int& sx, int& sy);

// Each pixel repeated `sx` times across and `sy` times down.
void enlarge(const uint32_t* src, int w, int h, int sx, int sy, std::vector<uint32_t>& out);
// The same into rows `pitch` bytes apart (a locked texture's).
void enlarge_into(const uint32_t* src, int w, int h, int sx, int sy, void* out, int pitch);

// Linear filtering down (or up) to `dw` x `dh`, pixel centres on pixel centres.
void smooth_to(const uint32_t* src, int sw, int sh, int dw, int dh, std::vector<uint32_t>& out);

// The same two steps in one, straight to `dw` x `dh`: what
// smooth_to(enlarge(...)) gives, for a renderer that draws pixels 1:1.
// Most output pixels are one source pixel; only those at the edge of a
// whole-pixel block mix two (or four).
class SharpScaler {
public:
    void set(int pic_w, int pic_h, int dw, int dh);
    int width() const { return dw_; }
    int height() const { return dh_; }
    // Output rows [y0, y1] from `src` (pic_w x pic_h ARGB) into rows
    // `pitch` bytes apart, the first at `out`.
    void rows(const uint32_t* src, int y0, int y1, void* out, int pitch) const;
    // The output rows that source rows [top, bottom] reach.
    void reach(int top, int bottom, int& y0, int& y1) const;

private:
    struct Tap {
        int a, b, w;  // source indices and the weight of b, of 256
    };
    static std::vector<Tap> taps(int src, int scale, int out);
    int pw_ = 0, ph_ = 0, dw_ = 0, dh_ = 0;
    std::vector<Tap> x_, y_;
};

}  // namespace host
