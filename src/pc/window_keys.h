// The keys way of the video window (pc/window.h): the segment at A0000h of
// the address space is a second mapping of video memory, each of its pages
// carrying the protection key of the window position whose bytes it maps,
// and only the key of the position on show is open. A page touched under
// another key faults once and is mapped anew; going back to a position whose
// pages are still in place costs nothing but the key switch. Keys are opened
// for the thread that runs the program. Only in builds with memory mapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pc {

class KeyedSegment {
public:
    // Null when the host has no protection keys, its pages are not 4 KB or
    // the fault handler serves as many segments as it can.
    static std::unique_ptr<KeyedSegment> make(uint8_t* segment, uint8_t* vram, size_t vram_mapped);
    // Plain memory at the segment again.
    ~KeyedSegment();
    KeyedSegment(const KeyedSegment&) = delete;
    KeyedSegment& operator=(const KeyedSegment&) = delete;

    // Whether video memory from `offset` can be shown by keys: a page
    // multiple with all 64 KB within the memory mapped.
    bool can_show(uint32_t offset) const;
    void show(uint32_t offset);
    // Stops showing: a fault in the segment is no longer this segment's.
    void hide() { shown_ = false; }
    // Puts the pages of [p, p + len) in place for a system call.
    void expose(const void* p, size_t len);
    // Called for a fault at `addr`; true when a page was put in place.
    bool take_fault(const uint8_t* addr);

private:
    KeyedSegment(uint8_t* segment, uint8_t* vram, size_t vram_mapped);
    bool place_pages(const uint8_t* addr);
    void release_keys();

    static constexpr int kKeys = 6;
    static constexpr int kPages = 16;
    uint8_t* seg_;
    uint8_t* vram_;
    size_t vram_mapped_;
    bool shown_ = false;
    bool prepared_ = false;  // every page of the segment carries a key
    int keys_n_ = 0;
    int dead_key_ = -1;
    int key_id_[kKeys] = {};
    uint32_t key_tag_[kKeys] = {};    // the window position each key stands for
    uint32_t key_stamp_[kKeys] = {};  // when it was last selected
    uint32_t stamp_ = 0;
    int8_t page_key_[kPages] = {};  // the key of each page of the segment, -1 none
    int open_key_ = -1;
};

}  // namespace pc
