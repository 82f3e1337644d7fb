// The keyboard: a controller that hands host keys to the BIOS one request at
// a time, and the BIOS ring buffer at 0040:001Eh with its head and tail words
// at 0040:001Ah/001Ch.
#pragma once

#include <cstdint>
#include <cstddef>
#include <deque>

namespace pc {

class Machine;
struct Regs;

constexpr uint16_t kBdaSeg = 0x0040;
constexpr uint16_t kKbdHead = 0x1A;
constexpr uint16_t kKbdTail = 0x1C;
constexpr uint16_t kKbdBufStart = 0x1E;
constexpr uint16_t kKbdBufEnd = 0x3E;

class Keyboard {
public:
    explicit Keyboard(Machine& m);

    // A key pressed on the host: scan code and code page 437 character.
    void host_key(uint8_t scan, uint8_t ch) { controller_.push_back(uint16_t(scan << 8 | ch)); }
    // Keys the controller still holds for the BIOS.
    size_t held() const { return controller_.size(); }
    // True when the controller has a key and the BIOS buffer room for it.
    bool wants_interrupt() const { return !controller_.empty() && !buffer_full(); }

    bool buffer_empty() const;
    bool buffer_full() const;
    bool buffer_put(uint16_t key);
    bool buffer_peek(uint16_t& key) const;
    bool buffer_get(uint16_t& key);
    uint8_t last_scan() const { return last_scan_; }

    // Vector 9: takes one key from the controller into the BIOS buffer.
    void irq_handler();
    // INT 16h.
    void int16(Regs& r);

private:
    Machine& m_;
    std::deque<uint16_t> controller_;
    uint8_t last_scan_ = 0;
};

}  // namespace pc
