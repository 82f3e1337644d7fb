/*
 * Serves one host file to the emulated DOS through a shared descriptor. The constructor opens it
 * and notes size and time once; `stat` and `open` answer from those values. Each `open` hands out
 * a file with its own position, whose reads go on to the shared source, where the speed bytes are
 * replaced.
 */
#include "flicheck/player_drive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace flicheck {

namespace {

constexpr int64_t kSpeedAt = 16;         // the header's frame speed, 16 bits
constexpr uint8_t kOneTick[2] = {1, 0};  // as the player reads it
constexpr uint64_t kMaxDosFileBytes = 0xFFFFFFFFu;

}  // namespace

// The host file, open for the drive's whole life and read at offsets: the
// drive's open files share it.
class PlayerDrive::Source {
public:
    explicit Source(int fd) : fd_(fd) {}
    ~Source() { ::close(fd_); }
    // The object owns the descriptor; a copy would close it twice.
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // Up to `n` bytes at `at`: how many (fewer only at the end), -1 on an error.
    int64_t read(void* buf, size_t n, int64_t at) const {
        auto* out = static_cast<uint8_t*>(buf);
        size_t got = 0;
        while (got < n) {
            // `pread` leaves the descriptor's own offset alone, so files sharing it don't disturb
            // each other. It may return fewer bytes than asked, hence the loop.
            const ssize_t r = ::pread(fd_, out + got, n - got, at + int64_t(got));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return -1;
            if (r == 0) break;
            got += size_t(r);
        }
        // Replaces only speed bytes that were really read: 4 bytes read at 17 cover just the
        // second one, so `out[0]` becomes 0.
        for (int64_t i = 0; i < int64_t(sizeof kOneTick); ++i)
            if (kSpeedAt + i >= at && kSpeedAt + i < at + int64_t(got)) out[kSpeedAt + i - at] = kOneTick[i];
        return int64_t(got);
    }

private:
    const int fd_;
};

namespace {

class DriveFile : public pc::FsFile {
public:
    DriveFile(std::shared_ptr<const PlayerDrive::Source> source, uint64_t size)
        : source_(std::move(source)), size_(int64_t(size)) {
        size_at_open = size_;
    }
    int64_t read(void* buf, size_t n) override {
        // Also guards the subtraction below: a seek may have left the position past the end.
        if (pos_ >= size_) return 0;
        const int64_t got = source_->read(buf, size_t(std::min<int64_t>(int64_t(n), size_ - pos_)), pos_);
        if (got > 0) pos_ += got;
        return got;
    }
    int64_t write(const void*, size_t) override { return -1; }
    int64_t seek(int64_t offset, int whence) override {
        const int64_t base = whence == 1 ? pos_ : whence == 2 ? size_ : 0;
        // Going before the start is refused and keeps the position: in 100 bytes, -10 from the end
        // gives 90, -101 fails.
        if (whence < 0 || whence > 2 || (offset < 0 && -offset > base)) return -1;
        pos_ = base + offset;
        return pos_;
    }
    int64_t size() override { return size_; }
    bool close() override { return true; }

private:
    // Shared ownership keeps the descriptor open while any file lives, even after the drive is
    // gone.
    std::shared_ptr<const PlayerDrive::Source> source_;
    const int64_t size_;
    int64_t pos_ = 0;
};

}  // namespace

PlayerDrive::PlayerDrive(const std::filesystem::path& fli) : root_(std::make_shared<pc::FsFolder>()) {
    const int fd = ::open(fli.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot read " + fli.string() + ": " + std::strerror(errno));
    // Taken over before `fstat`, so the throw below still closes the descriptor.
    source_ = std::make_shared<Source>(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw std::runtime_error("cannot read " + fli.string() + ": " + std::strerror(errno));
    size_ = uint64_t(st.st_size);
    mtime_ = int64_t(st.st_mtim.tv_sec);
}

pc::FsFolderPtr PlayerDrive::open_folder(const pc::FsFolder&, const std::string&, pc::DosError* error) {
    if (error) *error = pc::DosError::PathNotFound;
    return nullptr;
}

std::vector<pc::FsEntry> PlayerDrive::list(const pc::FsFolder&) {
    pc::FsEntry e;
    e.name = kName;
    return {e};
}

std::optional<pc::FsStat> PlayerDrive::stat(const pc::FsFolder&, const std::string& name) {
    pc::FsStat st;
    st.read_only = true;
    // An empty name means the folder itself.
    if (name.empty()) {
        st.kind = pc::FsKind::Folder;
        return st;
    }
    if (name != kName) return std::nullopt;
    st.size = size_;
    st.mtime = mtime_;
    return st;
}

std::unique_ptr<pc::FsFile> PlayerDrive::open(const pc::FsFolder&, const std::string& name, pc::FsOpenMode mode,
                                              pc::DosError* error) {
    pc::DosError why = pc::DosError::None;
    // Write modes are tested first, so creating an unknown name reports write protection, not a
    // missing file.
    if (mode.write || mode.append || mode.truncate || mode.create) why = pc::DosError::WriteProtect;
    else if (name != kName) why = pc::DosError::FileNotFound;
    // DOS keeps a file's size in 32 bits: a larger file cannot be read by it.
    else if (size_ > kMaxDosFileBytes) why = pc::DosError::AccessDenied;
    if (why != pc::DosError::None) {
        if (error) *error = why;
        return nullptr;
    }
    return std::make_unique<DriveFile>(source_, size_);
}

}  // namespace flicheck
