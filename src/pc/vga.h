// The VGA: the DAC (3C7h/3C8h/3C9h, 6-bit values), input status 3DAh with
// the vertical retrace derived from the clock, the BIOS modes 3 and 13h, and
// a VESA BIOS whose mode 0x101 (640 x 480, 256 colours) is reached through
// bank windows at segment A000h.
//
// Video memory is one block of shared memory. The 64 KB at A0000h of the
// address space are a mapping of it: in mode 0x101 onto the bank the program
// selected last, in the other modes onto its start. A bank change moves no
// bytes: it opens the protection key of the bank's pages where the host has
// keys, else it replaces the mapping. The display reads video memory itself.
// Keys are opened for the thread that runs the program.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc {

class Machine;
struct Regs;
struct Screen;
using RealAddr = uint32_t;

// Video memory as the card holds it, valid while the machine lives.
class VideoMemory {
public:
    VideoMemory() = default;
    VideoMemory(uint8_t* p, size_t n) : p_(p), n_(n) {}
    uint8_t* data() const { return p_; }
    size_t size() const { return n_; }
    uint8_t* begin() const { return p_; }
    uint8_t* end() const { return p_ + n_; }
    uint8_t& operator[](size_t i) const { return p_[i]; }
    uint8_t& at(size_t i) const;  // std::out_of_range past the end
    bool operator==(const std::vector<uint8_t>& v) const;

private:
    uint8_t* p_ = nullptr;
    size_t n_ = 0;
};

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

class Vga {
public:
    explicit Vga(Machine& m);
    ~Vga();
    Vga(const Vga&) = delete;
    Vga& operator=(const Vga&) = delete;

    int mode() const { return mode_; }
    void set_mode(int mode);
    // INT 10h.
    void int10(Regs& r);
    // BIOS teletype output (INT 10h function 0Eh): bell, backspace, carriage
    // return and line feed act, everything else is written at the cursor,
    // which moves on; the screen scrolls at the bottom. On the text page the
    // cell keeps its attribute; in mode 13h (40 x 25 cells) the character is
    // drawn in the 8 x 8 font, its dots in `colour` on colour 0, and the
    // screen scrolls in colour 0. Mode 0x101 shows nothing of it.
    void teletype(uint8_t ch, uint8_t colour);
    // The text page and its cursor for the monitor (mode 3).
    void describe_text(Screen& s);

    // ---- VESA
    static constexpr int kVesaMode = 0x101;
    bool vesa_present() const;
    bool mode_101_offered() const;
    // The video memory as the card holds it.
    VideoMemory vram();
    // The same for the monitor.
    VideoMemory vram_for_display();
    // For a caller that writes into video memory itself.
    VideoMemory vram_mut();
    // Selects window `window` (0 = A, 1 = B) at `position` granularity units,
    // as INT 10h 4F05h and the window function do. False for a missing window.
    bool select_window(int window, uint16_t position);
    uint16_t window_position(int window) const { return win_pos_[window & 1]; }
    uint32_t window_selects() const { return selects_; }
    uint32_t line_length_sets() const { return line_sets_; }
    uint16_t bytes_per_line() const { return line_bytes_; }
    pc::RealAddr window_function() const { return win_func_; }
    void set_window_function(pc::RealAddr a) { win_func_ = a; }
    // A window position that is not a multiple of the host's page size
    // cannot be mapped: the segment then holds a copy of the bank, which this
    // writes back to video memory.
    void flush_window();
    // The program ran and may have written to such a copy since the last
    // write-back.
    void touch() { touched_ = true; }
    // Whether the segment is a mapping of video memory (not a copy).
    bool window_mapped() const { return !copied_; }
    // Whether bank changes switch protection keys instead of mappings.
    bool window_keyed() const { return keyed_; }
    // Readies program memory at p for the host's system calls (file reads
    // and writes straight from or into it): pages of the segment that would
    // fault for the program are put in place, as the system call cannot
    // fault them in.
    void expose(const void* p, size_t len);
    // Accesses recorded by the window checks since the last call, oldest
    // first (at most 64).
    std::vector<WindowMisuse> take_window_misuses();
    // Called for a fault at `addr` (a write when `write`); true when it was
    // an access to this card's segment that may now go on (a page put in
    // place, or an access the checks recorded).
    bool take_fault(const uint8_t* addr, bool write, bool kind_known);

    // DAC ports.
    void write_dac_index(uint8_t i) { write_index_ = i; write_sub_ = 0; }
    void write_dac_read_index(uint8_t i) { read_index_ = i; read_sub_ = 0; }
    void write_dac_data(uint8_t v);
    uint8_t read_dac_data();
    uint8_t dac_write_index() const { return write_index_; }
    const uint8_t* dac() const { return dac_.data(); }

    // Timing of the picture: a new frame (and its retrace) every frame_period()
    // cycles, the retrace lasting retrace_length() cycles from the frame start.
    double frame_period() const { return frame_period_; }
    uint64_t frame_start(uint64_t k) const;
    uint64_t retrace_length() const { return retrace_len_; }
    // Index of the frame whose start is at or before `now`.
    uint64_t frame_at(uint64_t now) const;
    bool in_retrace(uint64_t now) const;
    uint8_t status(uint64_t now) const;  // port 3DAh
    // When bit 3 of 3DAh next changes after `now`.
    uint64_t next_status_change(uint64_t now) const;

private:
    void set_timing(double hz, int total_lines, uint64_t now);
    void load_default_palette();
    void clear_text();
    void scroll_text_up(uint8_t attr);
    void draw_char_13h(int col, int row, uint8_t ch, uint8_t colour);
    void scroll_13h_up();
    void vesa(Regs& r);
    void map_window(uint32_t offset);
    void show_keyed(uint32_t offset);
    bool place_pages(const uint8_t* addr);
    void release_keys();
    void guard_window();
    void clear_vram(size_t bytes);  // from the start
    int serving_window(bool write) const;
    uint32_t granularity_bytes() const;

    Machine& m_;
    int mode_ = 3;
    std::array<uint8_t, 768> dac_{};
    uint8_t write_index_ = 0, write_sub_ = 0;
    uint8_t read_index_ = 0, read_sub_ = 0;
    uint8_t latch_[3] = {};
    double frame_period_ = 0;
    uint64_t epoch_ = 0;
    uint64_t retrace_len_ = 1;

    uint8_t* vram_ = nullptr;      // the whole video memory, mapped once
    size_t vram_bytes_ = 0;        // what the card has
    size_t vram_mapped_ = 0;       // vram_bytes_ rounded up to pages
    bool copied_ = false;          // the segment is a copy, not a mapping
    bool touched_ = false;         // ... that may have been written to
    uint32_t mapped_offset_ = 0;   // video memory byte at A0000h
    uint16_t win_pos_[2] = {0, 0};
    int last_window_ = 0;          // the window selected last
    // Bank changes by protection keys: the keys, the window position each
    // stands for and when it was last selected, the key of each page of the
    // segment (-1 none) and the key open now.
    static constexpr int kKeys = 6;
    int keys_n_ = 0;
    int dead_key_ = -1;
    int key_id_[kKeys] = {};
    uint32_t key_tag_[kKeys] = {};
    uint32_t key_stamp_[kKeys] = {};
    uint32_t stamp_ = 0;
    int8_t page_key_[16] = {};
    int open_key_ = -1;
    bool keyed_ = false;
    bool guarded_ = false;         // the fault handler asks this card
    // Window checks: the protection the segment has now.
    int guard_prot_ = 0;
    bool guard_armed_ = false;
    WindowMisuse misuse_log_[64] = {};
    volatile int misuses_ = 0;
    uint32_t selects_ = 0;
    uint32_t line_sets_ = 0;
    uint16_t line_bytes_ = 640;
    pc::RealAddr win_func_ = 0;
};

}  // namespace pc
