/*
 * Carries keys from the controller's queue through a ring in emulated memory to the callers of INT
 * 16h. The interrupt handler appends at the tail and int16 reads at the head. Programs can
 * overwrite both offsets, so each is checked whenever it is read. Equal offsets mean empty, which
 * is why one slot always stays unused.
 */
#include "pc/keyboard.h"

#include "pc/machine.h"

namespace pc {

namespace {
uint16_t next_slot(uint16_t p) {
    p = uint16_t(p + 2);
    // After the slot at 3Ch comes 3Eh, the end, which wraps to 1Eh.
    return p >= kKbdBufEnd ? kKbdBufStart : p;
}
uint16_t word_at(Machine& m, uint16_t off) {
    const uint8_t* p = m.phys(kBdaSeg * 16u + off);
    return uint16_t(p[0] | (p[1] << 8));
}
void set_word(Machine& m, uint16_t off, uint16_t v) {
    uint8_t* p = m.phys(kBdaSeg * 16u + off);
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
// A head or tail word that a program damaged is put back in range.
uint16_t sane(uint16_t p) {
    // An odd offset would straddle two slots.
    if (p < kKbdBufStart || p >= kKbdBufEnd || (p & 1)) return kKbdBufStart;
    return p;
}
}  // namespace

Keyboard::Keyboard(Machine& m) : m_(m) {
    set_word(m_, kKbdHead, kKbdBufStart);
    set_word(m_, kKbdTail, kKbdBufStart);
    set_word(m_, 0x80, kKbdBufStart);
    set_word(m_, 0x82, kKbdBufEnd);
}

bool Keyboard::buffer_empty() const { return sane(word_at(m_, kKbdHead)) == sane(word_at(m_, kKbdTail)); }

// With the head at 1Eh and the tail at 3Ch, 15 of the 16 slots are taken and the ring is full.
bool Keyboard::buffer_full() const { return next_slot(sane(word_at(m_, kKbdTail))) == sane(word_at(m_, kKbdHead)); }

bool Keyboard::buffer_put(uint16_t key) {
    if (buffer_full()) return false;
    uint16_t tail = sane(word_at(m_, kKbdTail));
    set_word(m_, tail, key);
    set_word(m_, kKbdTail, next_slot(tail));
    return true;
}

bool Keyboard::buffer_peek(uint16_t& key) const {
    if (buffer_empty()) return false;
    key = word_at(m_, sane(word_at(m_, kKbdHead)));
    return true;
}

bool Keyboard::buffer_get(uint16_t& key) {
    if (!buffer_peek(key)) return false;
    set_word(m_, kKbdHead, next_slot(sane(word_at(m_, kKbdHead))));
    return true;
}

void Keyboard::irq_handler() {
    if (!controller_.empty()) {
        uint16_t key = controller_.front();
        last_scan_ = uint8_t(key >> 8);
        // A key that does not fit stays first in the queue for a later interrupt.
        if (buffer_put(key)) controller_.pop_front();
    }
    // Signals end of interrupt to the interrupt controller, which otherwise holds back further
    // keyboard interrupts.
    m_.out(0x20, 0x20);
}

void Keyboard::int16(Regs& r) {
    uint8_t fn = r.ah();
    uint16_t key = 0;
    switch (fn) {
    case 0x00:
    case 0x10: {
        // The BIOS waits with interrupts on, halting between checks.
        bool was = m_.interrupts_enabled();
        m_.set_interrupts(true);
        while (!buffer_get(key)) m_.idle();
        // The caller gets its own interrupt setting back.
        m_.set_interrupts(was);
        r.ax = key;
        break;
    }
    case 0x01:
    case 0x11:
        if (buffer_peek(key)) {
            r.ax = key;
            r.set_zero(false);
        } else {
            r.set_zero(true);
        }
        break;
    case 0x02: r.set_al(m_.phys(0x417)[0]); break;
    default: break;
    }
}

}  // namespace pc
