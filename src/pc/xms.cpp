/*
 * Serves extended memory from host vectors, one per handle, so no block has an address in the
 * machine's own memory. int2f() hands out the far address that the constructor registered, and a
 * call there runs entry(), which picks the function by AH and answers in the registers. The map of
 * blocks is the one record of what is allocated: free space and the handle limit are both worked
 * out from it.
 */
#include "pc/xms.h"

#include <cstring>

#include "pc/machine.h"

namespace pc {

namespace {
uint32_t get32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
}  // namespace

Xms::Xms(Machine& m, uint32_t free_kb, uint16_t handles) : m_(m), total_kb_(free_kb), max_handles_(handles) {
    if (present()) entry_ = m_.register_service([this](Regs& r) { entry(r); });
}

uint32_t Xms::free_kb() const {
    // Counted afresh from the blocks on each call. entry() sizes them in whole KB and refuses more
    // than is free, so the division drops nothing and the subtraction stays at 0 or above.
    uint32_t used = 0;
    for (auto& [h, b] : blocks_) used += uint32_t(b.size() / 1024);
    return total_kb_ - used;
}

std::vector<uint8_t>* Xms::block(uint16_t handle) {
    auto it = blocks_.find(handle);
    return it == blocks_.end() ? nullptr : &it->second;
}

bool Xms::int2f(Regs& r) {
    if (!present()) return false;
    if (r.al() == 0x00) {
        r.set_al(0x80);
        return true;
    }
    if (r.al() == 0x10) {
        r.es = real_seg(entry_);
        r.bx = real_off(entry_);
        return true;
    }
    return false;
}

void Xms::entry(Regs& r) {
    m_.interrupt_point();
    auto done = [&] {
        r.ax = 1;
        r.set_bl(0);
    };
    auto error = [&](XmsError e) {
        r.ax = 0;
        r.set_bl(uint8_t(e));
    };
    switch (r.ah()) {
    case 0x00:  // version 3.0, no high memory area
        r.ax = 0x0300;
        r.bx = 0x0001;
        r.dx = 0;
        break;
    case 0x08: {  // free memory: largest block and total, in KB
        // One figure serves for both, since each block is its own vector and free space has no
        // fragments. The cap keeps a larger total from wrapping in 16 bits.
        uint32_t f = std::min<uint32_t>(free_kb(), 0xFFFF);
        r.ax = uint16_t(f);
        r.dx = uint16_t(f);
        r.set_bl(0);
        break;
    }
    case 0x09: {  // allocate DX KB
        if (blocks_.size() >= max_handles_) return error(XmsError::OutOfHandles);
        if (r.dx > free_kb()) return error(XmsError::OutOfMemory);
        // The lowest unused number from 1 up, because move() reads handle 0 as conventional
        // memory: with 1 and 3 in use, the next is 2.
        uint16_t h = 1;
        while (blocks_.count(h)) ++h;
        blocks_[h].assign(size_t(r.dx) * 1024, 0);
        done();
        r.dx = h;
        break;
    }
    case 0x0A:  // free handle DX
        if (!blocks_.erase(r.dx)) return error(XmsError::InvalidHandle);
        done();
        break;
    case 0x0B: {  // move with the record at DS:SI
        XmsError e = move(m_.phys(r.ds * 16u + r.si));
        if (e != XmsError::None) return error(e);
        done();
        break;
    }
    default: error(XmsError::NotImplemented); break;
    }
}

XmsError Xms::move(const uint8_t* rec) {
    uint32_t length = get32(rec);
    uint16_t src_handle = get16(rec + 4);
    uint32_t src_off = get32(rec + 6);
    uint16_t dst_handle = get16(rec + 10);
    uint32_t dst_off = get32(rec + 12);
    if (length & 1) return XmsError::InvalidLength;

    // Handle 0 means conventional memory, the offset a segment:offset address.
    auto locate = [&](uint16_t handle, uint32_t off, XmsError bad_handle, XmsError bad_offset,
                      uint8_t*& where) -> XmsError {
        if (handle == 0) {
            // B800:0010 arrives as 0xB8000010 and gives 0xB8000 + 0x10 = 0xB8010. In 64 bits,
            // adding the length cannot wrap around and slip under the 1 MB limit.
            uint64_t phys = (uint64_t(off >> 16) << 4) + (off & 0xFFFF);
            if (phys + length > 0x100000) return bad_offset;
            where = m_.mem() + phys;
            return XmsError::None;
        }
        auto* b = block(handle);
        if (!b) return bad_handle;
        if (uint64_t(off) + length > b->size()) return bad_offset;
        where = b->data() + off;
        return XmsError::None;
    };
    uint8_t* src = nullptr;
    uint8_t* dst = nullptr;
    XmsError e = locate(src_handle, src_off, XmsError::InvalidSourceHandle, XmsError::InvalidSourceOffset, src);
    if (e != XmsError::None) return e;
    e = locate(dst_handle, dst_off, XmsError::InvalidDestHandle, XmsError::InvalidDestOffset, dst);
    if (e != XmsError::None) return e;
    // Both ends are resolved before any byte moves, so an error leaves memory as it was. Source
    // and destination may overlap within one block, hence memmove.
    if (length) std::memmove(dst, src, length);
    return XmsError::None;
}

}  // namespace pc
