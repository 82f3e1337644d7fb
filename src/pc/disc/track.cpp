#include "pc/disc/track.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// A block device's size; hosts without block devices (WebAssembly) have
// only image files.
#if __has_include(<linux/fs.h>)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace pc::disc {

namespace {

// Raw frames read in one go when the data is spread over frames.
constexpr uint32_t kFramesAtOnce = 32;
// Reads look at the file's size and time again after this many bytes: one
// fstat per megabyte costs nothing beside the reading. A file's last read
// is looked at whatever the count (the DOS layer asks changed() there).
constexpr uint64_t kCheckBytes = 1u << 20;

int64_t ns_of(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

// Continues after short reads and interrupts. Reaching the end early counts as failure, and `out`
// may then be partly filled.
bool pread_all(int fd, uint8_t* out, size_t n, uint64_t at) {
    while (n > 0) {
        ssize_t got = ::pread(fd, out, n, off_t(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        n -= size_t(got);
        at += uint64_t(got);
    }
    return true;
}

}  // namespace

Track::Track(const TrackLayout& layout, std::string shown) : shown_(std::move(shown)), layout_(layout) {
    if (layout_.frame_bytes < kSectorBytes || layout_.data_offset > layout_.frame_bytes - kSectorBytes)
        throw BadImage(shown_ + ": a data track's frames hold 2048 bytes of data");
    fd_ = ::open(layout_.file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) throw BadImage(shown_ + ": cannot read " + layout_.file.string() + ": " + std::strerror(errno));
    struct stat st {};
    uint64_t bytes = 0;
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
        bytes = uint64_t(st.st_size);
#ifdef BLKGETSIZE64
    } else if (S_ISBLK(st.st_mode)) {
        if (::ioctl(fd_, BLKGETSIZE64, &bytes) != 0) bytes = 0;
#endif
    } else {
        ::close(fd_);
        throw BadImage(shown_ + ": not a CD image or a CD drive");
    }
    // Files are read front to back, one after the other: the host may read ahead.
    if (S_ISREG(st.st_mode)) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (S_ISREG(st.st_mode)) {
        watched_ = true;
        size_at_open_ = int64_t(st.st_size);
        mtime_at_open_ = ns_of(st.st_mtim);
    }
    // A regular file's reads never wait; a drive's may, and must.
    if (S_ISBLK(st.st_mode)) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    bytes_ = bytes > layout_.first_byte ? bytes - layout_.first_byte : 0;
    uint64_t frames = bytes_ / layout_.frame_bytes;
    if (layout_.frames) frames = std::min<uint64_t>(frames, *layout_.frames);
    sectors_ = uint32_t(std::min<uint64_t>(frames, UINT32_MAX));
}

Track::~Track() {
    if (fd_ >= 0) ::close(fd_);
}

bool Track::looks_changed() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || int64_t(st.st_size) != size_at_open_ || ns_of(st.st_mtim) != mtime_at_open_)
        changed_ = true;
    unchecked_ = 0;
    return changed_;
}

bool Track::changed() const {
    if (changed_) return true;
    return watched_ && looks_changed();
}

bool Track::read(uint64_t at, size_t n, uint8_t* out) const {
    if (changed_ || !read_bytes(at, n, out)) return false;
    // Looked at after the bytes are read: a change that came before the look
    // fails this read, and bytes read before an unchanged look cannot hold
    // a change.
    if (watched_ && (unchecked_ += n) >= kCheckBytes && looks_changed()) return false;
    return true;
}

bool Track::read_bytes(uint64_t at, size_t n, uint8_t* out) const {
    if (n == 0) return true;
    if (at + n < at || at + n > uint64_t(sectors_) * kSectorBytes) return false;
    if (layout_.frame_bytes == kSectorBytes) return pread_all(fd_, out, n, layout_.first_byte + at);
    // Frames with headers: the data of each frame, a few frames a read.
    const uint32_t fb = layout_.frame_bytes;
    if (frames_.empty()) frames_.resize(size_t(fb) * kFramesAtOnce);
    while (n > 0) {
        uint64_t frame = at / kSectorBytes;
        size_t within = size_t(at % kSectorBytes);
        uint64_t last = (at + n - 1) / kSectorBytes;
        uint32_t count = uint32_t(std::min<uint64_t>(last - frame + 1, kFramesAtOnce));
        if (!pread_all(fd_, frames_.data(), size_t(count) * fb, layout_.first_byte + frame * fb)) return false;
        for (uint32_t i = 0; i < count && n > 0; ++i) {
            size_t take = std::min(n, size_t(kSectorBytes) - within);
            std::memcpy(out, frames_.data() + size_t(i) * fb + layout_.data_offset + within, take);
            out += take;
            n -= take;
            at += take;
            within = 0;
        }
    }
    return true;
}

}  // namespace pc::disc
