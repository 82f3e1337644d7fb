// The XMS driver: found through INT 2Fh 4300h/4310h, called at its entry
// with AH = function. Extended memory blocks by handle, and moves between
// them and conventional memory described by a move record.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "pc/pc.h"

namespace pc {

class Machine;

// Error codes in BL, named as the XMS standard names them.
enum class XmsError : uint8_t {
    None = 0x00,
    NotImplemented = 0x80,
    OutOfMemory = 0xA0,
    OutOfHandles = 0xA1,
    InvalidHandle = 0xA2,
    InvalidSourceHandle = 0xA3,
    InvalidSourceOffset = 0xA4,
    InvalidDestHandle = 0xA5,
    InvalidDestOffset = 0xA6,
    InvalidLength = 0xA7,
};

class Xms {
public:
    Xms(Machine& m, uint32_t free_kb, uint16_t handles = 32);

    bool present() const { return total_kb_ > 0; }
    // INT 2Fh with AH = 43h. Returns false when no driver answers.
    bool int2f(Regs& r);
    // The driver's entry, called far with the function in AH.
    void entry(Regs& r);

    uint32_t free_kb() const;
    size_t handles_in_use() const { return blocks_.size(); }
    // A block's bytes, for tests; nullptr for an unknown handle.
    std::vector<uint8_t>* block(uint16_t handle);

private:
    XmsError move(const uint8_t* record);

    Machine& m_;
    uint32_t total_kb_;
    size_t max_handles_;
    std::map<uint16_t, std::vector<uint8_t>> blocks_;
    RealAddr entry_ = 0;
};

}  // namespace pc
