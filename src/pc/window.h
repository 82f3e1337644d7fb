// The video window: the 64 KB at segment A000h through which programs reach
// the card's memory. It shows the bank of video memory from a byte offset
// (set by the card on a bank change or a mode change), and it owns video
// memory itself.
//
// Two ways to show a bank, with the same results:
// - plain: the segment's bytes are video memory's bytes from the offset on;
//   program code reaches them through pc::VideoWindow, which adds the bank's
//   base at each access. A bank change stores two pointers. Video memory is
//   ordinary memory with 64 KB after it that read as 0 (the segment past the
//   card's memory). This needs nothing of the host and is the only way in a
//   build without memory mapping (QUARVEL_VIDEO_MAPPING off).
// - keys: the segment at A0000h of the address space is a second mapping of
//   video memory, every page under the protection key of the bank it shows;
//   a bank change opens the bank's key (window_keys.cpp). Only where the
//   processor has protection keys; positions it cannot show this way (not a
//   page multiple, or running past the card's memory) are shown plainly.
//
// Which way a machine takes: VesaCard::window, where Auto takes
// QUARVEL_VIDEO_WINDOW from the environment (keys or plain), else plain. A
// machine that asks for keys on a host without them shows banks plainly.
//
// Window checks: while an access of one kind through the segment would be
// served by the card from another bank than the segment shows, that kind's
// base is null in the bases program code reads; the access then comes to
// checked(), which records it and lets everything through until the next
// arm().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pc/pc.h"

namespace pc {

class Machine;
class KeyedSegment;
enum class WindowPath;

// An access to the A000h segment that went through the window selected last
// although that window does not allow it, while the window that does sat at
// another bank: the card would have served it elsewhere. Recorded when the
// card's window checks are on (VesaCard::check_windows).
struct WindowMisuse {
    bool write;         // a write through a read-only window, else a read through a write-only one
    uint8_t window;     // 0 = A, 1 = B: the window selected last
    uint16_t offset;    // within the segment
    uint16_t position;  // that window's position
};

class Window {
public:
    static constexpr uint32_t kSegment = 0x10000;

    // Video memory of `vram_bytes`, zeroed, shown from offset 0.
    Window(Machine& m, size_t vram_bytes, WindowPath asked);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    uint8_t* vram() const { return vram_; }
    size_t vram_bytes() const { return vram_bytes_; }

    // The segment shows video memory from byte `offset` on. `banked` is
    // true in mode 0x101, where the keys may show it.
    void show(uint32_t offset, bool banked);
    uint32_t offset() const { return offset_; }
    // Where the segment's byte 0 is now (valid until the next show); the
    // bases program code reads.
    uint8_t* segment() const { return shown_; }
    const WindowBases* bases() const { return &bases_; }
    // Whether `p` lies in the segment as shown now, and the segment's bytes
    // from it on.
    bool holds(const void* p) const;
    size_t room_from(const void* p) const;

    WindowPath path() const;
    // Whether the bank on show now is shown by protection keys.
    bool keyed() const { return keyed_now_; }

    // Window checks: accesses of the kinds given go to checked() from now
    // until the next arm() or show(); `window` and `position` are the
    // window selected last, for the record.
    void arm(bool reads, bool writes, uint8_t window, uint16_t position);
    // A checked access at `offset`: recorded (at most 64 kept); every kind
    // of access goes straight on from now. Returns the segment's byte 0.
    uint8_t* checked(bool write, uint16_t offset);
    std::vector<WindowMisuse> take_misuses();

    // Readies [p, p + len) of the segment for the host's system calls (file
    // reads and writes straight from or into it): nothing to do unless
    // keys show the bank, whose pages a system call cannot fault in.
    void expose(const void* p, size_t len);

private:
    void set_bases(uint8_t* base);
    void clear_beyond(size_t bytes);

    Machine& m_;
    uint8_t* vram_ = nullptr;  // the card's memory, then kSegment bytes beyond it
    size_t vram_bytes_ = 0;    // what the card has
    size_t vram_alloc_ = 0;    // what was taken for both, whole pages
    uint32_t offset_ = 0;
    uint8_t* shown_ = nullptr;
    WindowBases bases_{};
    size_t beyond_used_ = 0;  // bytes past the card's memory the segment has shown since they were cleared
    std::unique_ptr<KeyedSegment> keys_;
    bool keyed_now_ = false;
    bool armed_ = false;
    WindowMisuse armed_as_{};
    WindowMisuse misuse_log_[64] = {};
    int misuses_ = 0;
};

}  // namespace pc
