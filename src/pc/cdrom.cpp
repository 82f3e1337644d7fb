/*
 * Answers a program's CD-ROM driver calls for a configured list of drives. int2f handles the drive
 * queries itself and passes a device request on to request, which picks the action by command byte
 * and leaves IOCTL reads to ioctl_input. Data goes directly into the caller's block in machine
 * memory, while the status word is returned up the chain and stored in the request header by
 * int2f. Open counts and media answers persist per drive between calls, and the log records
 * requests across the drives.
 */
#include "pc/cdrom.h"

#include <cstring>

namespace pc {

namespace {
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
}  // namespace

// There are 75 frames to a second. 16660 frames are 222 seconds and 10 frames, so 3:42.10, packed
// as 00032A0Ah in plain binary, not BCD. No lead-in offset is added, and minutes keep only their
// low 8 bits.
uint32_t frames_to_msf(uint32_t frames) {
    uint32_t f = frames % 75;
    uint32_t s = (frames / 75) % 60;
    uint32_t m = frames / 75 / 60;
    return f | (s << 8) | ((m & 0xFF) << 16);
}

// Each drive starts with the answer FFh, so the first media query reports a change.
CdExtension::CdExtension(Machine& m, std::vector<CdDriveConfig> drives) : m_(m) {
    for (auto& c : drives) drives_.push_back(Drive{c, 0xFF, 0});
}

// The index is the position in the configured list, not the DOS drive number; at() throws if it is
// out of range.
void CdExtension::set_media_answer(int drive_index, uint8_t answer) { drives_.at(drive_index).media_answer = answer; }

// Dispatches on AL alone, so the caller must already have matched AH. A false result leaves the
// registers unchanged.
bool CdExtension::int2f(Regs& r) {
    switch (r.al()) {
    case 0x00:  // installation check: number of drive letters and the first
        r.bx = uint16_t(drives_.size());
        r.cx = drives_.empty() ? 0 : drives_.front().config.drive_number;
        return true;
    // Writes one byte per drive with no length passed, so the caller sizes its buffer from the
    // count in BX of function 00h.
    case 0x0D: {  // drive letters to ES:BX
        uint8_t* out = m_.phys(r.es * 16u + r.bx);
        for (size_t i = 0; i < drives_.size(); ++i) out[i] = drives_[i].config.drive_number;
        return true;
    }
    case 0x10: {  // send a device request to the drive in CX
        for (auto& d : drives_) {
            if (d.config.drive_number == r.cx) {
                uint8_t* header = m_.phys(r.es * 16u + r.bx);
                // The status word occupies bytes 3 and 4 of the header. Carry is cleared even when
                // the request failed: that failure shows only in the status word, while carry
                // reports an unknown drive.
                put16(header + 3, request(d, header));
                r.set_carry(false);
                return true;
            }
        }
        r.ax = 0x000F;  // invalid drive
        r.set_carry(true);
        return true;
    }
    default: return false;
    }
}

uint16_t CdExtension::request(Drive& d, uint8_t* header) {
    uint8_t command = header[2];
    // Logged before the dispatch, so unsupported commands appear in the log too.
    log_.push_back(command);
    switch (command) {
    case 3: {  // IOCTL input
        if (header[0] < 26) return kRequestDone | kRequestError | uint8_t(DeviceError::BadRequestLength);
        uint16_t off = get16(header + 14);
        uint16_t seg = get16(header + 16);
        uint16_t count = get16(header + 18);
        uint8_t* block = m_.phys(seg * 16u + off);
        // The block must end within the first megabyte: at F000:FFF0 a count of 16 ends exactly at
        // 100000h and passes, 17 is refused.
        if (seg * 16u + off + count > 0x100000) return kRequestDone | kRequestError | 0x0C;
        return ioctl_input(d, block, count);
    }
    case 7:  // input flush
        return kRequestDone;
    case 13: ++d.opens; return kRequestDone;
    case 14:
        // A close without a matching open succeeds and keeps the count at 0.
        if (d.opens > 0) --d.opens;
        return kRequestDone;
    default: return kRequestDone | kRequestError | uint8_t(DeviceError::UnknownCommand);
    }
}

// Byte 0 of the block selects the query and the answer follows it. A case that finds the block too
// short breaks out to the length error at the end; the other paths return on their own.
uint16_t CdExtension::ioctl_input(Drive& d, uint8_t* block, uint16_t length) {
    if (length < 1) return kRequestDone | kRequestError | uint8_t(DeviceError::BadRequestLength);
    const auto& disc = d.config.disc;
    switch (block[0]) {
    case 6: {  // device status: raw and cooked reading, audio, HSG and Red Book addressing
        if (length < 5) break;
        // Gives 0214h with a disc and 0A14h without one.
        uint32_t status = 0x0004 | 0x0010 | 0x0200;
        if (!disc) status |= 0x0800;  // no disc in the drive
        put32(block + 1, status);
        return kRequestDone;
    }
    case 9: {  // media changed
        if (length < 2) break;
        block[1] = d.media_answer;
        // A change is reported once; any other answer stays until set_media_answer replaces it.
        if (d.media_answer == 0xFF) d.media_answer = 1;
        return kRequestDone;
    }
    case 10: {  // audio disk info
        if (length < 7) break;
        if (!disc || disc->tracks.empty()) return kRequestDone | kRequestError | uint8_t(DeviceError::NotReady);
        // Takes the first and last list entries as the track range, so the list must be in track
        // order.
        block[1] = disc->tracks.front().number;
        block[2] = disc->tracks.back().number;
        put32(block + 3, frames_to_msf(disc->leadout));
        return kRequestDone;
    }
    case 11: {  // audio track info
        if (length < 7) break;
        if (!disc) return kRequestDone | kRequestError | uint8_t(DeviceError::NotReady);
        for (const auto& t : disc->tracks) {
            if (t.number == block[1]) {
                put32(block + 2, frames_to_msf(t.start));
                // Bit 6 marks a data track, so 41h is data and 01h audio.
                block[6] = t.data ? 0x41 : 0x01;
                return kRequestDone;
            }
        }
        return kRequestDone | kRequestError | 0x08;  // sector not found
    }
    default: return kRequestDone | kRequestError | uint8_t(DeviceError::UnknownCommand);
    }
    return kRequestDone | kRequestError | uint8_t(DeviceError::BadRequestLength);
}

}  // namespace pc
