// The VGA: the DAC (3C7h/3C8h/3C9h, 6-bit values), input status 3DAh with
// the vertical retrace derived from the clock, the BIOS modes 3 and 13h, and
// a VESA BIOS whose mode 0x101 (640 x 480, 256 colours) is reached through
// bank windows at segment A000h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc {

class Machine;
struct Regs;
struct Screen;
using RealAddr = uint32_t;

class Vga {
public:
    explicit Vga(Machine& m);

    int mode() const { return mode_; }
    void set_mode(int mode);
    // INT 10h.
    void int10(Regs& r);
    // BIOS teletype output (INT 10h function 0Eh) on the text page: bell,
    // backspace, carriage return and line feed act, everything else is
    // written at the cursor, which moves on; the page scrolls at the bottom.
    // Graphics modes show nothing of it.
    void teletype(uint8_t ch);
    // The text page and its cursor for the monitor (mode 3).
    void describe_text(Screen& s);

    // ---- VESA
    static constexpr int kVesaMode = 0x101;
    bool vesa_present() const;
    bool mode_101_offered() const;
    // The video memory as the card holds it, the A000h segment written back.
    const std::vector<uint8_t>& vram();
    // The same for the monitor: written back only when the program has run
    // since the last look.
    const std::vector<uint8_t>& vram_for_display();
    std::vector<uint8_t>& vram_mut();
    // Selects window `window` (0 = A, 1 = B) at `position` granularity units,
    // as INT 10h 4F05h and the window function do. False for a missing window.
    bool select_window(int window, uint16_t position);
    uint16_t window_position(int window) const { return win_pos_[window & 1]; }
    uint32_t window_selects() const { return selects_; }
    uint32_t line_length_sets() const { return line_sets_; }
    uint16_t bytes_per_line() const { return line_bytes_; }
    pc::RealAddr window_function() const { return win_func_; }
    void set_window_function(pc::RealAddr a) { win_func_ = a; }
    // Writes the A000h segment back to the video memory it shows.
    void flush_window();
    // The program ran and may have written to the A000h segment since the
    // last write-back.
    void touch() { touched_ = true; }

    // DAC ports.
    void write_dac_index(uint8_t i) { write_index_ = i; write_sub_ = 0; }
    void write_dac_read_index(uint8_t i) { read_index_ = i; read_sub_ = 0; }
    void write_dac_data(uint8_t v);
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
    void vesa(Regs& r);
    void map_window(uint32_t offset);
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

    std::vector<uint8_t> vram_;
    size_t vram_dirty_ = 0;
    bool touched_ = true;        // bytes from the start that may be non-zero
    uint16_t win_pos_[2] = {0, 0};
    bool mapped_ = false;          // the A000h segment shows video memory
    uint32_t mapped_offset_ = 0;   // ... from this byte on
    uint32_t selects_ = 0;
    uint32_t line_sets_ = 0;
    uint16_t line_bytes_ = 640;
    pc::RealAddr win_func_ = 0;
};

}  // namespace pc
