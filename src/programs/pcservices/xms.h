// The XMS block store: finds the extended-memory driver through the
// multiplex interrupt, reports free memory, allocates and releases blocks
// and moves bytes between conventional memory and a block.
#pragma once

#include <cstdint>

#include "pc/pc.h"

namespace inst {

// The driver's move record (function 0Bh), 16 bytes in its standard layout.
// For handle 0 an offset pair is a real-mode address: offset word in *lo,
// segment word in *hi.
struct xms_control {
    uint16_t lenlo, lenhi;
    uint16_t srchnd;
    uint16_t srclo, srchi;
    uint16_t desthnd;
    uint16_t destlo, desthi;
};
static_assert(sizeof(xms_control) == 16, "the driver reads the record as 16 packed bytes");

// Size of the box store's block in KB and in bytes: 153,600 bytes below the
// boxes' areas, then one full screen of saved pixels, the 8-byte heads of
// five areas and the spare byte an odd width's last row move carries.
constexpr uint16_t kBoxStoreKb = uint16_t((153600u + 640u * 480u + 5u * 8u + 1u + 1023u) / 1024u);
constexpr uint32_t kBoxStoreBytes = uint32_t(kBoxStoreKb) * 1024;

// The box store's block; 0 = none. Allocated by the start-up, freed at the end.
extern uint16_t ehand;

// 0 when no driver answers; otherwise the total free extended memory in KB,
// with 0 KB reported as 0xFFFF. Stores the driver entry the other calls use.
uint16_t test_xms();
// A new block of `kb` KB: its handle, or 0 when the driver refuses (or none
// was found).
uint16_t alo_xms(uint16_t kb);
// Gives a block back to the driver.
void rel_xms(uint16_t handle);
// Moves `length` bytes (even) from `src`, which lies in conventional memory,
// to byte `offset` of block `handle`. 1 when the driver did it, else 0.
uint16_t sicher_xms(uint16_t handle, const void* src, uint32_t offset, uint32_t length);
// Moves `length` bytes (even) from byte `offset` of block `handle` to `dst`
// in conventional memory. 1 when the driver did it, else 0.
uint16_t hole_xms(uint16_t handle, void* dst, uint32_t offset, uint32_t length);

// Back to the state of a freshly loaded program (tests).
void xms_reset_state();

}  // namespace inst
