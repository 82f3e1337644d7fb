// The VGA: the DAC (3C7h/3C8h/3C9h, 6-bit values), input status 3DAh with
// the vertical retrace derived from the clock, and the BIOS modes 3 and 13h.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

class Machine;
struct Regs;

class Vga {
public:
    explicit Vga(Machine& m);

    int mode() const { return mode_; }
    void set_mode(int mode);
    // INT 10h.
    void int10(Regs& r);

    // DAC ports.
    void write_dac_index(uint8_t i) { write_index_ = i; write_sub_ = 0; }
    void write_dac_read_index(uint8_t i) { read_index_ = i; read_sub_ = 0; }
    void write_dac_data(uint8_t v);
    uint8_t read_dac_data();
    uint8_t dac_write_index() const { return write_index_; }
    const uint8_t* dac() const { return dac_.data(); }
    uint8_t* dac_mut() { return dac_.data(); }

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

    Machine& m_;
    int mode_ = 3;
    std::array<uint8_t, 768> dac_{};
    uint8_t write_index_ = 0, write_sub_ = 0;
    uint8_t read_index_ = 0, read_sub_ = 0;
    uint8_t latch_[3] = {};
    double frame_period_ = 0;
    uint64_t epoch_ = 0;
    uint64_t retrace_len_ = 1;
};

}  // namespace pc
