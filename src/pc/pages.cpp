#include "pc/pages.h"

#if QUARVEL_VIDEO_MAPPING
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

namespace pc::pages {

namespace {

struct Kept {
    uint8_t* p = nullptr;
    size_t bytes = 0;
};
std::mutex g_lock;
Kept g_kept[2];

// The block kept for the next machine, zeroed, when it has the size asked
// for; nullptr otherwise.
uint8_t* take_kept(Kind kind, size_t bytes) {
    std::lock_guard<std::mutex> hold(g_lock);
    Kept& k = g_kept[int(kind)];
    if (!k.p || k.bytes != bytes) return nullptr;
    uint8_t* p = k.p;
    k = Kept{};
    zero_resident(p, bytes);
    return p;
}

// Keeps a block for the next machine when none is kept yet.
bool keep(Kind kind, uint8_t* p, size_t bytes) {
    std::lock_guard<std::mutex> hold(g_lock);
    Kept& k = g_kept[int(kind)];
    if (k.p) return false;
    k = Kept{p, bytes};
    return true;
}

}  // namespace

#if QUARVEL_VIDEO_MAPPING

namespace {
size_t page_size() { return size_t(sysconf(_SC_PAGESIZE)); }
}  // namespace

uint8_t* take(Kind kind, size_t bytes) {
    if (uint8_t* p = take_kept(kind, bytes)) return p;
    int flags = MAP_ANONYMOUS | (kind == Kind::Shared ? MAP_SHARED : MAP_PRIVATE);
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (p == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "machine memory");
    return static_cast<uint8_t*>(p);
}

void give(Kind kind, uint8_t* p, size_t bytes) {
    if (!p || keep(kind, p, bytes)) return;
    munmap(p, bytes);
}

void zero_resident(uint8_t* p, size_t bytes) {
    size_t page = page_size();
    size_t n = (bytes + page - 1) / page;
    std::vector<unsigned char> in(n);
    if (mincore(p, bytes, in.data()) != 0) {
        std::memset(p, 0, bytes);
        return;
    }
    for (size_t i = 0; i < n;) {
        if (!(in[i] & 1)) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < n && (in[j] & 1)) ++j;
        size_t from = i * page, to = std::min(bytes, j * page);
        std::memset(p + from, 0, to - from);
        i = j;
    }
}

#else

// Without memory mapping: ordinary memory, page-aligned. It comes zeroed
// from calloc, which leaves large blocks untouched until they are used; the
// block's own start is kept in the word before the aligned start.
namespace {
constexpr size_t kAlign = 4096;

uint8_t* aligned_zeroed(size_t bytes) {
    void* raw = std::calloc(1, bytes + kAlign);
    if (!raw) throw std::bad_alloc();
    uintptr_t at = (reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + kAlign - 1) & ~uintptr_t(kAlign - 1);
    reinterpret_cast<void**>(at)[-1] = raw;
    return reinterpret_cast<uint8_t*>(at);
}

void release(uint8_t* p) { std::free(reinterpret_cast<void**>(p)[-1]); }
}  // namespace

uint8_t* take(Kind kind, size_t bytes) {
    if (uint8_t* p = take_kept(kind, bytes)) return p;
    return aligned_zeroed(bytes);
}

void give(Kind kind, uint8_t* p, size_t bytes) {
    if (!p || keep(kind, p, bytes)) return;
    release(p);
}

// Pages already zero are only read, so those never written stay unallocated.
void zero_resident(uint8_t* p, size_t bytes) {
    static const uint8_t zeros[kAlign] = {};
    for (size_t at = 0; at < bytes; at += kAlign) {
        size_t n = std::min(kAlign, bytes - at);
        if (std::memcmp(p + at, zeros, n) != 0) std::memset(p + at, 0, n);
    }
}

#endif

}  // namespace pc::pages
