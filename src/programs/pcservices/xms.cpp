/*
 * Talks to the XMS driver through a far entry point that test_xms looks up and keeps in `entry`,
 * so test_xms has to run before the other calls can do anything. The two copy functions differ
 * only in which side of the record carries the handle; both pass it to move, which copies it to
 * one shared record and calls the driver.
 */
#include "pcservices/xms.h"

#include <bit>

static_assert(std::endian::native == std::endian::little, "the move record is written as the driver reads it");

namespace inst {

uint16_t ehand = 0;

namespace {

pc::RealAddr entry = 0;
// The move record lives in the program's data segment, where the driver
// reaches it through DS:SI.
xms_control* control = nullptr;

bool call_driver(pc::Regs& r) {
    if (!entry) return false;  // no driver found: nothing to call
    pc::call_far(entry, r);
    return true;
}

uint16_t move(const xms_control& rec) {
    if (!entry) return 0;
    // Requested on the first move and then reused; each move overwrites the whole record.
    if (!control) control = static_cast<xms_control*>(pc::static_data(&control, sizeof(xms_control)));
    if (!control) return 0;
    *control = rec;
    pc::Regs r;
    r.set_ah(0x0B);
    pc::RealAddr a = pc::real_of(control);
    r.ds = pc::real_seg(a);
    r.si = pc::real_off(a);
    call_driver(r);
    return r.ax != 0 ? 1 : 0;
}

}  // namespace

uint16_t test_xms() {
    pc::Regs r;
    r.ax = 0x4300;
    pc::int86(0x2F, r);
    if (r.al() != 0x80) return 0;
    r = pc::Regs{};
    r.ax = 0x4310;
    pc::int86(0x2F, r);
    entry = pc::make_real(r.es, r.bx);
    r = pc::Regs{};
    r.set_ah(0x08);
    if (!call_driver(r)) return 0;
    // Zero free memory becomes 0xFFFF, so that a result of 0 can only mean that no driver was
    // found.
    return r.dx == 0 ? 0xFFFF : r.dx;
}

uint16_t alo_xms(uint16_t kb) {
    pc::Regs r;
    r.set_ah(0x09);
    r.dx = kb;
    if (!call_driver(r)) return 0;
    return r.ax == 1 ? r.dx : 0;
}

void rel_xms(uint16_t handle) {
    pc::Regs r;
    r.set_ah(0x0A);
    r.dx = handle;
    call_driver(r);
}

uint16_t sicher_xms(uint16_t handle, const void* src, uint32_t offset, uint32_t length) {
    pc::RealAddr from = pc::real_of(src);
    xms_control rec{};
    // The 32-bit length is split into words: 153600 (0x25800) gives lenlo 0x5800 and lenhi 2.
    rec.lenlo = uint16_t(length);
    rec.lenhi = uint16_t(length >> 16);
    rec.srchnd = 0;
    rec.srclo = pc::real_off(from);
    rec.srchi = pc::real_seg(from);
    rec.desthnd = handle;
    rec.destlo = uint16_t(offset);
    rec.desthi = uint16_t(offset >> 16);
    return move(rec);
}

uint16_t hole_xms(uint16_t handle, void* dst, uint32_t offset, uint32_t length) {
    pc::RealAddr to = pc::real_of(dst);
    xms_control rec{};
    rec.lenlo = uint16_t(length);
    rec.lenhi = uint16_t(length >> 16);
    rec.srchnd = handle;
    rec.srclo = uint16_t(offset);
    rec.srchi = uint16_t(offset >> 16);
    rec.desthnd = 0;
    rec.destlo = pc::real_off(to);
    rec.desthi = pc::real_seg(to);
    return move(rec);
}

void xms_reset_state() {
    ehand = 0;
    // With the entry cleared, allocations and moves return 0 until test_xms finds the driver
    // again.
    entry = 0;
    control = nullptr;
}

}  // namespace inst
