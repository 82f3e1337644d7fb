#include "pc/pic.h"

namespace pc {

void Pic::acknowledge(int line) {
    uint8_t bit = uint8_t(1u << line);
    irr_ = uint8_t(irr_ & ~bit);
    isr_ = uint8_t(isr_ | bit);
}

void Pic::write_command(uint8_t v) {
    if ((v & 0x18) == 0x08) {  // OCW3: choose what port 20h reads
        if (v & 0x02) read_isr_ = v & 0x01;
        return;
    }
    if ((v & 0xE0) == 0x20) {  // non-specific end of interrupt: the highest in service
        for (int line = 0; line < 8; ++line) {
            uint8_t bit = uint8_t(1u << line);
            if (isr_ & bit) {
                isr_ = uint8_t(isr_ & ~bit);
                break;
            }
        }
    } else if ((v & 0xE0) == 0x60) {  // specific end of interrupt
        isr_ = uint8_t(isr_ & ~(1u << (v & 7)));
    }
}

uint8_t Pic::read_command() const { return read_isr_ ? isr_ : irr_; }

}  // namespace pc
