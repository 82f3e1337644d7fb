#include "pc/vga.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "pc/frontend.h"
#include "pc/machine.h"
#include "pc/pages.h"

namespace pc {

namespace {
// The 25.175 MHz dot clock with 800 dots a line: 449 lines make the 70 Hz of
// modes 3 and 13h, 525 lines the 60 Hz of 640 x 480. The vertical retrace
// pulse lasts two lines.
constexpr double kLineHz = 25175000.0 / 800.0;
constexpr uint32_t kSegment = 0x10000;
constexpr size_t kPage = 4096;
constexpr int kPages = int(kSegment / kPage);

size_t page_size() {
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    return page;
}

[[noreturn]] void fail_system(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Cards whose segment may fault on purpose (window checks, protection
// keys); the fault handler asks each.
constexpr int kGuardSlots = 16;
std::atomic<Vga*> g_guarded[kGuardSlots];
int g_guard_users = 0;
struct sigaction g_previous_segv;

// Whether a fault was a write is known from the page-fault error code.
// Closes key `close` (none when -1) and opens key `open` for this thread.
// On x86-64 in one read and one write of the thread's rights register
// rather than two of each, which cost more than the bank change otherwise.
#if defined(__x86_64__)
void switch_keys(int close, int open) {
    uint32_t rights, unused;
    asm volatile("rdpkru" : "=a"(rights), "=d"(unused) : "c"(0));
    if (close >= 0) rights = (rights & ~(3u << (2 * close))) | (uint32_t(PKEY_DISABLE_ACCESS) << (2 * close));
    rights &= ~(3u << (2 * open));
    asm volatile("wrpkru" : : "a"(rights), "c"(0), "d"(0) : "memory");
}
#else
void switch_keys(int close, int open) {
    if (close >= 0) pkey_set(close, PKEY_DISABLE_ACCESS);
    pkey_set(open, 0);
}
#endif

#if defined(__x86_64__)
constexpr bool kFaultKindKnown = true;
bool fault_was_write(void* context) {
    return (static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_ERR] & 2) != 0;
}
#else
constexpr bool kFaultKindKnown = false;
bool fault_was_write(void*) { return false; }
#endif

void on_segv(int, siginfo_t* info, void* context) {
    auto* addr = static_cast<const uint8_t*>(info->si_addr);
    bool write = fault_was_write(context);
    for (auto& slot : g_guarded) {
        Vga* v = slot.load(std::memory_order_relaxed);
        if (v && v->take_fault(addr, write, kFaultKindKnown)) return;
    }
    // Not a fault of a window: the handler there was before takes the repeated fault.
    sigaction(SIGSEGV, &g_previous_segv, nullptr);
}

// False when every slot is taken.
bool add_guarded(Vga* v) {
    bool placed = false;
    for (auto& slot : g_guarded) {
        Vga* empty = nullptr;
        if (slot.compare_exchange_strong(empty, v)) {
            placed = true;
            break;
        }
    }
    if (!placed) return false;
    if (g_guard_users++ == 0) {
        struct sigaction sa {};
        sa.sa_sigaction = on_segv;
        sa.sa_flags = SA_SIGINFO;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGSEGV, &sa, &g_previous_segv);
    }
    return true;
}

void remove_guarded(Vga* v) {
    for (auto& slot : g_guarded) {
        Vga* mine = v;
        slot.compare_exchange_strong(mine, nullptr);
    }
    if (--g_guard_users == 0) sigaction(SIGSEGV, &g_previous_segv, nullptr);
}

}  // namespace

uint8_t& VideoMemory::at(size_t i) const {
    if (i >= n_) throw std::out_of_range("video memory");
    return p_[i];
}

bool VideoMemory::operator==(const std::vector<uint8_t>& v) const {
    return v.size() == n_ && (n_ == 0 || std::memcmp(p_, v.data(), n_) == 0);
}

Vga::Vga(Machine& m) : m_(m) {
    const VesaCard& card = m_.config().vesa;
    vram_bytes_ = size_t(std::min<uint32_t>(card.vram_kb, 16384)) * 1024;
    vram_mapped_ = std::max((vram_bytes_ + page_size() - 1) / page_size() * page_size(), page_size());
    // Shared memory: the window is a second mapping of the same pages.
    vram_ = pages::take(pages::Kind::Shared, vram_mapped_);
    // Protection keys where the host has them; the window checks need plain
    // mappings on cards whose windows differ in what they allow.
    auto full = [](const VesaWindow& w) { return !w.exists || (w.readable && w.writable); };
    bool checked = card.check_windows && !(full(card.win_a) && full(card.win_b));
    if (card.window_keys && !checked && page_size() == kPage) {
        dead_key_ = pkey_alloc(0, PKEY_DISABLE_ACCESS);
        for (int i = 0; dead_key_ >= 0 && i < kKeys; ++i) {
            int key = pkey_alloc(0, PKEY_DISABLE_ACCESS);
            if (key < 0) break;
            key_id_[keys_n_] = key;
            key_tag_[keys_n_] = UINT32_MAX;
            ++keys_n_;
        }
        if (keys_n_ < 2) release_keys();
    }
    if ((card.check_windows || keys_n_) && !add_guarded(this)) {
        // Too many machines at once for the fault handler: plain remapping, no checks.
        release_keys();
        if (card.check_windows) {
            pages::give(pages::Kind::Shared, vram_, vram_mapped_);
            throw std::runtime_error("too many machines with window checks");
        }
    }
    guarded_ = card.check_windows || keys_n_;
    try {
        map_window(0);
    } catch (...) {
        if (guarded_) remove_guarded(this);
        release_keys();
        pages::give(pages::Kind::Shared, vram_, vram_mapped_);
        throw;
    }
    set_timing(kLineHz / 449.0, 449, 0);
    load_default_palette();
    // Text mode as DOS leaves it: blank screen with grey on black.
    clear_text();
    m_.phys(0x449)[0] = 3;
}

namespace {
constexpr uint32_t kTextPage = 0xB8000;
constexpr int kColumns = 80, kRows = 25;
constexpr uint32_t kCursorPos = 0x450;    // BIOS data: column, row of page 0
constexpr uint32_t kCursorShape = 0x460;  // last, first scan line
// Mode 13h: 320 pixels a row, 40 x 25 character cells of 8 x 8.
constexpr int kWidth13h = 320, kColumns13h = 40, kCell13h = 8;
}  // namespace

// The 8 x 8 characters of the BIOS, code page 437 (made from console-data).
extern const uint8_t kBiosFont8[256][8];

void Vga::clear_text() {
    uint8_t* text = m_.phys(kTextPage);
    for (int i = 0; i < kColumns * kRows; ++i) {
        text[2 * i] = ' ';
        text[2 * i + 1] = 0x07;
    }
    uint8_t* bda = m_.phys(0);
    bda[kCursorPos] = bda[kCursorPos + 1] = 0;
    bda[kCursorShape] = 0x07;
    bda[kCursorShape + 1] = 0x06;
}

void Vga::scroll_text_up(uint8_t attr) {
    uint8_t* text = m_.phys(kTextPage);
    std::memmove(text, text + 2 * kColumns, size_t(2 * kColumns * (kRows - 1)));
    for (int c = 0; c < kColumns; ++c) {
        text[2 * (kColumns * (kRows - 1) + c)] = ' ';
        text[2 * (kColumns * (kRows - 1) + c) + 1] = attr;
    }
}

void Vga::draw_char_13h(int col, int row, uint8_t ch, uint8_t colour) {
    VideoMemory v = vram_mut();
    uint8_t* cell = v.data() + (row * kCell13h * kWidth13h + col * kCell13h);
    for (int r = 0; r < kCell13h; ++r) {
        uint8_t bits = kBiosFont8[ch][r];
        for (int c = 0; c < kCell13h; ++c) cell[r * kWidth13h + c] = (bits & (0x80 >> c)) ? colour : 0;
    }
}

void Vga::scroll_13h_up() {
    VideoMemory v = vram_mut();
    constexpr size_t kLine = size_t(kWidth13h) * kCell13h;  // one row of cells
    std::memmove(v.data(), v.data() + kLine, kLine * (kRows - 1));
    std::memset(v.data() + kLine * (kRows - 1), 0, kLine);
}

void Vga::teletype(uint8_t ch, uint8_t colour) {
    if (mode_ != 3 && mode_ != 0x13) return;
    const int columns = mode_ == 3 ? kColumns : kColumns13h;
    uint8_t* bda = m_.phys(0);
    int col = std::min<int>(bda[kCursorPos], columns - 1);
    int row = std::min<int>(bda[kCursorPos + 1], kRows - 1);
    switch (ch) {
    case 0x07:
        break;
    case 0x08:
        if (col > 0) --col;
        break;
    case 0x0D:
        col = 0;
        break;
    case 0x0A:
        ++row;
        break;
    default: {
        if (mode_ == 3) m_.phys(kTextPage)[2 * (row * kColumns + col)] = ch;  // the attribute of the cell stays
        else draw_char_13h(col, row, ch, colour);
        if (++col == columns) {
            col = 0;
            ++row;
        }
        break;
    }
    }
    if (row == kRows) {
        // As the BIOS does, the new line takes the attribute at the cursor;
        // a graphics screen scrolls in black.
        if (mode_ == 3) scroll_text_up(m_.phys(kTextPage)[2 * ((kRows - 1) * kColumns + col) + 1]);
        else scroll_13h_up();
        row = kRows - 1;
    }
    bda[kCursorPos] = uint8_t(col);
    bda[kCursorPos + 1] = uint8_t(row);
}

void Vga::describe_text(Screen& s) {
    const uint8_t* bda = m_.phys(0);
    s.text = m_.phys(kTextPage);
    s.cursor_column = bda[kCursorPos];
    s.cursor_row = bda[kCursorPos + 1];
    int first = bda[kCursorShape + 1], last = bda[kCursorShape];
    s.cursor_shown = !(first & 0x20) && s.cursor_column < kColumns && s.cursor_row < kRows;
    first &= 0x1F;
    last &= 0x1F;
    if (first < 8 && last < 8) {
        // A shape for the 8-line cell of a colour card, scaled as a VGA BIOS does.
        bool standard = first == 6 && last == 7;
        first = standard ? 13 : first * 2;
        last = standard ? 14 : last * 2 + 1;
    }
    s.cursor_first = std::min(first, 15);
    s.cursor_last = std::min(last, 15);
}

void Vga::release_keys() {
    for (int i = 0; i < keys_n_; ++i) pkey_free(key_id_[i]);
    if (dead_key_ >= 0) pkey_free(dead_key_);
    keys_n_ = 0;
    dead_key_ = -1;
}

Vga::~Vga() {
    // Plain memory at A0000h again: no page keeps a key that goes back to
    // the host, and video memory is mapped nowhere else when it is kept.
    mmap(m_.phys(0xA0000), kSegment, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    keyed_ = false;
    release_keys();
    if (guarded_) remove_guarded(this);
    pages::give(pages::Kind::Shared, vram_, vram_mapped_);
}

void Vga::set_timing(double hz, int total_lines, uint64_t now) {
    frame_period_ = double(kPitHz) / hz;
    epoch_ = now;
    retrace_len_ = uint64_t(std::ceil(frame_period_ * 2.0 / total_lines));
}

uint64_t Vga::frame_start(uint64_t k) const { return epoch_ + uint64_t(double(k) * frame_period_); }

uint64_t Vga::frame_at(uint64_t now) const {
    if (now < epoch_) return 0;
    uint64_t k = uint64_t(double(now - epoch_) / frame_period_);
    // Guard the floating-point edges so frame_start(k) <= now < frame_start(k + 1).
    while (k > 0 && frame_start(k) > now) --k;
    while (frame_start(k + 1) <= now) ++k;
    return k;
}

bool Vga::in_retrace(uint64_t now) const { return now - frame_start(frame_at(now)) < retrace_len_; }

uint8_t Vga::status(uint64_t now) const {
    // Bit 3 vertical retrace; bit 0 display disabled, set throughout the retrace.
    return in_retrace(now) ? 0x09 : 0x00;
}

uint64_t Vga::next_status_change(uint64_t now) const {
    uint64_t k = frame_at(now);
    uint64_t start = frame_start(k);
    if (now - start < retrace_len_) return start + retrace_len_;
    return frame_start(k + 1);
}

void Vga::write_dac_data(uint8_t v) {
    latch_[write_sub_] = v & 0x3F;
    if (++write_sub_ == 3) {
        std::memcpy(&dac_[write_index_ * 3], latch_, 3);
        write_sub_ = 0;
        ++write_index_;  // wraps after entry 255
    }
}

uint8_t Vga::read_dac_data() {
    uint8_t v = dac_[read_index_ * 3 + read_sub_];
    if (++read_sub_ == 3) {
        read_sub_ = 0;
        ++read_index_;
    }
    return v;
}

void Vga::load_default_palette() {
    // The sixteen text colours, a grey ramp, then hue ramps in three
    // intensities and saturations, as VGA BIOSes set up for mode 13h.
    static const uint8_t ega[16][3] = {
        {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
        {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
        {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
    static const uint8_t greys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
    for (int i = 0; i < 16; ++i) std::memcpy(&dac_[i * 3], ega[i], 3);
    for (int i = 0; i < 16; ++i) dac_[48 + i * 3] = dac_[49 + i * 3] = dac_[50 + i * 3] = greys[i];
    // Nine blocks of 24 hues: three saturations in each of three intensities.
    static const int sat[3][2] = {{0, 31}, {31, 45}, {45, 54}};  // low, mid as 63ths of high
    static const int intensity[3] = {63, 28, 16};
    int idx = 32;
    for (int in = 0; in < 3; ++in) {
        for (int st = 0; st < 3; ++st) {
            int hi = intensity[in];
            int lo = sat[st][0] * hi / 63;
            int mid = (sat[st][1] * hi / 63 + hi) / 2;
            const int ramp[24][3] = {
                {lo, lo, hi},  {mid, lo, hi}, {hi, lo, hi}, {hi, lo, mid}, {hi, lo, lo},  {hi, mid, lo},
                {hi, hi, lo},  {mid, hi, lo}, {lo, hi, lo}, {lo, hi, mid}, {lo, hi, hi},  {lo, mid, hi},
                {lo, lo, hi},  {mid, lo, hi}, {hi, lo, hi}, {hi, lo, mid}, {hi, lo, lo},  {hi, mid, lo},
                {hi, hi, lo},  {mid, hi, lo}, {lo, hi, lo}, {lo, hi, mid}, {lo, hi, hi},  {lo, mid, hi}};
            for (int s = 0; s < 24; ++s, ++idx) {
                for (int c = 0; c < 3; ++c) dac_[idx * 3 + c] = uint8_t(ramp[s][c]);
            }
        }
    }
    while (idx < 256) {
        dac_[idx * 3] = dac_[idx * 3 + 1] = dac_[idx * 3 + 2] = 0;
        ++idx;
    }
}

void Vga::set_mode(int mode) {
    uint64_t now = m_.now();
    flush_window();
    if (mode == kVesaMode) {
        clear_vram(vram_bytes_);  // the BIOS clears video memory
        mode_ = kVesaMode;
        win_pos_[0] = win_pos_[1] = 0;
        last_window_ = m_.config().vesa.win_a.exists ? 0 : 1;
        line_bytes_ = m_.config().vesa.line_pixels;
        map_window(0);
        load_default_palette();
        set_timing(kLineHz / 525.0, 525, now);
        m_.phys(0x449)[0] = 0x13;  // the BIOS byte keeps the nearest standard mode
        m_.phys(kCursorPos)[0] = m_.phys(kCursorPos)[1] = 0;
        return;
    }
    if (mode == 0x13) {
        clear_vram(kSegment);
        mode_ = 0x13;
        m_.phys(kCursorPos)[0] = m_.phys(kCursorPos)[1] = 0;
    } else {
        clear_text();
        mode_ = 3;
    }
    map_window(0);
    load_default_palette();
    set_timing(kLineHz / 449.0, 449, now);
    m_.phys(0x449)[0] = uint8_t(mode_);
}

void Vga::clear_vram(size_t bytes) {
    // Pages never written are zero and stay unallocated.
    pages::zero_resident(vram_, std::min(bytes, vram_bytes_));
}

bool Vga::vesa_present() const { return m_.config().vesa.present; }

bool Vga::mode_101_offered() const {
    // 640 x 480 bytes need more than the 256 KB of a plain VGA.
    return vesa_present() && vram_bytes_ >= 512 * 1024;
}

uint32_t Vga::granularity_bytes() const {
    uint32_t g = m_.config().vesa.granularity_kb;
    return (g == 0 ? 64 : g) * 1024;
}

void Vga::map_window(uint32_t offset) {
    flush_window();
    uint8_t* seg = m_.phys(0xA0000);
    mapped_offset_ = offset;
    guard_armed_ = false;
    if (keys_n_ && mode_ == kVesaMode && offset % kPage == 0 && offset + kSegment <= vram_mapped_) {
        show_keyed(offset);
        return;
    }
    keyed_ = false;
    size_t shared = offset < vram_mapped_ ? std::min<size_t>(kSegment, vram_mapped_ - offset) : 0;
    if (offset % page_size() == 0) {
        copied_ = false;
        // A second mapping of the bank's pages in place of what the segment held.
        if (shared && mremap(vram_ + offset, 0, shared, MREMAP_MAYMOVE | MREMAP_FIXED, seg) == MAP_FAILED)
            fail_system("video window");
        // Past the card's memory the segment reads 0 and keeps nothing for long.
        if (shared < kSegment && mmap(seg + shared, kSegment - shared, PROT_READ | PROT_WRITE,
                                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
            fail_system("video window");
    } else {
        copied_ = true;
        touched_ = false;
        if (mmap(seg, kSegment, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
            fail_system("video window");
        size_t n = offset < vram_bytes_ ? std::min<size_t>(kSegment, vram_bytes_ - offset) : 0;
        if (n) std::memcpy(seg, vram_ + offset, n);
    }
    guard_prot_ = PROT_READ | PROT_WRITE;
    guard_window();
}

// Bank changes without a system call: each page of the segment carries the
// protection key of the window position whose bytes it maps, and only the
// key of the selected position is open. A page touched under another key
// faults once and is mapped anew (take_fault); going back to a position
// whose pages are still in place costs nothing but the key switch.
void Vga::show_keyed(uint32_t offset) {
    uint8_t* seg = m_.phys(0xA0000);
    copied_ = false;
    if (!keyed_) {
        // Whatever the segment maps now belongs to no position.
        if (pkey_mprotect(seg, kSegment, PROT_READ | PROT_WRITE, dead_key_) != 0) fail_system("video window");
        std::fill(std::begin(page_key_), std::end(page_key_), int8_t(-1));
        keyed_ = true;
    }
    int k = -1;
    for (int i = 0; i < keys_n_; ++i)
        if (key_tag_[i] == offset) k = i;
    if (k < 0) {
        // The position used longest ago gives up its key and its pages.
        k = 0;
        for (int i = 1; i < keys_n_; ++i)
            if (key_stamp_[i] < key_stamp_[k]) k = i;
        for (int p = 0; p < kPages; ++p) {
            if (page_key_[p] != k) continue;
            int n = 1;
            while (p + n < kPages && page_key_[p + n] == k) ++n;
            if (pkey_mprotect(seg + p * kPage, size_t(n) * kPage, PROT_READ | PROT_WRITE, dead_key_) != 0)
                fail_system("video window");
            std::fill(page_key_ + p, page_key_ + p + n, int8_t(-1));
            p += n - 1;
        }
        key_tag_[k] = offset;
    }
    key_stamp_[k] = ++stamp_;
    if (open_key_ != k) {
        switch_keys(open_key_ >= 0 ? key_id_[open_key_] : -1, key_id_[k]);
        open_key_ = k;
    }
}

// Maps the page at `addr`, and the pages after it that are out of place in
// the same way, to the selected position under its key: a page that another
// position still uses stays so. Runs in the fault handler.
bool Vga::place_pages(const uint8_t* addr) {
    uint8_t* seg = m_.phys(0xA0000);
    if (!keyed_ || open_key_ < 0 || addr < seg || addr >= seg + kSegment) return false;
    int p = int((addr - seg) / kPage);
    if (page_key_[p] == open_key_) return false;
    int n = 1;
    while (p + n < kPages && page_key_[p + n] == page_key_[p]) ++n;
    uint8_t* at = seg + p * kPage;
    size_t bytes = size_t(n) * kPage;
    if (mremap(vram_ + key_tag_[open_key_] + size_t(p) * kPage, 0, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, at) ==
            MAP_FAILED ||
        pkey_mprotect(at, bytes, PROT_READ | PROT_WRITE, key_id_[open_key_]) != 0)
        return false;
    std::fill(page_key_ + p, page_key_ + p + n, int8_t(open_key_));
    return true;
}

// The window that serves reads (or writes) on this card: the only one that
// allows them, or the one selected last when both do. -1 for none.
int Vga::serving_window(bool write) const {
    const VesaCard& card = m_.config().vesa;
    auto allows = [&](const VesaWindow& w) { return w.exists && (write ? w.writable : w.readable); };
    bool a = allows(card.win_a), b = allows(card.win_b);
    if (a && b) return last_window_;
    return a ? 0 : b ? 1 : -1;
}

// With the checks on and the segment showing a window that serves only one
// kind of access while the window serving the other sits elsewhere, the
// segment is protected so that the other kind faults and is recorded.
void Vga::guard_window() {
    if (!m_.config().vesa.check_windows || mode_ != kVesaMode) return;
    auto elsewhere = [&](int w) { return w >= 0 && w != last_window_ && win_pos_[w] != win_pos_[last_window_]; };
    bool reads_wrong = elsewhere(serving_window(false));
    bool writes_wrong = elsewhere(serving_window(true));
    int prot = PROT_READ | PROT_WRITE;
    if (writes_wrong) prot = PROT_READ;
    else if (reads_wrong && kFaultKindKnown) prot = PROT_NONE;
    if (prot == guard_prot_) return;
    if (mprotect(m_.phys(0xA0000), kSegment, prot) != 0) fail_system("video window");
    guard_prot_ = prot;
    guard_armed_ = prot != (PROT_READ | PROT_WRITE);
}

bool Vga::take_fault(const uint8_t* addr, bool write, bool kind_known) {
    if (keyed_) return place_pages(addr);
    const uint8_t* seg = m_.phys(0xA0000);
    if (!guard_armed_ || addr < seg || addr >= seg + kSegment) return false;
    // A write to a segment that only the reads were wrong for is what the
    // window allows; anything else is recorded.
    bool misuse = guard_prot_ == PROT_READ || !write || !kind_known;
    if (misuse && misuses_ < int(std::size(misuse_log_))) {
        misuse_log_[misuses_] = WindowMisuse{guard_prot_ == PROT_READ, uint8_t(last_window_),
                                             uint16_t(addr - seg), win_pos_[last_window_]};
        misuses_ = misuses_ + 1;
    }
    // Until the next selection the segment serves every access; later ones go unrecorded.
    mprotect(const_cast<uint8_t*>(seg), kSegment, PROT_READ | PROT_WRITE);
    guard_prot_ = PROT_READ | PROT_WRITE;
    guard_armed_ = false;
    return true;
}

void Vga::expose(const void* p, size_t len) {
    const uint8_t* seg = m_.phys(0xA0000);
    auto* b = static_cast<const uint8_t*>(p);
    if (!keyed_ || len == 0 || b >= seg + kSegment || b + len <= seg) return;
    size_t first = b > seg ? size_t(b - seg) / kPage : 0;
    size_t end = std::min<size_t>(kPages, (size_t(b + len - seg) + kPage - 1) / kPage);
    for (size_t page = first; page < end; ++page) place_pages(seg + page * kPage);
}

std::vector<WindowMisuse> Vga::take_window_misuses() {
    std::vector<WindowMisuse> out(misuse_log_, misuse_log_ + misuses_);
    misuses_ = 0;
    return out;
}

void Vga::flush_window() {
    if (!copied_ || !touched_) return;
    touched_ = false;
    // A guarded copy that still faults has not been written to.
    if (guard_prot_ != (PROT_READ | PROT_WRITE)) return;
    if (mapped_offset_ >= vram_bytes_) return;
    size_t n = std::min<size_t>(kSegment, vram_bytes_ - mapped_offset_);
    std::memcpy(vram_ + mapped_offset_, m_.phys(0xA0000), n);
}

VideoMemory Vga::vram() {
    touched_ = true;  // whoever asks may have written the segment directly
    flush_window();
    return VideoMemory(vram_, vram_bytes_);
}

VideoMemory Vga::vram_for_display() {
    flush_window();
    return VideoMemory(vram_, vram_bytes_);
}

VideoMemory Vga::vram_mut() {
    touched_ = true;
    flush_window();
    if (copied_) map_window(mapped_offset_);  // the copy is taken again at the next look
    return VideoMemory(vram_, vram_bytes_);
}

bool Vga::select_window(int window, uint16_t position) {
    const VesaCard& card = m_.config().vesa;
    if (window < 0 || window > 1) return false;
    const VesaWindow& w = window == 0 ? card.win_a : card.win_b;
    if (!w.exists) return false;
    ++selects_;
    win_pos_[window] = position;
    int before = last_window_;
    last_window_ = window;
    if (mode_ != kVesaMode) return true;
    uint32_t offset = uint32_t(position) * granularity_bytes();
    // The segment shows the window chosen last.
    if (offset != mapped_offset_) map_window(offset);
    else if (before != window || m_.config().vesa.check_windows) guard_window();
    return true;
}

void Vga::vesa(Regs& r) {
    if (!vesa_present()) return;  // no VESA BIOS: AX comes back as it went in
    const VesaCard& card = m_.config().vesa;
    auto ok = [&] { r.ax = 0x004F; };
    auto fail = [&] { r.ax = 0x014F; };
    switch (r.al()) {
    case 0x00: {  // controller information
        uint8_t* p = m_.phys(r.es * 16u + r.di);
        std::memset(p, 0, 256);
        std::memcpy(p, "VESA", 4);
        p[4] = 0x02;  // version 1.2
        p[5] = 0x01;
        // Mode list right after the block's first part, at offset 34.
        uint32_t list = r.es * 16u + r.di + 34;
        p[14] = uint8_t(list & 0x0F);
        p[15] = 0;
        p[16] = uint8_t((list >> 4) & 0xFF);
        p[17] = uint8_t(list >> 12);
        uint16_t blocks = uint16_t(vram_bytes_ / 65536);
        p[18] = uint8_t(blocks);
        p[19] = uint8_t(blocks >> 8);
        uint8_t* modes = p + 34;
        int k = 0;
        if (mode_101_offered()) {
            modes[k++] = 0x01;
            modes[k++] = 0x01;
        }
        modes[k++] = 0xFF;
        modes[k++] = 0xFF;
        ok();
        break;
    }
    case 0x01: {  // mode information
        if ((r.cx & 0x1FF) != kVesaMode || !mode_101_offered()) {
            fail();
            break;
        }
        uint8_t* p = m_.phys(r.es * 16u + r.di);
        std::memset(p, 0, 256);
        auto put16 = [&](int at, uint16_t v) {
            p[at] = uint8_t(v);
            p[at + 1] = uint8_t(v >> 8);
        };
        auto attr = [](const VesaWindow& w) {
            return uint8_t(w.exists ? (1 | (w.readable ? 2 : 0) | (w.writable ? 4 : 0)) : 0);
        };
        put16(0, 0x001B);  // supported, optional information, colour, graphics
        p[2] = attr(card.win_a);
        p[3] = attr(card.win_b);
        put16(4, card.granularity_kb);
        put16(6, 64);
        put16(8, card.win_a.exists ? 0xA000 : 0);
        put16(10, card.win_b.exists ? 0xA000 : 0);
        put16(12, real_off(win_func_));
        put16(14, real_seg(win_func_));
        put16(16, line_bytes_);
        put16(18, 640);
        put16(20, 480);
        p[22] = 8;
        p[23] = 16;
        p[24] = 1;   // planes
        p[25] = 8;   // bits per pixel
        p[26] = 1;   // banks
        p[27] = 4;   // packed pixels
        p[29] = uint8_t(vram_bytes_ / (640u * 480u) - 1);
        p[30] = 1;
        ok();
        break;
    }
    case 0x02:  // set mode
        if ((r.bx & 0x1FF) == kVesaMode && mode_101_offered()) {
            bool keep = r.bx & 0x8000;
            std::vector<uint8_t> saved;
            if (keep) saved.assign(vram_, vram_ + vram_bytes_);
            set_mode(kVesaMode);
            if (keep) std::memcpy(vram_, saved.data(), saved.size());
            ok();
        } else if ((r.bx & 0x1FF) < 0x100) {
            set_mode((r.bx & 0x7F) == 0x13 ? 0x13 : 3);
            ok();
        } else {
            fail();
        }
        break;
    case 0x03:
        r.bx = uint16_t(mode_);
        ok();
        break;
    case 0x05:
        if (r.bh() == 0) {
            if (select_window(r.bl(), r.dx)) ok();
            else fail();
        } else if (r.bh() == 1 && r.bl() <= 1) {
            r.dx = win_pos_[r.bl()];
            ok();
        } else {
            fail();
        }
        break;
    case 0x06:
        if (r.bl() == 0) {
            ++line_sets_;
            // A line may not be shorter than the mode nor so long that 480
            // of them leave the video memory.
            uint32_t want = r.cx;
            if (want < 640 || want * 480u > vram_bytes_) {
                fail();
                break;
            }
            flush_window();
            line_bytes_ = uint16_t(want);
        } else if (r.bl() != 1) {
            fail();
            break;
        }
        r.bx = line_bytes_;
        r.cx = line_bytes_;
        r.dx = uint16_t(std::min<size_t>(vram_bytes_ / line_bytes_, 0xFFFF));
        ok();
        break;
    default:
        fail();
        break;
    }
}

void Vga::int10(Regs& r) {
    if (r.ah() == 0x4F) {
        vesa(r);
        return;
    }
    switch (r.ah()) {
    case 0x00: {
        uint8_t mode = r.al() & 0x7F;
        if (mode == 0x13 || mode == 0x03 || mode == 0x02) set_mode(mode == 0x13 ? 0x13 : 3);
        break;
    }
    case 0x01:  // cursor shape: CH first, CL last scan line
        m_.phys(kCursorShape)[0] = r.cl();
        m_.phys(kCursorShape)[1] = r.ch();
        break;
    case 0x02:  // cursor position of page 0
        if (r.bh() == 0) {
            m_.phys(kCursorPos)[0] = r.dl();
            m_.phys(kCursorPos)[1] = r.dh();
        }
        break;
    case 0x03:
        r.set_dl(m_.phys(kCursorPos)[0]);
        r.set_dh(m_.phys(kCursorPos)[1]);
        r.set_cl(m_.phys(kCursorShape)[0]);
        r.set_ch(m_.phys(kCursorShape)[1]);
        break;
    case 0x0E:
        teletype(r.al(), r.bl());
        break;
    case 0x0F:
        r.set_al(uint8_t(mode_ == kVesaMode ? 0x13 : mode_));
        r.set_ah(mode_ == 3 ? 80 : 40);
        r.set_bh(0);
        break;
    case 0x10:
        if (r.al() == 0x12) {  // set a block of DAC registers from ES:DX
            uint8_t* src = m_.phys(r.es * 16u + r.dx);
            for (int i = 0; i < r.cx && r.bx + i < 256; ++i) {
                for (int c = 0; c < 3; ++c) dac_[(r.bx + i) * 3 + c] = src[i * 3 + c] & 0x3F;
            }
        }
        break;
    default:
        break;
    }
}

}  // namespace pc
