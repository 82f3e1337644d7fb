// The CD-ROM driver extension on INT 2Fh, functions 1500h, 150Dh and 1510h,
// with DOS device requests: IOCTL input (device status, media changed, audio
// disk info, audio track info), input flush, device open and close.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/machine.h"

namespace pc {

// Status word bits of a device request.
constexpr uint16_t kRequestDone = 0x0100;
constexpr uint16_t kRequestError = 0x8000;

// Error codes in the low byte of a failed request's status.
enum class DeviceError : uint8_t {
    UnknownUnit = 0x01,
    NotReady = 0x02,
    UnknownCommand = 0x03,
    BadRequestLength = 0x05,
};

class CdExtension {
public:
    CdExtension(Machine& m, std::vector<CdDriveConfig> drives);

    // INT 2Fh with AH = 15h. Returns false for functions it does not serve.
    bool int2f(Regs& r);

    // The media-changed answer of a drive's next requests: FFh changed,
    // 0 cannot tell, 1 not changed (after a changed answer it becomes 1).
    void set_media_answer(int drive_index, uint8_t answer);
    int open_count(int drive_index) const { return drives_.at(drive_index).opens; }
    // Requests served, by command code, for tests that follow a sequence.
    const std::vector<uint8_t>& log() const { return log_; }

private:
    struct Drive {
        CdDriveConfig config;
        uint8_t media_answer = 0xFF;
        int opens = 0;
    };
    uint16_t request(Drive& d, uint8_t* header);
    uint16_t ioctl_input(Drive& d, uint8_t* block, uint16_t length);

    Machine& m_;
    std::vector<Drive> drives_;
    std::vector<uint8_t> log_;
};

// Minute-second-frame as the driver reports it: frame in byte 0, second in
// byte 1, minute in byte 2.
uint32_t frames_to_msf(uint32_t frames);

}  // namespace pc
