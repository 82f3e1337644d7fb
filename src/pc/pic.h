// The interrupt controller (master 8259 at ports 20h/21h): request lines
// 0..7 on vectors 8..15, mask register, in-service register, end of interrupt.
#pragma once

#include <cstdint>

namespace pc {

class Pic {
public:
    void raise(int line) { irr_ |= uint8_t(1u << line); }
    uint8_t mask() const { return imr_; }
    void set_mask(uint8_t m) { imr_ = m; }
    uint8_t requests() const { return irr_; }
    uint8_t in_service() const { return isr_; }
    // The line to deliver now, or -1: the highest-priority unmasked request
    // above every line in service.
    int pending() const {
        const uint8_t ready = uint8_t(irr_ & ~imr_);
        if (!ready) return -1;  // as mostly: it is asked at every call of a program
        for (int line = 0; line < 8; ++line) {
            const uint8_t bit = uint8_t(1u << line);
            if (isr_ & bit) return -1;  // a higher-priority line is being served
            if (ready & bit) return line;
        }
        return -1;
    }
    // The processor takes the interrupt of `line`.
    void acknowledge(int line);
    // Port 20h: OCW2 (20h = non-specific end of interrupt) or OCW3.
    void write_command(uint8_t v);
    uint8_t read_command() const;

private:
    uint8_t imr_ = 0xB8;  // as the BIOS leaves it: timer, keyboard, cascade and FDC open
    uint8_t irr_ = 0;
    uint8_t isr_ = 0;
    bool read_isr_ = false;
};

}  // namespace pc
