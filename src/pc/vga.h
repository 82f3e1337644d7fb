// The VGA: the DAC (3C7h/3C8h/3C9h, 6-bit values), input status 3DAh with
// the vertical retrace derived from the clock, the BIOS modes 3 and 13h, and
// a VESA BIOS whose mode 0x101 (640 x 480, 256 colours) is reached through
// bank windows at segment A000h.
//
// The 64 KB at A000h show video memory (pc/window.h): in mode 0x101 the bank
// the program selected last, in the other modes its start. A bank change
// moves no bytes and costs no system call. The display reads video memory
// itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/window.h"

namespace pc {

class Machine;
struct Regs;
struct Screen;
using RealAddr = uint32_t;

// Video memory as the card holds it, valid while the machine lives.
class VideoMemory {
public:
    VideoMemory() = default;
    VideoMemory(uint8_t* p, size_t n) : p_(p), n_(n) {}
    uint8_t* data() const { return p_; }
    size_t size() const { return n_; }
    uint8_t* begin() const { return p_; }
    uint8_t* end() const { return p_ + n_; }
    uint8_t& operator[](size_t i) const { return p_[i]; }
    uint8_t& at(size_t i) const;  // std::out_of_range past the end
    bool operator==(const std::vector<uint8_t>& v) const;

private:
    uint8_t* p_ = nullptr;
    size_t n_ = 0;
};

class Vga {
public:
    explicit Vga(Machine& m);
    ~Vga();
    Vga(const Vga&) = delete;
    Vga& operator=(const Vga&) = delete;

    int mode() const { return mode_; }
    void set_mode(int mode);
    // INT 10h.
    void int10(Regs& r);
    // BIOS teletype output (INT 10h function 0Eh): bell, backspace, carriage
    // return and line feed act, everything else is written at the cursor,
    // which moves on; the screen scrolls at the bottom. On the text page the
    // cell keeps its attribute; in mode 13h (40 x 25 cells) the character is
    // drawn in the 8 x 8 font, its dots in `colour` on colour 0, and the
    // screen scrolls in colour 0. Mode 0x101 shows nothing of it.
    void teletype(uint8_t ch, uint8_t colour);
    // The text page and its cursor for the monitor (mode 3).
    void describe_text(Screen& s);

    // ---- VESA
    static constexpr int kVesaMode = 0x101;
    bool vesa_present() const;
    bool mode_101_offered() const;
    // The video memory as the card holds it.
    VideoMemory vram() { return VideoMemory(window_.vram(), window_.vram_bytes()); }
    // The same for the monitor.
    VideoMemory vram_for_display() { return vram(); }
    // For a caller that writes into video memory itself.
    VideoMemory vram_mut() { return vram(); }
    // Selects window `window` (0 = A, 1 = B) at `position` granularity units,
    // as INT 10h 4F05h and the window function do. False for a missing window.
    bool select_window(int window, uint16_t position);
    uint16_t window_position(int window) const { return win_pos_[window & 1]; }
    uint32_t window_selects() const { return selects_; }
    uint32_t line_length_sets() const { return line_sets_; }
    uint16_t bytes_per_line() const { return line_bytes_; }
    pc::RealAddr window_function() const { return win_func_; }
    void set_window_function(pc::RealAddr a) { win_func_ = a; }
    // The A000h segment.
    Window& window() { return window_; }
    const Window& window() const { return window_; }
    // The way this machine shows banks (Plain or Keys).
    WindowPath window_path() const { return window_.path(); }
    // Whether the bank on show now is shown by protection keys.
    bool window_keyed() const { return window_.keyed(); }
    // Readies program memory at p for the host's system calls (file reads
    // and writes straight from or into it).
    void expose(const void* p, size_t len) { window_.expose(p, len); }
    // Accesses recorded by the window checks since the last call, oldest
    // first (at most 64).
    std::vector<WindowMisuse> take_window_misuses() { return window_.take_misuses(); }

    // DAC ports.
    void write_dac_index(uint8_t i) {
        write_index_ = i;
        write_sub_ = 0;
    }
    void write_dac_read_index(uint8_t i) {
        read_index_ = i;
        read_sub_ = 0;
    }
    void write_dac_data(uint8_t v);
    // `count` bytes to the data port, as that many writes of one.
    void write_dac_data(const uint8_t* data, size_t count);
    uint8_t read_dac_data();
    uint8_t dac_write_index() const { return write_index_; }
    const uint8_t* dac() const { return dac_.data(); }

    // Timing of the picture: a new frame (and its retrace) every frame_period()
    // cycles, the retrace lasting retrace_length() cycles from the frame start.
    double frame_period() const { return frame_period_; }
    uint64_t frame_start(uint64_t k) const;
    uint64_t retrace_length() const { return retrace_len_; }
    // Index of the frame whose start is at or before `now`.
    uint64_t frame_at(uint64_t now) const;
    bool in_retrace(uint64_t now) const;
    uint8_t status(uint64_t now) const;  // port 3DAh
    // When bit 3 of 3DAh next changes after `now`.
    uint64_t next_status_change(uint64_t now) const;

private:
    void set_timing(double hz, int total_lines, uint64_t now);
    void load_default_palette();
    void clear_text();
    void scroll_text_up(uint8_t attr);
    void draw_char_13h(int col, int row, uint8_t ch, uint8_t colour);
    void scroll_13h_up();
    void vesa(Regs& r);
    void show_window();
    void guard_window();
    void clear_vram(size_t bytes);  // from the start
    int serving_window(bool write) const;
    uint32_t granularity_bytes() const;

    Machine& m_;
    int mode_ = 3;
    std::array<uint8_t, 768> dac_{};
    uint8_t write_index_ = 0, write_sub_ = 0;
    uint8_t read_index_ = 0, read_sub_ = 0;
    uint8_t latch_[3] = {};
    double frame_period_ = 0;
    uint64_t epoch_ = 0;
    uint64_t retrace_len_ = 1;

    Window window_;
    uint16_t win_pos_[2] = {0, 0};
    int last_window_ = 0;  // the window selected last
    uint32_t selects_ = 0;
    uint32_t line_sets_ = 0;
    uint16_t line_bytes_ = 640;
    pc::RealAddr win_func_ = 0;
};

}  // namespace pc
