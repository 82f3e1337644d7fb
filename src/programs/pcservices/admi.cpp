#include "pcservices/admi.h"

namespace inst {

// The handler runs only at interrupt points, that is inside calls into the
// machine, which the compiler cannot see through; plain words suffice.
uint16_t xlap = 0, ylap = 0, qxlap = 0, qylap = 0, mflag = 0;
pc::Regs inreg, outreg;

namespace {

void mouse(uint16_t ax, uint16_t cx, uint16_t dx) {
    inreg.ax = ax;
    inreg.cx = cx;
    inreg.dx = dx;
    outreg = inreg;
    pc::int86(0x33, outreg);
}

}  // namespace

int16_t m_init() {
    mouse(0x0000, 0, 0);
    return outreg.ax != 0 ? int16_t(outreg.bx) : 0;
}

void m_setpos(int16_t x, int16_t y) { mouse(0x0004, uint16_t(x), uint16_t(y)); }
void m_horz(int16_t min, int16_t max) { mouse(0x0007, uint16_t(min), uint16_t(max)); }
void m_vert(int16_t min, int16_t max) { mouse(0x0008, uint16_t(min), uint16_t(max)); }

void m_user1(pc::RealAddr handler, uint16_t mask) {
    inreg.es = pc::real_seg(handler);
    mouse(0x000C, mask, pc::real_off(handler));
}

void xy() {
    const pc::Regs& r = pc::cpu_regs();
    xlap = r.cx;
    qxlap = uint16_t(r.cx >> 2);
    ylap = r.dx;
    qylap = uint16_t(r.dx >> 2);
    mflag = uint16_t(1 | (r.bx << 1));
}

int16_t hit() { return pc::peekw(0x40, 0x1A) != pc::peekw(0x40, 0x1C) ? 1 : 0; }

void wsync() {
    // The machine halts a loop on 3DAh until the bit changes.
    while (pc::inp(0x3DA) & 0x08) {
    }
    while (!(pc::inp(0x3DA) & 0x08)) {
    }
}

void admi_reset_state() {
    xlap = ylap = qxlap = qylap = mflag = 0;
    inreg = pc::Regs{};
    outreg = pc::Regs{};
}

}  // namespace inst
