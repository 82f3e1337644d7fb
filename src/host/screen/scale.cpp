/*
 * Turns a palette picture into opaque 32-bit pixels and resizes it. The pixels from argb_of are
 * packed, as the scaling code expects its source. They can be enlarged by whole factors and then
 * blended to any size with smooth_to, or SharpScaler can sample that enlargement straight from the
 * source without storing it. SharpScaler::set must come first, since rows and reach read the tap
 * tables it builds; reach gives the output rows that depend on a span of source rows, in the
 * inclusive form rows takes.
 */
#include "host/screen/scale.h"

#include <algorithm>
#include <cmath>

#include "host/record/png_io.h"

namespace host {

// Converts the 256 colours once, so each pixel costs one lookup. Source rows are s.pitch bytes
// apart, while the output has no padding.
void argb_of(const pc::Screen& s, std::vector<uint32_t>& out) {
    uint32_t palette[256];
    for (int i = 0; i < 256; ++i) {
        palette[i] = 0xFF000000u | uint32_t(dac_to_8bit(s.dac[i * 3])) << 16 |
                     uint32_t(dac_to_8bit(s.dac[i * 3 + 1])) << 8 | dac_to_8bit(s.dac[i * 3 + 2]);
    }
    out.resize(size_t(s.width) * size_t(s.height));
    for (int y = 0; y < s.height; ++y) {
        const uint8_t* src = s.pixels + size_t(y) * size_t(s.pitch);
        uint32_t* dst = out.data() + size_t(y) * size_t(s.width);
        for (int x = 0; x < s.width; ++x) dst[x] = palette[src[x]];
    }
}

// Rounds up, so the enlargement is never smaller than the destination: 320 pixels to 1000 give
// (1000 + 319) / 320 = 4, hence 1280. An empty picture or destination gives 1.
void sharp_factors(int pic_w, int pic_h, int dst_w, int dst_h, int& sx, int& sy) {
    sx = pic_w > 0 ? std::max(1, (dst_w + pic_w - 1) / pic_w) : 1;
    sy = pic_h > 0 ? std::max(1, (dst_h + pic_h - 1) / pic_h) : 1;
}

void enlarge(const uint32_t* src, int w, int h, int sx, int sy, std::vector<uint32_t>& out) {
    const size_t ow = size_t(w) * size_t(sx);
    out.resize(ow * size_t(h) * size_t(sy));
    for (int y = 0; y < h; ++y) {
        uint32_t* row = out.data() + size_t(y) * size_t(sy) * ow;
        const uint32_t* in = src + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) std::fill_n(row + size_t(x) * size_t(sx), sx, in[x]);
        for (int r = 1; r < sy; ++r) std::copy_n(row, ow, row + size_t(r) * ow);
    }
}

// Here pitch counts bytes, not pixels, and bytes past the enlarged width in each row stay
// untouched.
void enlarge_into(const uint32_t* src, int w, int h, int sx, int sy, void* out, int pitch) {
    const size_t ow = size_t(w) * size_t(sx);
    uint8_t* base = static_cast<uint8_t*>(out);
    for (int y = 0; y < h; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(base + size_t(y) * size_t(sy) * size_t(pitch));
        const uint32_t* in = src + size_t(y) * size_t(w);
        if (sx == 1) {
            std::copy_n(in, w, row);
        } else {
            for (int x = 0; x < w; ++x) std::fill_n(row + size_t(x) * size_t(sx), sx, in[x]);
        }
        for (int r = 1; r < sy; ++r)
            std::copy_n(row, ow,
                        reinterpret_cast<uint32_t*>(base + (size_t(y) * size_t(sy) + size_t(r)) * size_t(pitch)));
    }
}

void smooth_to(const uint32_t* src, int sw, int sh, int dw, int dh, std::vector<uint32_t>& out) {
    out.resize(size_t(dw) * size_t(dh));
    auto axis = [](int d, int s, std::vector<int>& i0, std::vector<int>& f) {
        i0.resize(size_t(d));
        f.resize(size_t(d));
        for (int k = 0; k < d; ++k) {
            // Lines up pixel centres. For s = 2 and d = 4, k = 1 gives 0.25, so pixel 0 with
            // weight 64 of 256 for its neighbour; k = 0 gives -0.25, clamped to 0. The source
            // needs at least one pixel, or the clamp's bounds cross.
            double pos = (k + 0.5) * s / d - 0.5;
            pos = std::clamp(pos, 0.0, double(s - 1));
            int a = std::min(int(pos), s - 1);
            i0[size_t(k)] = a;
            f[size_t(k)] = int(std::lround((pos - a) * 256));
        }
    };
    std::vector<int> x0, fx, y0, fy;
    axis(dw, sw, x0, fx);
    axis(dh, sh, y0, fy);
    for (int y = 0; y < dh; ++y) {
        const uint32_t* r0 = src + size_t(y0[size_t(y)]) * size_t(sw);
        const uint32_t* r1 = src + size_t(std::min(y0[size_t(y)] + 1, sh - 1)) * size_t(sw);
        const int wy = fy[size_t(y)];
        uint32_t* o = out.data() + size_t(y) * size_t(dw);
        for (int x = 0; x < dw; ++x) {
            const int a = x0[size_t(x)], b = std::min(a + 1, sw - 1), wx = fx[size_t(x)];
            uint32_t p = 0xFF000000u;
            for (int shift = 0; shift < 24; shift += 8) {
                auto c = [&](uint32_t v) { return int((v >> shift) & 0xFF); };
                int top = c(r0[a]) * (256 - wx) + c(r0[b]) * wx;
                int bottom = c(r1[a]) * (256 - wx) + c(r1[b]) * wx;
                // The weights of both directions multiply to 65536, so adding 32768 before the
                // shift rounds to nearest.
                int v = (top * (256 - wy) + bottom * wy + 32768) >> 16;
                p |= uint32_t(std::clamp(v, 0, 255)) << shift;
            }
            o[x] = p;
        }
    }
}

std::vector<SharpScaler::Tap> SharpScaler::taps(int src, int scale, int out) {
    // As smooth_to samples the enlargement: centre on centre, then the two
    // enlarged pixels either side, each standing for its source pixel.
    std::vector<Tap> t(size_t(std::max(out, 0)));
    const int big = src * scale;
    for (int k = 0; k < out; ++k) {
        double pos = std::clamp((k + 0.5) * big / out - 0.5, 0.0, double(big - 1));
        int e = std::min(int(pos), big - 1);
        int f = int(std::lround((pos - e) * 256));
        int a = e / scale, b = std::min(e + 1, big - 1) / scale;
        // Only an output pixel straddling two source pixels blends. With src 2, scale 2 and out 3,
        // the taps are {0,0,0}, {0,1,128} and {1,1,0}. Weight 0 always comes with a == b, so reach
        // doesn't count an unused neighbour.
        t[size_t(k)] = a == b || f == 0 ? Tap{a, a, 0} : Tap{a, b, f};
    }
    return t;
}

void SharpScaler::set(int pic_w, int pic_h, int dw, int dh) {
    // The tables depend on these four sizes alone, so calls with unchanged sizes cost nothing.
    if (pic_w == pw_ && pic_h == ph_ && dw == dw_ && dh == dh_) return;
    pw_ = pic_w;
    ph_ = pic_h;
    dw_ = dw;
    dh_ = dh;
    int sx = 1, sy = 1;
    sharp_factors(pic_w, pic_h, dw, dh, sx, sy);
    x_ = taps(pic_w, sx, dw);
    y_ = taps(pic_h, sy, dh);
}

namespace {
// w is the share of q, from 0 to 256; equal pixels skip the arithmetic.
inline uint32_t mix(uint32_t p, uint32_t q, int w) {
    if (w == 0 || p == q) return p;
    uint32_t out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        int a = int((p >> shift) & 0xFF), b = int((q >> shift) & 0xFF);
        out |= uint32_t((a * (256 - w) + b * w + 128) >> 8) << shift;
    }
    return out;
}
}  // namespace

// Draws output rows y0 to y1, both included; out points at row y0, but src at the whole picture's
// start.
void SharpScaler::rows(const uint32_t* src, int y0, int y1, void* out, int pitch) const {
    // Two source rows resampled across, kept while output rows use them.
    std::vector<uint32_t> slot[2] = {std::vector<uint32_t>(size_t(dw_)), std::vector<uint32_t>(size_t(dw_))};
    int held[2] = {-1, -1};
    auto across = [&](int row, int keep) -> const uint32_t* {
        for (int k = 0; k < 2; ++k)
            if (held[k] == row) return slot[k].data();
        // Spares the slot holding the other row of this blend; otherwise computing b could
        // overwrite the pixels a points to.
        const int k = held[0] == keep ? 1 : 0;
        const uint32_t* in = src + size_t(row) * size_t(pw_);
        uint32_t* to = slot[k].data();
        for (int x = 0; x < dw_; ++x) {
            const Tap& t = x_[size_t(x)];
            to[x] = mix(in[t.a], in[t.b], t.w);
        }
        held[k] = row;
        return to;
    };
    for (int y = y0; y <= y1; ++y) {
        const Tap& t = y_[size_t(y)];
        uint32_t* to = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(out) + size_t(y - y0) * size_t(pitch));
        const uint32_t* a = across(t.a, t.b);
        if (t.w == 0) {
            std::copy_n(a, dw_, to);
            continue;
        }
        const uint32_t* b = across(t.b, t.a);
        for (int x = 0; x < dw_; ++x) to[x] = mix(a[x], b[x], t.w);
    }
}

// When no output row uses the span, y0 = dh_ and y1 = -1 make the loop in rows empty.
void SharpScaler::reach(int top, int bottom, int& y0, int& y1) const {
    y0 = dh_;
    y1 = -1;
    for (int y = 0; y < dh_; ++y) {
        const Tap& t = y_[size_t(y)];
        if (t.b >= top && t.a <= bottom) {
            y0 = std::min(y0, y);
            y1 = y;
        }
    }
}

}  // namespace host
