#include "pc/vga.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "pc/frontend.h"
#include "pc/machine.h"
#include "pc/pages.h"

namespace pc {

namespace {
// The 25.175 MHz dot clock with 800 dots a line: 449 lines make the 70 Hz of
// modes 3 and 13h, 525 lines the 60 Hz of 640 x 480. The vertical retrace
// pulse lasts two lines.
constexpr double kLineHz = 25175000.0 / 800.0;
constexpr uint32_t kSegment = 0x10000;

}  // namespace

uint8_t& VideoMemory::at(size_t i) const {
    if (i >= n_) throw std::out_of_range("video memory");
    return p_[i];
}

bool VideoMemory::operator==(const std::vector<uint8_t>& v) const {
    return v.size() == n_ && (n_ == 0 || std::memcmp(p_, v.data(), n_) == 0);
}

Vga::Vga(Machine& m)
    : m_(m), window_(m, size_t(std::min<uint32_t>(m.config().vesa.vram_kb, 16384)) * 1024, m.config().vesa.window) {
    set_timing(kLineHz / 449.0, 449, 0);
    load_default_palette();
    // Text mode as DOS leaves it: blank screen with grey on black.
    clear_text();
    m_.phys(0x449)[0] = 3;
}

namespace {
constexpr uint32_t kTextPage = 0xB8000;
constexpr int kColumns = 80, kRows = 25;
constexpr uint32_t kCursorPos = 0x450;    // BIOS data: column, row of page 0
constexpr uint32_t kCursorShape = 0x460;  // last, first scan line
// Mode 13h: 320 pixels a row, 40 x 25 character cells of 8 x 8.
constexpr int kWidth13h = 320, kColumns13h = 40, kCell13h = 8;
}  // namespace

// The 8 x 8 characters of the BIOS, code page 437 (made from console-data).
extern const uint8_t kBiosFont8[256][8];

void Vga::clear_text() {
    uint8_t* text = m_.phys(kTextPage);
    for (int i = 0; i < kColumns * kRows; ++i) {
        text[2 * i] = ' ';
        text[2 * i + 1] = 0x07;
    }
    uint8_t* bda = m_.phys(0);
    bda[kCursorPos] = bda[kCursorPos + 1] = 0;
    bda[kCursorShape] = 0x07;
    bda[kCursorShape + 1] = 0x06;
}

void Vga::scroll_text_up(uint8_t attr) {
    uint8_t* text = m_.phys(kTextPage);
    std::memmove(text, text + 2 * kColumns, size_t(2 * kColumns * (kRows - 1)));
    for (int c = 0; c < kColumns; ++c) {
        text[2 * (kColumns * (kRows - 1) + c)] = ' ';
        text[2 * (kColumns * (kRows - 1) + c) + 1] = attr;
    }
}

void Vga::draw_char_13h(int col, int row, uint8_t ch, uint8_t colour) {
    VideoMemory v = vram_mut();
    uint8_t* cell = v.data() + (row * kCell13h * kWidth13h + col * kCell13h);
    for (int r = 0; r < kCell13h; ++r) {
        uint8_t bits = kBiosFont8[ch][r];
        for (int c = 0; c < kCell13h; ++c) cell[r * kWidth13h + c] = (bits & (0x80 >> c)) ? colour : 0;
    }
}

void Vga::scroll_13h_up() {
    VideoMemory v = vram_mut();
    constexpr size_t kLine = size_t(kWidth13h) * kCell13h;  // one row of cells
    std::memmove(v.data(), v.data() + kLine, kLine * (kRows - 1));
    std::memset(v.data() + kLine * (kRows - 1), 0, kLine);
}

void Vga::teletype(uint8_t ch, uint8_t colour) {
    if (mode_ != 3 && mode_ != 0x13) return;
    const int columns = mode_ == 3 ? kColumns : kColumns13h;
    uint8_t* bda = m_.phys(0);
    int col = std::min<int>(bda[kCursorPos], columns - 1);
    int row = std::min<int>(bda[kCursorPos + 1], kRows - 1);
    switch (ch) {
    case 0x07: break;
    case 0x08:
        if (col > 0) --col;
        break;
    case 0x0D: col = 0; break;
    case 0x0A: ++row; break;
    default: {
        if (mode_ == 3) m_.phys(kTextPage)[2 * (row * kColumns + col)] = ch;  // the attribute of the cell stays
        else draw_char_13h(col, row, ch, colour);
        if (++col == columns) {
            col = 0;
            ++row;
        }
        break;
    }
    }
    if (row == kRows) {
        // As the BIOS does, the new line takes the attribute at the cursor;
        // a graphics screen scrolls in black.
        if (mode_ == 3) scroll_text_up(m_.phys(kTextPage)[2 * ((kRows - 1) * kColumns + col) + 1]);
        else scroll_13h_up();
        row = kRows - 1;
    }
    bda[kCursorPos] = uint8_t(col);
    bda[kCursorPos + 1] = uint8_t(row);
}

void Vga::describe_text(Screen& s) {
    const uint8_t* bda = m_.phys(0);
    s.text = m_.phys(kTextPage);
    s.cursor_column = bda[kCursorPos];
    s.cursor_row = bda[kCursorPos + 1];
    int first = bda[kCursorShape + 1], last = bda[kCursorShape];
    s.cursor_shown = !(first & 0x20) && s.cursor_column < kColumns && s.cursor_row < kRows;
    first &= 0x1F;
    last &= 0x1F;
    if (first < 8 && last < 8) {
        // A shape for the 8-line cell of a colour card, scaled as a VGA BIOS does.
        bool standard = first == 6 && last == 7;
        first = standard ? 13 : first * 2;
        last = standard ? 14 : last * 2 + 1;
    }
    s.cursor_first = std::min(first, 15);
    s.cursor_last = std::min(last, 15);
}

Vga::~Vga() = default;

void Vga::set_timing(double hz, int total_lines, uint64_t now) {
    frame_period_ = double(kPitHz) / hz;
    epoch_ = now;
    retrace_len_ = uint64_t(std::ceil(frame_period_ * 2.0 / total_lines));
}

uint64_t Vga::frame_start(uint64_t k) const { return epoch_ + uint64_t(double(k) * frame_period_); }

uint64_t Vga::frame_at(uint64_t now) const {
    if (now < epoch_) return 0;
    uint64_t k = uint64_t(double(now - epoch_) / frame_period_);
    // Guard the floating-point edges so frame_start(k) <= now < frame_start(k + 1).
    while (k > 0 && frame_start(k) > now) --k;
    while (frame_start(k + 1) <= now) ++k;
    return k;
}

bool Vga::in_retrace(uint64_t now) const { return now - frame_start(frame_at(now)) < retrace_len_; }

uint8_t Vga::status(uint64_t now) const {
    // Bit 3 vertical retrace; bit 0 display disabled, set throughout the retrace.
    return in_retrace(now) ? 0x09 : 0x00;
}

uint64_t Vga::next_status_change(uint64_t now) const {
    uint64_t k = frame_at(now);
    uint64_t start = frame_start(k);
    if (now - start < retrace_len_) return start + retrace_len_;
    return frame_start(k + 1);
}

void Vga::write_dac_data(uint8_t v) {
    latch_[write_sub_] = v & 0x3F;
    if (++write_sub_ == 3) {
        std::memcpy(&dac_[write_index_ * 3], latch_, 3);
        write_sub_ = 0;
        ++write_index_;  // wraps after entry 255
    }
}

void Vga::write_dac_data(const uint8_t* data, size_t count) {
    for (; count && write_sub_ != 0; --count) write_dac_data(*data++);
    if (count >= 3) {
        // Whole entries straight into the DAC; the latch keeps the last, as
        // the writes one by one leave it.
        for (; count >= 3; count -= 3, data += 3, ++write_index_)
            for (int c = 0; c < 3; ++c) dac_[write_index_ * 3 + c] = data[c] & 0x3F;
        for (int c = 0; c < 3; ++c) latch_[c] = data[c - 3] & 0x3F;
    }
    for (; count; --count) write_dac_data(*data++);
}

uint8_t Vga::read_dac_data() {
    uint8_t v = dac_[read_index_ * 3 + read_sub_];
    if (++read_sub_ == 3) {
        read_sub_ = 0;
        ++read_index_;
    }
    return v;
}

void Vga::load_default_palette() {
    // The sixteen text colours, a grey ramp, then hue ramps in three
    // intensities and saturations, as VGA BIOSes set up for mode 13h.
    static const uint8_t ega[16][3] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                       {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                       {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                       {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
    static const uint8_t greys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
    for (int i = 0; i < 16; ++i) std::memcpy(&dac_[i * 3], ega[i], 3);
    for (int i = 0; i < 16; ++i) dac_[48 + i * 3] = dac_[49 + i * 3] = dac_[50 + i * 3] = greys[i];
    // Nine blocks of 24 hues: three saturations in each of three intensities.
    static const int sat[3][2] = {{0, 31}, {31, 45}, {45, 54}};  // low, mid as 63ths of high
    static const int intensity[3] = {63, 28, 16};
    int idx = 32;
    for (int in = 0; in < 3; ++in) {
        for (int st = 0; st < 3; ++st) {
            int hi = intensity[in];
            int lo = sat[st][0] * hi / 63;
            int mid = (sat[st][1] * hi / 63 + hi) / 2;
            const int ramp[24][3] = {{lo, lo, hi},  {mid, lo, hi}, {hi, lo, hi},  {hi, lo, mid}, {hi, lo, lo},
                                     {hi, mid, lo}, {hi, hi, lo},  {mid, hi, lo}, {lo, hi, lo},  {lo, hi, mid},
                                     {lo, hi, hi},  {lo, mid, hi}, {lo, lo, hi},  {mid, lo, hi}, {hi, lo, hi},
                                     {hi, lo, mid}, {hi, lo, lo},  {hi, mid, lo}, {hi, hi, lo},  {mid, hi, lo},
                                     {lo, hi, lo},  {lo, hi, mid}, {lo, hi, hi},  {lo, mid, hi}};
            for (int s = 0; s < 24; ++s, ++idx) {
                for (int c = 0; c < 3; ++c) dac_[idx * 3 + c] = uint8_t(ramp[s][c]);
            }
        }
    }
    while (idx < 256) {
        dac_[idx * 3] = dac_[idx * 3 + 1] = dac_[idx * 3 + 2] = 0;
        ++idx;
    }
}

void Vga::set_mode(int mode) {
    uint64_t now = m_.now();
    if (mode == kVesaMode) {
        clear_vram(window_.vram_bytes());  // the BIOS clears video memory
        mode_ = kVesaMode;
        win_pos_[0] = win_pos_[1] = 0;
        last_window_ = m_.config().vesa.win_a.exists ? 0 : 1;
        line_bytes_ = m_.config().vesa.line_pixels;
        window_.show(0, true);
        load_default_palette();
        set_timing(kLineHz / 525.0, 525, now);
        m_.phys(0x449)[0] = 0x13;  // the BIOS byte keeps the nearest standard mode
        m_.phys(kCursorPos)[0] = m_.phys(kCursorPos)[1] = 0;
        return;
    }
    if (mode == 0x13) {
        clear_vram(kSegment);
        mode_ = 0x13;
        m_.phys(kCursorPos)[0] = m_.phys(kCursorPos)[1] = 0;
    } else {
        clear_text();
        mode_ = 3;
    }
    window_.show(0, false);
    load_default_palette();
    set_timing(kLineHz / 449.0, 449, now);
    m_.phys(0x449)[0] = uint8_t(mode_);
}

void Vga::clear_vram(size_t bytes) {
    // Pages never written are zero and stay unallocated.
    pages::zero_resident(window_.vram(), std::min(bytes, window_.vram_bytes()));
}

bool Vga::vesa_present() const { return m_.config().vesa.present; }

bool Vga::mode_101_offered() const {
    // 640 x 480 bytes need more than the 256 KB of a plain VGA.
    return vesa_present() && window_.vram_bytes() >= 512 * 1024;
}

uint32_t Vga::granularity_bytes() const {
    uint32_t g = m_.config().vesa.granularity_kb;
    return (g == 0 ? 64 : g) * 1024;
}

// The window that serves reads (or writes) on this card: the only one that
// allows them, or the one selected last when both do. -1 for none.
int Vga::serving_window(bool write) const {
    const VesaCard& card = m_.config().vesa;
    auto allows = [&](const VesaWindow& w) { return w.exists && (write ? w.writable : w.readable); };
    bool a = allows(card.win_a), b = allows(card.win_b);
    if (a && b) return last_window_;
    return a ? 0 : b ? 1 : -1;
}

// With the checks on and the segment showing a window that serves only one
// kind of access while the window serving the other sits elsewhere, that
// kind is checked: such an access is recorded.
void Vga::guard_window() {
    if (!m_.config().vesa.check_windows || mode_ != kVesaMode) return;
    auto elsewhere = [&](int w) { return w >= 0 && w != last_window_ && win_pos_[w] != win_pos_[last_window_]; };
    bool reads_wrong = elsewhere(serving_window(false));
    bool writes_wrong = elsewhere(serving_window(true));
    window_.arm(reads_wrong, writes_wrong, uint8_t(last_window_), win_pos_[last_window_]);
}

bool Vga::select_window(int window, uint16_t position) {
    const VesaCard& card = m_.config().vesa;
    if (window < 0 || window > 1) return false;
    const VesaWindow& w = window == 0 ? card.win_a : card.win_b;
    if (!w.exists) return false;
    ++selects_;
    win_pos_[window] = position;
    last_window_ = window;
    if (mode_ != kVesaMode) return true;
    // The segment shows the window chosen last.
    uint32_t offset = uint32_t(position) * granularity_bytes();
    if (offset != window_.offset()) window_.show(offset, true);
    if (card.check_windows) guard_window();
    return true;
}

void Vga::vesa(Regs& r) {
    if (!vesa_present()) return;  // no VESA BIOS: AX comes back as it went in
    const VesaCard& card = m_.config().vesa;
    auto ok = [&] { r.ax = 0x004F; };
    auto fail = [&] { r.ax = 0x014F; };
    switch (r.al()) {
    case 0x00: {  // controller information
        uint8_t* p = m_.phys(r.es * 16u + r.di);
        std::memset(p, 0, 256);
        std::memcpy(p, "VESA", 4);
        p[4] = 0x02;  // version 1.2
        p[5] = 0x01;
        // Mode list right after the block's first part, at offset 34.
        uint32_t list = r.es * 16u + r.di + 34;
        p[14] = uint8_t(list & 0x0F);
        p[15] = 0;
        p[16] = uint8_t((list >> 4) & 0xFF);
        p[17] = uint8_t(list >> 12);
        uint16_t blocks = uint16_t(window_.vram_bytes() / 65536);
        p[18] = uint8_t(blocks);
        p[19] = uint8_t(blocks >> 8);
        uint8_t* modes = p + 34;
        int k = 0;
        if (mode_101_offered()) {
            modes[k++] = 0x01;
            modes[k++] = 0x01;
        }
        modes[k++] = 0xFF;
        modes[k++] = 0xFF;
        ok();
        break;
    }
    case 0x01: {  // mode information
        if ((r.cx & 0x1FF) != kVesaMode || !mode_101_offered()) {
            fail();
            break;
        }
        uint8_t* p = m_.phys(r.es * 16u + r.di);
        std::memset(p, 0, 256);
        auto put16 = [&](int at, uint16_t v) {
            p[at] = uint8_t(v);
            p[at + 1] = uint8_t(v >> 8);
        };
        auto attr = [](const VesaWindow& w) {
            return uint8_t(w.exists ? (1 | (w.readable ? 2 : 0) | (w.writable ? 4 : 0)) : 0);
        };
        put16(0, 0x001B);  // supported, optional information, colour, graphics
        p[2] = attr(card.win_a);
        p[3] = attr(card.win_b);
        put16(4, card.granularity_kb);
        put16(6, 64);
        put16(8, card.win_a.exists ? 0xA000 : 0);
        put16(10, card.win_b.exists ? 0xA000 : 0);
        put16(12, real_off(win_func_));
        put16(14, real_seg(win_func_));
        put16(16, line_bytes_);
        put16(18, 640);
        put16(20, 480);
        p[22] = 8;
        p[23] = 16;
        p[24] = 1;  // planes
        p[25] = 8;  // bits per pixel
        p[26] = 1;  // banks
        p[27] = 4;  // packed pixels
        p[29] = uint8_t(window_.vram_bytes() / (640u * 480u) - 1);
        p[30] = 1;
        ok();
        break;
    }
    case 0x02:  // set mode
        if ((r.bx & 0x1FF) == kVesaMode && mode_101_offered()) {
            bool keep = r.bx & 0x8000;
            std::vector<uint8_t> saved;
            VideoMemory v = vram();
            if (keep) saved.assign(v.begin(), v.end());
            set_mode(kVesaMode);
            if (keep) std::memcpy(v.data(), saved.data(), saved.size());
            ok();
        } else if ((r.bx & 0x1FF) < 0x100) {
            set_mode((r.bx & 0x7F) == 0x13 ? 0x13 : 3);
            ok();
        } else {
            fail();
        }
        break;
    case 0x03:
        r.bx = uint16_t(mode_);
        ok();
        break;
    case 0x05:
        if (r.bh() == 0) {
            if (select_window(r.bl(), r.dx)) ok();
            else fail();
        } else if (r.bh() == 1 && r.bl() <= 1) {
            r.dx = win_pos_[r.bl()];
            ok();
        } else {
            fail();
        }
        break;
    case 0x06:
        if (r.bl() == 0) {
            ++line_sets_;
            // A line may not be shorter than the mode nor so long that 480
            // of them leave the video memory.
            uint32_t want = r.cx;
            if (want < 640 || want * 480u > window_.vram_bytes()) {
                fail();
                break;
            }
            line_bytes_ = uint16_t(want);
        } else if (r.bl() != 1) {
            fail();
            break;
        }
        r.bx = line_bytes_;
        r.cx = line_bytes_;
        r.dx = uint16_t(std::min<size_t>(window_.vram_bytes() / line_bytes_, 0xFFFF));
        ok();
        break;
    default: fail(); break;
    }
}

void Vga::int10(Regs& r) {
    if (r.ah() == 0x4F) {
        vesa(r);
        return;
    }
    switch (r.ah()) {
    case 0x00: {
        uint8_t mode = r.al() & 0x7F;
        if (mode == 0x13 || mode == 0x03 || mode == 0x02) set_mode(mode == 0x13 ? 0x13 : 3);
        break;
    }
    case 0x01:  // cursor shape: CH first, CL last scan line
        m_.phys(kCursorShape)[0] = r.cl();
        m_.phys(kCursorShape)[1] = r.ch();
        break;
    case 0x02:  // cursor position of page 0
        if (r.bh() == 0) {
            m_.phys(kCursorPos)[0] = r.dl();
            m_.phys(kCursorPos)[1] = r.dh();
        }
        break;
    case 0x03:
        r.set_dl(m_.phys(kCursorPos)[0]);
        r.set_dh(m_.phys(kCursorPos)[1]);
        r.set_cl(m_.phys(kCursorShape)[0]);
        r.set_ch(m_.phys(kCursorShape)[1]);
        break;
    case 0x0E: teletype(r.al(), r.bl()); break;
    case 0x0F:
        r.set_al(uint8_t(mode_ == kVesaMode ? 0x13 : mode_));
        r.set_ah(mode_ == 3 ? 80 : 40);
        r.set_bh(0);
        break;
    case 0x10:
        if (r.al() == 0x12) {  // set a block of DAC registers from ES:DX
            uint8_t* src = m_.phys(r.es * 16u + r.dx);
            for (int i = 0; i < r.cx && r.bx + i < 256; ++i) {
                for (int c = 0; c < 3; ++c) dac_[(r.bx + i) * 3 + c] = src[i * 3 + c] & 0x3F;
            }
        }
        break;
    default: break;
    }
}

}  // namespace pc
