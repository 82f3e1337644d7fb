#include "pc/vga.h"

#include <cmath>
#include <cstring>

#include "pc/machine.h"

namespace pc {

namespace {
// The 25.175 MHz dot clock with 800 dots a line: 449 lines make the 70 Hz of
// modes 3 and 13h, 525 lines the 60 Hz of 640 x 480. The vertical retrace
// pulse lasts two lines.
constexpr double kLineHz = 25175000.0 / 800.0;
}  // namespace

Vga::Vga(Machine& m) : m_(m) {
    set_timing(kLineHz / 449.0, 449, 0);
    load_default_palette();
    // Text mode as DOS leaves it: blank screen with grey on black.
    uint8_t* text = m_.phys(0xB8000);
    for (int i = 0; i < 80 * 25; ++i) {
        text[2 * i] = ' ';
        text[2 * i + 1] = 0x07;
    }
    m_.phys(0x449)[0] = 3;
}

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
    static const uint8_t ega[16][3] = {
        {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
        {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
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
            const int ramp[24][3] = {
                {lo, lo, hi},  {mid, lo, hi}, {hi, lo, hi}, {hi, lo, mid}, {hi, lo, lo},  {hi, mid, lo},
                {hi, hi, lo},  {mid, hi, lo}, {lo, hi, lo}, {lo, hi, mid}, {lo, hi, hi},  {lo, mid, hi},
                {lo, lo, hi},  {mid, lo, hi}, {hi, lo, hi}, {hi, lo, mid}, {hi, lo, lo},  {hi, mid, lo},
                {hi, hi, lo},  {mid, hi, lo}, {lo, hi, lo}, {lo, hi, mid}, {lo, hi, hi},  {lo, mid, hi}};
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
    if (mode == 0x13) {
        std::memset(m_.phys(0xA0000), 0, 0x10000);
        mode_ = 0x13;
    } else {
        uint8_t* text = m_.phys(0xB8000);
        for (int i = 0; i < 80 * 25; ++i) {
            text[2 * i] = ' ';
            text[2 * i + 1] = 0x07;
        }
        mode_ = 3;
    }
    load_default_palette();
    set_timing(kLineHz / 449.0, 449, now);
    m_.phys(0x449)[0] = uint8_t(mode_);
}

void Vga::int10(Regs& r) {
    switch (r.ah()) {
    case 0x00: {
        uint8_t mode = r.al() & 0x7F;
        if (mode == 0x13 || mode == 0x03 || mode == 0x02) set_mode(mode == 0x13 ? 0x13 : 3);
        break;
    }
    case 0x0F:
        r.set_al(uint8_t(mode_));
        r.set_ah(mode_ == 0x13 ? 40 : 80);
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
    default:
        break;
    }
}

}  // namespace pc
