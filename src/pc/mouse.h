// The mouse driver on INT 33h: position in the driver's own coordinates
// within the ranges the program sets, buttons, and a user event handler
// called at interrupt points with AX = event mask, BX = buttons, CX, DX.
#pragma once

#include <cstdint>
#include <deque>

#include "pc/pc.h"

namespace pc {

class Machine;

// Event mask bits as the handler receives them in AX.
constexpr uint16_t kMouseMoved = 0x01;
constexpr uint16_t kLeftPressed = 0x02;
constexpr uint16_t kLeftReleased = 0x04;
constexpr uint16_t kRightPressed = 0x08;
constexpr uint16_t kRightReleased = 0x10;
constexpr uint16_t kMiddlePressed = 0x20;
constexpr uint16_t kMiddleReleased = 0x40;

class Mouse {
public:
    explicit Mouse(Machine& m);

    // INT 33h.
    void int33(Regs& r);

    // Host input, in driver coordinates (kept within the set ranges), and the
    // buttons held (bit 0 left, bit 1 right, bit 2 middle). The driver takes
    // it at take(): a change of the buttons at least kButtonGapNs after the
    // event before it, and the event after one as late, so a press and its
    // release that the host sent together reach the program as two events
    // with time between them; moves in between merge into one.
    void host_event(int x, int y, uint16_t buttons);
    static constexpr uint64_t kButtonGapNs = 20'000'000;
    // Emulated time (cycles) when the next host event is due, kNever when none waits.
    uint64_t next_take() const;
    void take(uint64_t now) {
        if (!host_.empty()) take_host(now);  // mostly none waits, at every call of a program
    }
    // Counts resets, range and position changes: a host pointer that should
    // be where the program's is can tell when to say so again.
    uint32_t setup_generation() const { return generation_; }
    int x() const { return x_; }
    int y() const { return y_; }
    uint16_t buttons() const { return buttons_; }
    int min_x() const { return min_x_; }
    int max_x() const { return max_x_; }
    int min_y() const { return min_y_; }
    int max_y() const { return max_y_; }
    uint16_t mickeys_x() const { return mickey_x_; }
    uint16_t mickeys_y() const { return mickey_y_; }

    // Calls the user handler for events that wait (interrupts enabled).
    bool has_pending() const { return !pending_.empty(); }
    void deliver();

private:
    void take_host(uint64_t now);
    struct Event {
        uint16_t mask, buttons, x, y;
    };
    struct HostState {
        int x, y;
        uint16_t buttons;
    };
    void reset();
    void apply(const HostState& h);
    int clamp_x(int v) const;
    int clamp_y(int v) const;

    Machine& m_;
    int x_ = 0, y_ = 0;
    int min_x_ = 0, max_x_ = 639, min_y_ = 0, max_y_ = 199;
    uint16_t buttons_ = 0;
    uint16_t mickey_x_ = 8, mickey_y_ = 16;
    uint16_t handler_mask_ = 0;
    RealAddr handler_ = 0;
    std::deque<Event> pending_;
    std::deque<HostState> host_;  // host input the driver has not taken yet
    uint64_t last_take_ = 0;      // cycles
    bool last_changed_buttons_ = false;
    bool taken_any_ = false;
    uint32_t generation_ = 0;
};

}  // namespace pc
