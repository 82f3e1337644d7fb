// Lines between two points, clipped to the clip window, and vertical lines.
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "vesa/vesa.h"
#include "vesa/vesa_bank.h"

namespace inst {

namespace {

// Clips the line (x1, y1)-(x2, y2) to the clip window; false when nothing of
// it is left. On acceptance y1 <= y2. Products and quotients as in 32-bit
// arithmetic, quotients truncated toward zero.
bool clip_lv(int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2) {
    const int32_t l = x_winn, r = sx_winn - 1, t = y_winn, b = sy_winn - 1;
    if (x1 > x2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    int64_t dx = x2 - x1, dy = y2 - y1;
    if (x2 < l) return false;
    if (x1 < l) {
        y1 = int32_t(y1 + (l - x1) * dy / dx);
        x1 = l;
    }
    if (x1 > r) return false;
    if (x2 > r) {
        y2 = int32_t(y2 + (r - x2) * dy / dx);
        x2 = r;
    }
    if (y1 > y2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
        dx = x2 - x1;
        dy = y2 - y1;
    }
    if (y2 < t) return false;
    if (y1 < t) {
        if (dy == 0) return false;  // a line that crosses the edge has dy != 0
        x1 = int32_t(x1 + (t - y1) * dx / dy);
        y1 = t;
    }
    if (y1 > b) return false;
    if (y2 > b) {
        if (dy == 0) return false;
        x2 = int32_t(x2 + (b - y2) * dx / dy);
        y2 = b;
    }
    // The truncated quotients of a very flat or steep line can leave an end
    // a little outside the window; it is held at the window's edge so that
    // nothing is drawn outside it.
    x1 = std::clamp(x1, l, r);
    x2 = std::clamp(x2, l, r);
    y1 = std::clamp(y1, t, b);
    y2 = std::clamp(y2, t, b);
    return true;
}

}  // namespace

void line_v(int16_t ax1, int16_t ay1, int16_t ax2, int16_t ay2, int16_t colour) {
    // A clip window that is not within the screen would let the line leave
    // the visible rows; nothing is drawn then.
    if (x_winn < 0 || sx_winn > kScreenW || x_winn >= sx_winn || y_winn < 0 || sy_winn > kScreenH || y_winn >= sy_winn)
        return;
    int32_t x1 = ax1, y1 = ay1, x2 = ax2, y2 = ay2;
    if (!clip_lv(x1, y1, x2, y2)) return;
    const int32_t adx = std::abs(x2 - x1), ady = std::abs(y2 - y1);
    const int32_t n = std::max(adx, ady);
    int32_t err = n / 2;
    if (adx + ady == 0 || VESA_WR_WIN == 2) return;

    // From the end with the smaller x; a vertical line from (x2, y2), its
    // lower end.
    int32_t sx = x2, sy = y2, ey = y1;
    if (x1 < x2) {
        sx = x1;
        sy = y1;
        ey = y2;
    }
    const bool down = ey >= sy;

    pc::VideoWindow scr = bank::screen();
    const uint8_t c = uint8_t(colour);
    uint16_t off, pos;
    bank::split(sx, sy, off, pos);
    set_win(VESA_WR_WIN, pos);
    scr[off] = c;
    for (int32_t i = 0; i < n; ++i) {
        if (err < adx) {
            err += ady;
            if (++off == 0) next_win(VESA_WR_WIN, pos);
        }
        if (err >= adx) {
            err -= adx;
            uint16_t before = off;
            if (down) {
                off = uint16_t(off + kScreenW);
                if (off < before) next_win(VESA_WR_WIN, pos);
            } else {
                off = uint16_t(off - kScreenW);
                if (off > before) {
                    pos = uint16_t(pos - VESA_GRAN);
                    set_win(VESA_WR_WIN, pos);
                }
            }
        }
        scr[off] = c;
    }
}

void linev_v(int16_t x, int16_t y, int16_t len, int16_t colour) {
    // The far end is held to the 16-bit range instead of wrapping round.
    int32_t end = len > 0 ? int32_t(y) + len - 1 : int32_t(y) + len + 1;
    line_v(x, y, x, int16_t(std::clamp<int32_t>(end, INT16_MIN, INT16_MAX)), colour);
}

}  // namespace inst
