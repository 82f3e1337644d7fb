// The FM chip at ports 388h/389h (OPL2 register set), emulated and rendered
// in step with emulated time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace pc {

class Machine;

class OplChip {
public:
    OplChip(Machine& machine, int rate);
    ~OplChip();

    // 388h: status (timer flags); 389h reads as FFh like an unconnected port.
    uint8_t read(uint16_t port);
    // 388h: register index; 389h: data for the selected register.
    void write(uint16_t port, uint8_t value);
    // Produces the chip's output up to emulated time `cycles` and hands it to
    // the machine's front end.
    void render_until(uint64_t cycles);
    // Last value written to a register, for tests and the kit's detection.
    uint8_t reg(int index) const { return regs_[index & 0xFF]; }
    // Frames rendered so far.
    uint64_t frames_rendered() const { return frames_; }
    // Of these, the frames the chip gave while silent for good, written
    // without synthesis.
    uint64_t frames_repeated() const;

    // A register write as the chip saw it, at emulated time `cycles`.
    struct Write {
        uint64_t cycles;
        uint8_t reg;
        uint8_t value;
    };
    // Appends every later register write to `log` (nullptr: stop), for tests.
    void record_writes(std::vector<Write>* log) { log_ = log; }

private:
    // Hands a register write to the core.
    void core_write(uint8_t reg, uint8_t value);

    struct Impl;
    Machine& machine_;
    int rate_;
    uint8_t index_ = 0;
    uint8_t regs_[256] = {};
    uint64_t frames_ = 0;
    std::vector<Write>* log_ = nullptr;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pc
