// Mode 0x101 set-up, bank windows, block transfers and horizontal runs.
#include "vesa/vesa.h"

#include <algorithm>
#include <cstring>

#include "vesa/vesa_bank.h"

namespace inst {

uint8_t VESA_BUF[512];
pc::RealAddr WIN_FUNC = 0;
int16_t VESA_RD_WIN = 2;
int16_t VESA_WR_WIN = 2;
int16_t VESA_GRAN = 1;
int16_t x_winn = 0, sx_winn = kScreenW, y_winn = 0, sy_winn = kScreenH;

void reset_state() {
    std::memset(VESA_BUF, 0, sizeof VESA_BUF);
    WIN_FUNC = 0;
    VESA_RD_WIN = 2;
    VESA_WR_WIN = 2;
    VESA_GRAN = 1;
    x_winn = 0;
    sx_winn = kScreenW;
    y_winn = 0;
    sy_winn = kScreenH;
}

namespace {

uint16_t word_at(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

void put_word(uint8_t* p, int16_t v) {
    p[0] = uint8_t(uint16_t(v));
    p[1] = uint8_t(uint16_t(v) >> 8);
}

// Bytes from p to the end of conventional memory at A0000h; 0 for a pointer
// outside it. Picture blocks are never walked past that end.
uint32_t block_room(const uint8_t* p) {
    uint32_t a = pc::phys_of(p);
    return a < 0xA0000 ? 0xA0000 - a : 0;
}

// Rows from row `first` on, `stride` bytes apart, whose `cols` bytes lie
// within the `room` bytes of a block's pixel area.
int32_t rows_in_block(uint32_t room, int64_t first, int32_t cols, int32_t stride) {
    if (int64_t(room) < first + cols) return 0;
    return int32_t(std::min<int64_t>((int64_t(room) - first - cols) / stride + 1, INT32_MAX));
}

// Selects `position` for `window` through the window function.
void win_func(int16_t window, uint16_t position) {
    if (window != 0 && window != 1) return;
    if (WIN_FUNC == 0) {
        set_win(window, position);
        return;
    }
    pc::Regs r;
    r.set_bh(0);
    r.set_bl(uint8_t(window));
    r.dx = position;
    pc::call_far(WIN_FUNC, r);
}

// A screen rectangle after the cuts of the put/get operations: columns
// x .. x + cols - 1 of rows y .. y + rows - 1, taken from (or stored to) the
// block pixels from index `first` on, `stride` bytes a row.
struct Rect {
    int32_t x, y, cols, rows;
    int64_t first;
    int32_t stride;
};

// Left and top cut against column 0 and row 0; then, for safety, the cut at
// column 640, at the end of the video memory and at the end of the block.
// False when nothing is left.
bool cut_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t room, Rect& c) {
    if (w <= 0 || h <= 0) return false;
    int32_t dx = 0, dy = 0;
    if (x < 0) {
        if (x + w <= 0) return false;
        dx = -x;
        w = x + w;
        x = 0;
    }
    if (y < 0) {
        if (y + h <= 0) return false;
        dy = -y;
        h = y + h;
        y = 0;
    }
    if (x >= kScreenW) return false;
    c.stride = w + dx;
    c.cols = std::min(w, kScreenW - x);
    c.first = int64_t(dy) * c.stride + dx;
    c.x = x;
    c.y = y;
    c.rows = std::min({h, bank::rows_in_video(x, y, c.cols), rows_in_block(room, c.first, c.cols, c.stride)});
    return c.rows > 0;
}

enum class Rule { Transparent, Opaque, Background };

// Stores n block bytes from src at d by the rule.
template <Rule rule>
void put_span(uint8_t* __restrict d, const uint8_t* __restrict src, int32_t n, uint8_t bg) {
    if constexpr (rule == Rule::Opaque) {
        std::memcpy(d, src, size_t(n));
    } else if constexpr (rule == Rule::Background) {
        for (int32_t i = 0; i < n; ++i) d[i] = src[i] ? src[i] : bg;
    } else {
        for (int32_t i = 0; i < n; ++i) {
            if (src[i]) d[i] = src[i];
        }
    }
}

// Eight bytes by an opaque or background rule, as put_span stores them:
// the width of a glyph, taken as one word. (A transparent put leaves the
// bytes under the picture's zeros untouched and is never read back.)
template <Rule rule>
void put_8(uint8_t* d, const uint8_t* src, uint8_t bg) {
    static_assert(rule != Rule::Transparent);
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL, kHigh = 0x8080808080808080ULL;
    uint64_t s;
    std::memcpy(&s, src, 8);
    if constexpr (rule == Rule::Background) {
        // Bit 7 of each byte tells whether the byte is not 0; spread to all 8 bits.
        uint64_t keep = (((((s & kLow7) + kLow7) | s) & kHigh) >> 7) * 0xFF;
        s = (s & keep) | (uint64_t(bg) * 0x0101010101010101ULL & ~keep);
    }
    std::memcpy(d, &s, 8);
}

// Bytes from offset `off` to the end of the window.
int32_t window_left(uint16_t off) { return 0x10000 - int32_t(off); }

// The copy loop of the three put/show operations. A row is stored in at most
// two pieces, split where the offset passes 0xFFFF and the bank steps. Rows
// that neither reach the end of the window nor step past it go without the
// checks, and a row of eight bytes in one word.
template <Rule rule>
void put_rows(const Rect& c, const uint8_t* src, uint8_t bg) {
    if (VESA_WR_WIN == 2) return;
    pc::VideoWindow scr = bank::screen();
    uint16_t off, pos;
    bank::split(c.x, c.y, off, pos);
    set_win(VESA_WR_WIN, pos);
    const uint16_t step = uint16_t(kScreenW - c.cols);
    for (int32_t r = 0; r < c.rows;) {
        // Rows from here on whose bytes and step stay below offset 0xFFFF.
        int32_t plain = off <= 0xFFFF - kScreenW ? (0xFFFF - off) / kScreenW : 0;
        plain = std::min(plain, c.rows - r);
        if (plain > 0) {
            uint8_t* d = scr + off;
            bool words = false;
            if constexpr (rule != Rule::Transparent) {
                words = c.cols == 8;
                if (words)
                    for (int32_t k = 0; k < plain; ++k, d += kScreenW, src += c.stride) put_8<rule>(d, src, bg);
            }
            if (!words)
                for (int32_t k = 0; k < plain; ++k, d += kScreenW, src += c.stride) put_span<rule>(d, src, c.cols, bg);
            off = uint16_t(off + plain * kScreenW);
            r += plain;
            continue;
        }
        for (int32_t i = 0; i < c.cols;) {
            int32_t n = std::min(c.cols - i, window_left(off));
            put_span<rule>(scr + off, src + i, n, bg);
            i += n;
            off = uint16_t(off + n);
            if (off == 0) inc_win(pos);
        }
        uint16_t before = off;
        off = uint16_t(off + step);
        if (off < before) inc_win(pos);
        ++r;
        src += c.stride;
    }
}

}  // namespace

namespace bank {

pc::VideoWindow screen() { return pc::video_window(); }

void split(int32_t x, int32_t y, uint16_t& offset, uint16_t& position) {
    uint32_t addr = uint32_t(kScreenW) * uint16_t(y) + uint16_t(x);
    offset = uint16_t(addr);
    position = uint16_t((addr >> 16) * uint16_t(VESA_GRAN));
}

int32_t rows_in_video(int32_t x, int32_t y, int32_t cols) {
    int64_t room = int64_t(kVideoBytes) - x - cols;  // 640 * row must not exceed this
    if (room < 0 || y < 0) return 0;
    return int32_t(std::clamp<int64_t>(room / kScreenW - y + 1, 0, INT32_MAX));
}

}  // namespace bank

int16_t set_640_480() {
    // The BIOS fills the block by real-mode address: the program's own
    // static copy of VESA_BUF, in its data segment.
    uint8_t* info = static_cast<uint8_t*>(pc::static_data(VESA_BUF, sizeof VESA_BUF));
    if (!info) return 0;
    std::memset(info, 0, sizeof VESA_BUF);
    pc::Regs r;
    r.ax = 0x4F01;
    r.cx = 0x101;
    pc::RealAddr where = pc::real_of(info);
    r.es = pc::real_seg(where);
    r.di = pc::real_off(where);
    pc::int86(0x10, r);
    bool answered = r.al() == 0x4F && r.ah() == 0;
    if (answered) std::memcpy(VESA_BUF, info, sizeof VESA_BUF);
    if (!answered) return 0;

    // Only windows of 64 KB moved in steps that divide 64 KB fit the bank
    // model; anything else counts as no usable VESA BIOS.
    uint16_t gran = word_at(VESA_BUF + 4);
    if (gran == 0 || gran > 64 || 64 % gran != 0) return 0;
    if (word_at(VESA_BUF + 6) < 64) return 0;

    VESA_GRAN = int16_t(64 / gran);
    WIN_FUNC = pc::make_real(word_at(VESA_BUF + 14), word_at(VESA_BUF + 12));

    // Reading prefers window A, writing window B. A window elsewhere than at
    // A000h cannot be used.
    uint8_t a = VESA_BUF[2], b = VESA_BUF[3];
    bool a_usable = (a & 1) && word_at(VESA_BUF + 8) == 0xA000;
    bool b_usable = (b & 1) && word_at(VESA_BUF + 10) == 0xA000;
    VESA_RD_WIN = 2;
    VESA_WR_WIN = 2;
    if (a_usable) {
        if (a & 2) VESA_RD_WIN = 0;
        if (a & 4) VESA_WR_WIN = 0;
    }
    if (b_usable) {
        if ((b & 2) && VESA_RD_WIN == 2) VESA_RD_WIN = 1;
        if (b & 4) VESA_WR_WIN = 1;
    }

    r = pc::Regs{};
    r.ax = 0x4F02;
    r.bx = 0x101;
    pc::int86(0x10, r);
    if (r.ax != 0x004F) return 0;

    r = pc::Regs{};
    r.ax = 0x4F06;
    r.bx = 0x0001;
    pc::int86(0x10, r);
    if (r.cx != kScreenW) {
        r = pc::Regs{};
        r.ax = 0x4F06;
        r.bx = 0x0000;
        r.cx = kScreenW;
        pc::int86(0x10, r);
    }
    return 1;
}

void set_win(int16_t window, uint16_t position) {
    if (window != 0 && window != 1) return;
    pc::Regs r;
    r.ax = 0x4F05;
    r.set_bh(0);
    r.set_bl(uint8_t(window));
    r.dx = position;
    pc::int86(0x10, r);
}

void next_win(int16_t window, uint16_t& position) {
    position = uint16_t(position + VESA_GRAN);
    set_win(window, position);
}

void inc_win(uint16_t& position) {
    position = uint16_t(position + VESA_GRAN);
    win_func(VESA_WR_WIN, position);
    win_func(VESA_RD_WIN, position);
}

void ppic_vesa(int16_t x, int16_t y, const uint8_t* blk) {
    uint32_t room = block_room(blk);
    if (room < 4) return;
    int32_t w = int16_t(word_at(blk)), h = int16_t(word_at(blk + 2));
    if (w <= 0 || h <= 0) return;
    // The clip window, held to the screen's columns and to rows from 0 on.
    int32_t left = std::clamp<int32_t>(x_winn, 0, kScreenW), right = std::clamp<int32_t>(sx_winn, 0, kScreenW);
    int32_t top = std::max<int32_t>(y_winn, 0), bottom = sy_winn;

    int32_t cx = x, cy = y, cw = w;
    int64_t s = 0;
    if (cx < left) {
        int32_t d = left - cx;
        cw -= d;
        if (cw <= 0) return;
        s += d;
        cx = left;
    }
    if (cx >= right) return;
    if (cx + cw > right) cw = right - cx;
    if (cy < top) {
        int32_t d = top - cy;
        h -= d;
        if (h <= 0) return;
        s += int64_t(w) * d;
        cy = top;
    }
    if (cy >= bottom) return;
    if (cy + h > bottom) h = bottom - cy;

    Rect c{cx, cy, cw, 0, s, w};
    c.rows = std::min({h, bank::rows_in_video(cx, cy, cw), rows_in_block(room - 4, s, cw, w)});
    if (c.rows <= 0) return;
    put_rows<Rule::Transparent>(c, blk + 4 + s, 0);
}

void spic_vesa(int16_t x, int16_t y, const uint8_t* blk) {
    uint32_t room = block_room(blk);
    if (room < 4) return;
    Rect c;
    if (!cut_rect(x, y, int16_t(word_at(blk)), int16_t(word_at(blk + 2)), room - 4, c)) return;
    put_rows<Rule::Opaque>(c, blk + 4 + c.first, 0);
}

void spic_vesa_as1(int16_t x, int16_t y, const uint8_t* blk, int16_t bg) {
    uint32_t room = block_room(blk);
    if (room < 4) return;
    Rect c;
    if (!cut_rect(x, y, int16_t(word_at(blk)), int16_t(word_at(blk + 2)), room - 4, c)) return;
    put_rows<Rule::Background>(c, blk + 4 + c.first, uint8_t(bg));
}

void gpic_vesa(int16_t x, int16_t y, int16_t w, int16_t h, uint8_t* blk) {
    uint32_t room = block_room(blk);
    if (room < 4) return;
    put_word(blk, w);
    put_word(blk + 2, h);
    Rect c;
    if (!cut_rect(x, y, w, h, room - 4, c) || VESA_RD_WIN == 2) return;

    const pc::VideoWindow scr = bank::screen();
    uint8_t* dst = blk + 4 + c.first;
    uint16_t off, pos;
    bank::split(c.x, c.y, off, pos);
    set_win(VESA_RD_WIN, pos);
    const uint16_t step = uint16_t(kScreenW - c.cols);
    for (int32_t r = 0; r < c.rows; ++r, dst += c.stride) {
        for (int32_t i = 0; i < c.cols;) {
            int32_t n = std::min(c.cols - i, window_left(off));
            std::memcpy(dst + i, scr + off, size_t(n));
            i += n;
            off = uint16_t(off + n);
            if (off == 0) next_win(VESA_RD_WIN, pos);
        }
        uint16_t before = off;
        off = uint16_t(off + step);
        if (off < before) next_win(VESA_RD_WIN, pos);
    }
}

void lineh_v(int16_t x, int16_t y, int16_t len, int16_t colour) {
    int32_t cx = x, n = len;
    if (cx < 0) {
        n += cx;
        cx = 0;
    }
    if (cx + n > kScreenW) n = kScreenW - cx;
    if (n < 0 || y < 0 || VESA_WR_WIN == 2) return;
    if (bank::rows_in_video(cx, y, std::max<int32_t>(n, 1)) < 1) return;

    pc::VideoWindow scr = bank::screen();
    uint8_t c = uint8_t(colour);
    uint16_t off, pos;
    bank::split(cx, y, off, pos);
    set_win(VESA_WR_WIN, pos);
    if (uint32_t(off) + uint32_t(n) <= 0xFFFF) {
        // The run stays inside the window: an odd byte first, then pairs.
        if (n & 1) scr[off++] = c;
        std::memset(scr + off, c, size_t(n & ~1));
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        scr[off] = c;
        if (++off == 0) next_win(VESA_WR_WIN, pos);
    }
}

}  // namespace inst
