// Channel 0 of the interval timer (ports 40h/43h), input clock 1193182 Hz.
// Loading a count restarts the period; a count of 0 means 65536.
#pragma once

#include <cstdint>

namespace pc {

class Pit {
public:
    explicit Pit(uint64_t now) : period_start_(now) {}

    // Port 43h.
    void write_control(uint8_t v, uint64_t now);
    // Port 40h.
    void write_data(uint8_t v, uint64_t now);
    uint8_t read_data(uint64_t now);

    uint32_t period() const { return reload_ == 0 ? 65536u : reload_; }
    uint16_t reload() const { return reload_; }
    uint8_t control() const { return control_; }
    // Time of the next output edge that raises request line 0.
    uint64_t next_expiry() const { return period_start_ + period(); }
    // The period ended at next_expiry(); the next one begins there.
    void expire() { period_start_ += period(); }
    // Counter value as a latch or read would give it.
    uint16_t counter(uint64_t now) const;

private:
    uint16_t reload_ = 0;  // 65536: the BIOS's 18.2 Hz
    uint8_t control_ = 0x36;
    uint8_t access_ = 3;  // 1 low, 2 high, 3 low then high
    bool write_high_next_ = false;
    bool read_high_next_ = false;
    uint8_t low_ = 0;
    bool latched_ = false;
    uint16_t latch_ = 0;
    uint64_t period_start_;
};

}  // namespace pc
