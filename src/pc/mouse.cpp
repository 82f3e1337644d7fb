#include "pc/mouse.h"

#include <algorithm>

#include "pc/machine.h"

namespace pc {

Mouse::Mouse(Machine& m) : m_(m) { reset(); }

void Mouse::reset() {
    min_x_ = 0;
    max_x_ = 639;
    min_y_ = 0;
    max_y_ = 199;
    x_ = (min_x_ + max_x_ + 1) / 2;
    y_ = (min_y_ + max_y_ + 1) / 2;
    mickey_x_ = 8;
    mickey_y_ = 16;
    handler_ = 0;
    handler_mask_ = 0;
    pending_.clear();
}

int Mouse::clamp_x(int v) const { return std::clamp(v, min_x_, max_x_); }
int Mouse::clamp_y(int v) const { return std::clamp(v, min_y_, max_y_); }

void Mouse::host_event(int x, int y, uint16_t buttons) {
    int nx = clamp_x(x), ny = clamp_y(y);
    uint16_t mask = 0;
    if (nx != x_ || ny != y_) mask |= kMouseMoved;
    uint16_t changed = uint16_t(buttons ^ buttons_);
    if (changed & 1) mask |= (buttons & 1) ? kLeftPressed : kLeftReleased;
    if (changed & 2) mask |= (buttons & 2) ? kRightPressed : kRightReleased;
    if (changed & 4) mask |= (buttons & 4) ? kMiddlePressed : kMiddleReleased;
    x_ = nx;
    y_ = ny;
    buttons_ = buttons & 7;
    if (mask & handler_mask_ && handler_) {
        pending_.push_back({mask, buttons_, uint16_t(x_), uint16_t(y_)});
        if (pending_.size() > 64) pending_.pop_front();  // a program that never listens
    }
}

void Mouse::deliver() {
    while (!pending_.empty() && handler_) {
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
        break;
    case 0x0007:
        min_x_ = std::min<int>(int16_t(r.cx), int16_t(r.dx));
        max_x_ = std::max<int>(int16_t(r.cx), int16_t(r.dx));
        x_ = clamp_x(x_);
        break;
    case 0x0008:
        min_y_ = std::min<int>(int16_t(r.cx), int16_t(r.dx));
        max_y_ = std::max<int>(int16_t(r.cx), int16_t(r.dx));
        y_ = clamp_y(y_);
        break;
    case 0x000C:
        handler_mask_ = r.cx;
        handler_ = make_real(r.es, r.dx);
        pending_.clear();
        break;
    case 0x000F:
        mickey_x_ = r.cx ? r.cx : 1;
        mickey_y_ = r.dx ? r.dx : 1;
        break;
    default:
        break;  // showing and hiding the driver's own cursor: the programs draw theirs
    }
}

}  // namespace pc
