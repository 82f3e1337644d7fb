/*
 * Host input passes through two queues on its way to the program. host_event files states in
 * host_, take_host moves those that are due into the current position and buttons through apply,
 * and apply queues an event in pending_ when the program's handler asked for that kind. deliver
 * then calls the handler with one event at a time. int33 changes the ranges, position and handler
 * that these steps read.
 */
#include "pc/mouse.h"

#include <algorithm>

#include "pc/machine.h"
#include "pc/frontend.h"

namespace pc {

Mouse::Mouse(Machine& m) : m_(m) { reset(); }

void Mouse::reset() {
    min_x_ = 0;
    max_x_ = 639;
    min_y_ = 0;
    max_y_ = 199;
    // The centre of the range: (0 + 639 + 1) / 2 = 320, and 100 for y. Buttons and waiting host
    // input survive a reset.
    x_ = (min_x_ + max_x_ + 1) / 2;
    y_ = (min_y_ + max_y_ + 1) / 2;
    mickey_x_ = 8;
    mickey_y_ = 16;
    handler_ = 0;
    handler_mask_ = 0;
    pending_.clear();
    ++generation_;
}

int Mouse::clamp_x(int v) const { return std::clamp(v, min_x_, max_x_); }
int Mouse::clamp_y(int v) const { return std::clamp(v, min_y_, max_y_); }

void Mouse::host_event(int x, int y, uint16_t buttons) {
    buttons &= 7;
    // A move while nothing else changes replaces the move still waiting.
    if (!host_.empty()) {
        // The state before the last one must hold the same buttons too, or the last one is itself
        // a press or release and has to keep its position. With no buttons held and a press
        // waiting, a following move is appended; the next move replaces that one.
        uint16_t before_last = host_.size() > 1 ? host_[host_.size() - 2].buttons : buttons_;
        if (host_.back().buttons == buttons && before_last == buttons) {
            host_.back().x = x;
            host_.back().y = y;
            return;
        }
    }
    host_.push_back({x, y, buttons});
    if (host_.size() > 64) host_.pop_front();  // a program that never waits
}

uint64_t Mouse::next_take() const {
    if (host_.empty()) return kNever;
    bool gap = taken_any_ && (last_changed_buttons_ || host_.front().buttons != buttons_);
    // 0 means due at once, so plain moves wait for nothing.
    return gap ? last_take_ + Machine::ns_to_cycles(kButtonGapNs) : 0;
}

void Mouse::take_host(uint64_t now) {
    // Taking a button change pushes next_take past now and ends the loop; a run of moves drains in
    // one call.
    while (!host_.empty() && next_take() <= now) {
        HostState h = host_.front();
        host_.pop_front();
        last_changed_buttons_ = h.buttons != buttons_;
        last_take_ = now;
        taken_any_ = true;
        apply(h);
    }
}

void Mouse::apply(const HostState& h) {
    int nx = clamp_x(h.x), ny = clamp_y(h.y);
    uint16_t mask = 0;
    // Compared after clamping, so pushing against the edge of the range reports no movement.
    if (nx != x_ || ny != y_) mask |= kMouseMoved;
    uint16_t changed = uint16_t(h.buttons ^ buttons_);
    if (changed & 1) mask |= (h.buttons & 1) ? kLeftPressed : kLeftReleased;
    if (changed & 2) mask |= (h.buttons & 2) ? kRightPressed : kRightReleased;
    if (changed & 4) mask |= (h.buttons & 4) ? kMiddlePressed : kMiddleReleased;
    x_ = nx;
    y_ = ny;
    buttons_ = h.buttons;
    if (mask & handler_mask_ && handler_) {
        pending_.push_back({mask, buttons_, uint16_t(x_), uint16_t(y_)});
        if (pending_.size() > 64) pending_.pop_front();  // a program that never listens
    }
}

void Mouse::deliver() {
    // One event per call, as one interrupt of the driver.
    if (!pending_.empty() && handler_) {
        // Copied and removed before the call, since a handler that calls INT 33h may clear
        // pending_.
        Event e = pending_.front();
        pending_.pop_front();
        Regs r;
        r.ax = e.mask;
        r.bx = e.buttons;
        r.cx = e.x;
        r.dx = e.y;
        bool was = m_.interrupts_enabled();
        m_.set_interrupts(false);
        m_.call_far(handler_, r);
        m_.set_interrupts(was);
    }
}

void Mouse::int33(Regs& r) {
    switch (r.ax) {
    case 0x0000:
    case 0x0021:
        reset();
        r.ax = 0xFFFF;
        r.bx = 2;
        break;
    case 0x0003:
        r.bx = buttons_;
        r.cx = uint16_t(x_);
        r.dx = uint16_t(y_);
        break;
    case 0x0004:
        x_ = clamp_x(int16_t(r.cx));
        y_ = clamp_y(int16_t(r.dx));
        ++generation_;
        break;
    case 0x0007:
        // Either order of limits is accepted: CX = 600, DX = 100 gives 100 to 600. std::clamp
        // needs the lower one first.
        min_x_ = std::min<int>(int16_t(r.cx), int16_t(r.dx));
        max_x_ = std::max<int>(int16_t(r.cx), int16_t(r.dx));
        x_ = clamp_x(x_);
        ++generation_;
        break;
    case 0x0008:
        min_y_ = std::min<int>(int16_t(r.cx), int16_t(r.dx));
        max_y_ = std::max<int>(int16_t(r.cx), int16_t(r.dx));
        y_ = clamp_y(y_);
        ++generation_;
        break;
    case 0x000C:
        handler_mask_ = r.cx;
        handler_ = make_real(r.es, r.dx);
        // Events queued for the previous handler must not reach the new one.
        pending_.clear();
        ++generation_;
        break;
    case 0x000F:
        mickey_x_ = r.cx ? r.cx : 1;
        mickey_y_ = r.dx ? r.dx : 1;
        break;
    default: break;  // showing and hiding the driver's own cursor: the programs draw theirs
    }
}

}  // namespace pc
