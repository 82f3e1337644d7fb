/*
 * Derives the counter from the time elapsed since the last load instead of ticking it, with
 * control writes choosing how data reads and writes split the count into bytes.
 */
#include "pc/pit.h"

namespace pc {

void Pit::write_control(uint8_t v, uint64_t now) {
    if ((v >> 6) != 0) return;  // channels 1 and 2 are not wired to anything here
    uint8_t access = (v >> 4) & 3;
    // Leaves control_ and access_ alone, so latching does not disturb the programmed mode.
    if (access == 0) {  // counter latch command
        latched_ = true;
        latch_ = counter(now);
        read_high_next_ = false;
        return;
    }
    control_ = v;
    access_ = access;
    write_high_next_ = false;
    read_high_next_ = false;
}

void Pit::write_data(uint8_t v, uint64_t now) {
    auto load = [&](uint16_t count) {
        reload_ = count;
        period_start_ = now;  // the new count starts a fresh period
    };
    switch (access_) {
    case 1: load(v); break;
    case 2: load(uint16_t(v << 8)); break;
    default:
        if (!write_high_next_) {
            // The old count runs on until the high byte comes: 0x34 then 0x12 loads 0x1234.
            low_ = v;
            write_high_next_ = true;
        } else {
            write_high_next_ = false;
            load(uint16_t(low_ | (v << 8)));
        }
    }
}

uint16_t Pit::counter(uint64_t now) const {
    uint64_t elapsed = now >= period_start_ ? now - period_start_ : 0;
    uint32_t p = period();
    // Runs from p down to 1: period 100 with 250 elapsed leaves 50.
    uint32_t left = p - uint32_t(elapsed % p);
    return uint16_t(left);  // 65536 reads as 0
}

uint8_t Pit::read_data(uint64_t now) {
    uint16_t value = latched_ ? latch_ : counter(now);
    uint8_t out;
    if (access_ == 1) out = uint8_t(value);
    else if (access_ == 2) out = uint8_t(value >> 8);
    else {
        out = read_high_next_ ? uint8_t(value >> 8) : uint8_t(value);
        // Held until the high byte is read, so both halves belong to one instant.
        if (read_high_next_) latched_ = false;
        read_high_next_ = !read_high_next_;
        return out;
    }
    latched_ = false;
    return out;
}

}  // namespace pc
