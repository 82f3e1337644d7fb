#include "pc/window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "pc/machine.h"
#include "pc/pages.h"
#if QUARVEL_VIDEO_MAPPING
#include "pc/window_keys.h"
#endif

namespace pc {

#if !QUARVEL_VIDEO_MAPPING
// A build without memory mapping has no keys way.
class KeyedSegment {};
#endif

namespace {

constexpr size_t kPage = 4096;

WindowPath path_asked(WindowPath asked) {
    if (asked != WindowPath::Auto) return asked;
    // For runs of the tests and benchmarks on one way or the other.
    const char* env = std::getenv("QUARVEL_VIDEO_WINDOW");
    std::string_view v = env ? env : "";
    // Plain unless asked: the keys way needs system calls whenever more
    // positions are in use than it has keys, and its bank change is a
    // register write where the plain one stores two pointers.
    return v == "keys" ? WindowPath::Keys : WindowPath::Plain;
}

}  // namespace

Window::Window(Machine& m, size_t vram_bytes, WindowPath asked) : m_(m), vram_bytes_(vram_bytes) {
    size_t rounded = (vram_bytes_ + kPage - 1) / kPage * kPage;
    vram_alloc_ = rounded + kSegment;
    vram_ = pages::take(pages::Kind::Shared, vram_alloc_);
#if QUARVEL_VIDEO_MAPPING
    if (path_asked(asked) == WindowPath::Keys) keys_ = KeyedSegment::make(m_.phys(0xA0000), vram_, rounded);
#else
    (void)asked;
    (void)path_asked;
#endif
    set_bases(vram_);
}

Window::~Window() {
    keys_.reset();
    pages::give(pages::Kind::Shared, vram_, vram_alloc_);
}

WindowPath Window::path() const { return keys_ ? WindowPath::Keys : WindowPath::Plain; }

void Window::set_bases(uint8_t* base) {
    shown_ = base;
    bases_.read = bases_.write = base;
    armed_ = false;
}

// Past the card's memory the segment reads 0 and keeps nothing from one
// showing to the next.
void Window::clear_beyond(size_t bytes) {
    if (beyond_used_) std::memset(vram_ + vram_bytes_, 0, beyond_used_);
    beyond_used_ = bytes;
}

void Window::show(uint32_t offset, bool banked) {
    offset_ = offset;
    size_t end = size_t(offset) + kSegment;
    if (end > vram_bytes_ || beyond_used_)
        clear_beyond(end > vram_bytes_ ? std::min<size_t>(end - vram_bytes_, kSegment) : 0);
#if QUARVEL_VIDEO_MAPPING
    if (keys_ && banked && end <= vram_bytes_ && keys_->can_show(offset)) {
        keys_->show(offset);
        keyed_now_ = true;
        set_bases(m_.phys(0xA0000));
        return;
    }
    if (keys_) keys_->hide();
#else
    (void)banked;
#endif
    keyed_now_ = false;
    set_bases(vram_ + std::min<size_t>(offset, vram_bytes_));
}

bool Window::holds(const void* p) const {
    auto* b = static_cast<const uint8_t*>(p);
    return b >= shown_ && b < shown_ + kSegment;
}

size_t Window::room_from(const void* p) const {
    return holds(p) ? size_t(shown_ + kSegment - static_cast<const uint8_t*>(p)) : 0;
}

void Window::arm(bool reads, bool writes, uint8_t window, uint16_t position) {
    bases_.read = reads ? nullptr : shown_;
    bases_.write = writes ? nullptr : shown_;
    armed_ = reads || writes;
    armed_as_ = WindowMisuse{false, window, 0, position};
}

uint8_t* Window::checked(bool write, uint16_t offset) {
    if (armed_ && misuses_ < int(std::size(misuse_log_))) {
        WindowMisuse m = armed_as_;
        m.write = write;
        m.offset = offset;
        misuse_log_[misuses_++] = m;
    }
    // Until the next selection the segment serves every access; later ones go unrecorded.
    set_bases(shown_);
    return shown_;
}

std::vector<WindowMisuse> Window::take_misuses() {
    std::vector<WindowMisuse> out(misuse_log_, misuse_log_ + misuses_);
    misuses_ = 0;
    return out;
}

void Window::expose(const void* p, size_t len) {
#if QUARVEL_VIDEO_MAPPING
    if (keys_ && keyed_now_) keys_->expose(p, len);
#else
    (void)p;
    (void)len;
#endif
}

}  // namespace pc
