#include "pc/window_keys.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

namespace pc {

namespace {

constexpr uint32_t kSegment = 0x10000;
constexpr size_t kPage = 4096;

[[noreturn]] void fail_system(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Segments whose pages may fault on purpose; the fault handler asks each.
constexpr int kSlots = 16;
std::atomic<KeyedSegment*> g_slots[kSlots];
int g_users = 0;
struct sigaction g_previous_segv;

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

void on_segv(int, siginfo_t* info, void*) {
    auto* addr = static_cast<const uint8_t*>(info->si_addr);
    for (auto& slot : g_slots) {
        KeyedSegment* k = slot.load(std::memory_order_relaxed);
        if (k && k->take_fault(addr)) return;
    }
    // Not a fault of a window: the handler there was before takes the repeated fault.
    sigaction(SIGSEGV, &g_previous_segv, nullptr);
}

// False when every slot is taken.
bool add_slot(KeyedSegment* k) {
    bool placed = false;
    for (auto& slot : g_slots) {
        KeyedSegment* empty = nullptr;
        if (slot.compare_exchange_strong(empty, k)) {
            placed = true;
            break;
        }
    }
    if (!placed) return false;
    if (g_users++ == 0) {
        struct sigaction sa {};
        sa.sa_sigaction = on_segv;
        sa.sa_flags = SA_SIGINFO;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGSEGV, &sa, &g_previous_segv);
    }
    return true;
}

void remove_slot(KeyedSegment* k) {
    for (auto& slot : g_slots) {
        KeyedSegment* mine = k;
        slot.compare_exchange_strong(mine, nullptr);
    }
    if (--g_users == 0) sigaction(SIGSEGV, &g_previous_segv, nullptr);
}

}  // namespace

KeyedSegment::KeyedSegment(uint8_t* segment, uint8_t* vram, size_t vram_mapped)
    : seg_(segment), vram_(vram), vram_mapped_(vram_mapped) {}

std::unique_ptr<KeyedSegment> KeyedSegment::make(uint8_t* segment, uint8_t* vram, size_t vram_mapped) {
    if (size_t(sysconf(_SC_PAGESIZE)) != kPage) return nullptr;
    std::unique_ptr<KeyedSegment> k(new KeyedSegment(segment, vram, vram_mapped));
    k->dead_key_ = pkey_alloc(0, PKEY_DISABLE_ACCESS);
    for (int i = 0; k->dead_key_ >= 0 && i < kKeys; ++i) {
        int key = pkey_alloc(0, PKEY_DISABLE_ACCESS);
        if (key < 0) break;
        k->key_id_[k->keys_n_] = key;
        k->key_tag_[k->keys_n_] = UINT32_MAX;
        ++k->keys_n_;
    }
    if (k->keys_n_ < 2) {
        k->release_keys();
        return nullptr;
    }
    if (!add_slot(k.get())) {
        // Too many machines at once for the fault handler.
        k->release_keys();
        return nullptr;
    }
    return k;
}

void KeyedSegment::release_keys() {
    for (int i = 0; i < keys_n_; ++i) pkey_free(key_id_[i]);
    if (dead_key_ >= 0) pkey_free(dead_key_);
    keys_n_ = 0;
    dead_key_ = -1;
}

KeyedSegment::~KeyedSegment() {
    // No page keeps a key that goes back to the host, and video memory is
    // mapped nowhere else when it is kept.
    if (keys_n_) {
        mmap(seg_, kSegment, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        remove_slot(this);
    }
    release_keys();
}

bool KeyedSegment::can_show(uint32_t offset) const {
    return offset % kPage == 0 && size_t(offset) + kSegment <= vram_mapped_;
}

void KeyedSegment::show(uint32_t offset) {
    if (!prepared_) {
        // Whatever the segment maps now belongs to no position.
        if (pkey_mprotect(seg_, kSegment, PROT_READ | PROT_WRITE, dead_key_) != 0) fail_system("video window");
        std::fill(std::begin(page_key_), std::end(page_key_), int8_t(-1));
        prepared_ = true;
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
            if (pkey_mprotect(seg_ + p * kPage, size_t(n) * kPage, PROT_READ | PROT_WRITE, dead_key_) != 0)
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
    shown_ = true;
}

// Maps the page at `addr`, and the pages after it that are out of place in
// the same way, to the position on show under its key: a page that another
// position still uses stays so. Runs in the fault handler.
bool KeyedSegment::place_pages(const uint8_t* addr) {
    if (!shown_ || open_key_ < 0 || addr < seg_ || addr >= seg_ + kSegment) return false;
    int p = int((addr - seg_) / kPage);
    if (page_key_[p] == open_key_) return false;
    int n = 1;
    while (p + n < kPages && page_key_[p + n] == page_key_[p]) ++n;
    uint8_t* at = seg_ + p * kPage;
    size_t bytes = size_t(n) * kPage;
    if (mremap(vram_ + key_tag_[open_key_] + size_t(p) * kPage, 0, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, at) ==
            MAP_FAILED ||
        pkey_mprotect(at, bytes, PROT_READ | PROT_WRITE, key_id_[open_key_]) != 0)
        return false;
    std::fill(page_key_ + p, page_key_ + p + n, int8_t(open_key_));
    return true;
}

bool KeyedSegment::take_fault(const uint8_t* addr) { return place_pages(addr); }

void KeyedSegment::expose(const void* p, size_t len) {
    auto* b = static_cast<const uint8_t*>(p);
    if (!shown_ || len == 0 || b >= seg_ + kSegment || b + len <= seg_) return;
    size_t first = b > seg_ ? size_t(b - seg_) / kPage : 0;
    size_t end = std::min<size_t>(kPages, (size_t(b + len - seg_) + kPage - 1) / kPage);
    for (size_t page = first; page < end; ++page) place_pages(seg_ + page * kPage);
}

}  // namespace pc
