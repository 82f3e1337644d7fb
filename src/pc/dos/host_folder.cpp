#include "pc/dos/host_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace fs = std::filesystem;

namespace pc {

namespace {

// Folders kept open; each holds a descriptor.
constexpr size_t kMaxFolders = 256;

std::vector<std::string> host_parts(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find('/', start);
        if (end == std::string::npos) end = s.size();
        if (end > start) out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string key_of(const std::vector<std::string>& path) {
    std::string key;
    for (auto& p : path) key += "/" + p;
    return key;
}

int64_t ns_of(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

DosError error_of(int err) { return err == ENOENT ? DosError::FileNotFound : DosError::AccessDenied; }

}  // namespace

// An open host file descriptor, closed with its last owner.
struct HostFolderFs::Fd {
    explicit Fd(int fd) : fd(fd) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int fd;
};

// A folder of the drive, open, with its host path from the drive's root.
struct HostFolderFs::Dir {
    std::shared_ptr<Fd> fd;
    std::vector<std::string> path;
    int get() const { return fd->fd; }
};

// The entry a name stands for once links are followed: its folder, its own
// name there and what it is.
struct HostFolderFs::Target {
    Dir folder;
    std::string name;
    struct stat st {};
    bool linked = false;  // reached through a link
};

class HostFolderFs::Folder : public FsFolder {
public:
    Folder(Dir d, const struct stat& st) : dir(std::move(d)), dev(st.st_dev), ino(st.st_ino) {}
    Dir dir;
    dev_t dev;
    ino_t ino;
};

namespace {

class HostFile : public FsFile {
public:
    HostFile(int fd, const struct stat& st) : fd_(fd), size_(st.st_size), mtime_(st.st_mtim) {
        size_at_open = int64_t(st.st_size);
    }
    ~HostFile() override {
        if (fd_ >= 0) ::close(fd_);
    }
    int64_t read(void* buf, size_t n) override {
        auto* p = static_cast<uint8_t*>(buf);
        size_t done = 0;
        while (done < n) {
            ssize_t got = ::read(fd_, p + done, n - done);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return done > 0 ? int64_t(done) : -1;
            if (got == 0) break;
            done += size_t(got);
        }
        return int64_t(done);
    }
    int64_t write(const void* buf, size_t n) override {
        const auto* p = static_cast<const uint8_t*>(buf);
        size_t done = 0;
        while (done < n) {
            ssize_t put = ::write(fd_, p + done, n - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return done > 0 ? int64_t(done) : -1;
            done += size_t(put);
        }
        return int64_t(done);
    }
    int64_t seek(int64_t offset, int whence) override {
        int w = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
        return int64_t(::lseek(fd_, off_t(offset), w));
    }
    int64_t size() override {
        struct stat st {};
        return ::fstat(fd_, &st) == 0 ? int64_t(st.st_size) : -1;
    }
    bool changed() override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return true;
        return st.st_size != size_ || ns_of(st.st_mtim) != ns_of(mtime_);
    }
    bool close() override {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
    off_t size_;
    timespec mtime_;
};

}  // namespace

HostFolderFs::HostFolderFs(const fs::path& folder, bool read_only) : read_only_(read_only) {
    std::error_code ec;
    fs::path canon = fs::canonical(folder, ec);
    int fd = ec ? -1 : ::open(canon.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    path_ = fd >= 0 ? canon : fs::absolute(folder, ec);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) != 0) {
        ::close(fd);
        fd = -1;
    }
    if (fd >= 0) root_ = std::make_shared<Folder>(Dir{std::make_shared<Fd>(fd), {}}, st);
}

HostFolderFs::~HostFolderFs() = default;

const HostFolderFs::Dir& HostFolderFs::dir_of(const FsFolder& folder) { return static_cast<const Folder&>(folder).dir; }

FsFolderPtr HostFolderFs::root() { return root_; }

// Follows `name` in `at` to what it stands for without leaving the root.
// Nothing for a missing entry, a dangling link, a link leading out of the
// root, a loop, or a name whose links use up the budget.
std::optional<HostFolderFs::Target> HostFolderFs::follow(const Dir& at, const std::string& name, Budget& budget) {
    keep_going();
    if (--budget.steps < 0) return std::nullopt;
    Target t{at, name, {}};
    if (::fstatat(at.get(), name.c_str(), &t.st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (!S_ISLNK(t.st.st_mode)) return t;
    if (--budget.links < 0) return std::nullopt;
    char buf[4096];
    ssize_t n = ::readlinkat(at.get(), name.c_str(), buf, sizeof buf);
    if (n <= 0 || size_t(n) >= sizeof buf) return std::nullopt;
    std::string target(buf, size_t(n));
    std::vector<std::string> walk;
    if (target[0] == '/') {
        // An absolute link may name a place inside the root by its full path.
        std::vector<std::string> full = host_parts(target);
        std::vector<std::string> base = host_parts(path_.string());
        if (full.size() < base.size() || !std::equal(base.begin(), base.end(), full.begin())) return std::nullopt;
        walk.assign(full.begin() + std::ptrdiff_t(base.size()), full.end());
    } else {
        walk = at.path;
        for (auto& p : host_parts(target)) walk.push_back(p);
    }
    std::vector<std::string> clean;
    for (auto& p : walk) {
        if (p == ".") continue;
        if (p == "..") {
            if (clean.empty()) return std::nullopt;  // above the root
            clean.pop_back();
            continue;
        }
        clean.push_back(p);
    }
    if (clean.empty()) return std::nullopt;  // the root itself has no entry to show
    Dir cur = root_->dir;
    for (size_t i = 0; i + 1 < clean.size(); ++i) {
        auto step = follow(cur, clean[i], budget);
        if (!step || !S_ISDIR(step->st.st_mode)) return std::nullopt;
        auto next = enter(step->folder, step->name, step->st);
        if (!next) return std::nullopt;
        cur = next->dir;
    }
    auto end = follow(cur, clean.back(), budget);
    if (end) end->linked = true;
    return end;
}

// The folder `name` of `parent`, which stood there as `st` a moment ago:
// the one held open when it is still that folder, else opened afresh.
std::shared_ptr<HostFolderFs::Folder> HostFolderFs::enter(const Dir& parent, const std::string& name,
                                                          const struct stat& st) {
    std::vector<std::string> path = parent.path;
    path.push_back(name);
    std::string key = key_of(path);
    auto it = folders_.find(key);
    if (it != folders_.end() && it->second->dev == st.st_dev && it->second->ino == st.st_ino) return it->second;
    // O_NOFOLLOW: a link put there since the entry was looked at is refused.
    int fd = ::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat now {};
    if (::fstat(fd, &now) != 0) {
        ::close(fd);
        return nullptr;
    }
    auto folder = std::make_shared<Folder>(Dir{std::make_shared<Fd>(fd), std::move(path)}, now);
    if (folders_.size() >= kMaxFolders) folders_.clear();
    folders_[key] = folder;
    return folder;
}

FsFolderPtr HostFolderFs::open_folder(const FsFolder& parent, const std::string& name, DosError* error) {
    Budget budget;
    auto t = follow(dir_of(parent), name, budget);
    std::shared_ptr<Folder> f;
    if (t && S_ISDIR(t->st.st_mode)) f = enter(t->folder, t->name, t->st);
    // A folder that is there but cannot be opened (no permission to read
    // it, an I/O error) is a read fault, as a disc's unreadable sector would
    // be: not a folder that is missing, nor an empty one.
    if (!f && error) *error = t && S_ISDIR(t->st.st_mode) ? DosError::ReadFault : DosError::PathNotFound;
    return f;
}

FolderStamp HostFolderFs::stamp(const FsFolder& folder) {
    struct stat st {};
    if (::fstat(dir_of(folder).get(), &st) != 0) return {-1, false};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    int64_t m = ns_of(st.st_mtim), t = ns_of(now);
    // A later change shows as a new time unless it can come within the same
    // step of the file system's clock. A time ahead of the coarse clock is a
    // fine-grained one, which the kernel gives to a change after the time
    // was looked at: every later change then gets a new one. Otherwise the
    // step is past once the clock has moved on by more than a file system
    // rounds to (10 ms at most for times with a fraction of a second; two
    // seconds for times in whole seconds, as FAT keeps them).
    int64_t step = st.st_mtim.tv_nsec != 0 ? 10'000'000 : 2'000'000'000;
    return {m, m > t || t - m > step};
}

std::vector<FsEntry> HostFolderFs::list(const FsFolder& folder) {
    const Dir& d = dir_of(folder);
    std::vector<FsEntry> out;
    int fd = d.get();
    if (::lseek(fd, 0, SEEK_SET) != 0) return out;
    alignas(8) char buf[32768];
    for (;;) {
        keep_going();
        ssize_t n = ::getdents64(fd, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const dirent64*>(buf + at);
            at += e->d_reclen;
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            if (e->d_type == DT_REG || e->d_type == DT_DIR) {
                out.push_back({e->d_name, e->d_type == DT_DIR ? FsKind::Folder : FsKind::File, false});
                continue;
            }
            Budget budget;
            auto t = follow(d, e->d_name, budget);
            FsKind kind = !t                       ? FsKind::Hidden
                          : S_ISDIR(t->st.st_mode) ? FsKind::Folder
                          : S_ISREG(t->st.st_mode) ? FsKind::File
                                                   : FsKind::Hidden;
            out.push_back({e->d_name, kind, e->d_type == DT_LNK || (t && t->linked)});
        }
    }
    return out;
}

std::optional<FsStat> HostFolderFs::stat(const FsFolder& folder, const std::string& name) {
    std::optional<Target> t;
    if (name.empty()) {
        t.emplace();
        if (::fstat(dir_of(folder).get(), &t->st) != 0) return std::nullopt;
    } else {
        Budget budget;
        t = follow(dir_of(folder), name, budget);
    }
    if (!t) return std::nullopt;
    FsStat s;
    s.kind = S_ISDIR(t->st.st_mode) ? FsKind::Folder : S_ISREG(t->st.st_mode) ? FsKind::File : FsKind::Hidden;
    s.size = s.kind == FsKind::File ? uint64_t(t->st.st_size) : 0;
    s.mtime = int64_t(t->st.st_mtim.tv_sec);
    s.read_only = read_only_;
    s.device = uint64_t(t->st.st_dev);
    s.inode = uint64_t(t->st.st_ino);
    return s;
}

std::unique_ptr<FsFile> HostFolderFs::open(const FsFolder& folder, const std::string& name, FsOpenMode mode,
                                           DosError* error) {
    DosError dummy;
    if (!error) error = &dummy;
    bool writing = mode.write || mode.append || mode.truncate || mode.create;
    if (writing && read_only_) {
        *error = DosError::WriteProtect;
        return nullptr;
    }
    const Dir& d = dir_of(folder);
    int access = mode.read && writing ? O_RDWR : writing ? O_WRONLY : O_RDONLY;
    // O_NONBLOCK keeps a FIFO swapped in from blocking the open; O_NOFOLLOW
    // refuses a link, which is then followed our way.
    int flags = access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (mode.append ? O_APPEND : 0);
    int fd;
    if (mode.create) {
        // Something DOS cannot see may hold the name (a FIFO, a link leading
        // out): the new file must really be new.
        fd = ::openat(d.get(), name.c_str(), flags | O_CREAT | O_EXCL, 0666);
    } else {
        fd = ::openat(d.get(), name.c_str(), flags);
        if (fd < 0 && errno == ELOOP) {
            Budget budget;
            auto t = follow(d, name, budget);
            errno = EACCES;
            if (t && S_ISREG(t->st.st_mode)) fd = ::openat(t->folder.get(), t->name.c_str(), flags);
        }
    }
    if (fd < 0) {
        *error = mode.create ? DosError::AccessDenied : error_of(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = DosError::AccessDenied;
        return nullptr;
    }
    // O_NONBLOCK stays: a regular file's reads and writes never wait anyway.
    // Truncated only when there is something to cut: ext4 starts writing a
    // truncated file back the moment it is closed.
    if (mode.truncate && st.st_size > 0) {
        if (::ftruncate(fd, 0) != 0) {
            ::close(fd);
            *error = DosError::AccessDenied;
            return nullptr;
        }
        ::fstat(fd, &st);
    }
    // DOS keeps a file's size in 32 bits: a larger file cannot be read by
    // its size, and reading on past it would give more than DOS can count.
    if (uint64_t(st.st_size) > 0xFFFFFFFFu) {
        ::close(fd);
        *error = DosError::AccessDenied;
        return nullptr;
    }
    // No hint of reading front to back: the host reads ahead of the DOS
    // layer's large reads by itself, and the hint costs more than it saves
    // when the file is in memory already.
    return std::make_unique<HostFile>(fd, st);
}

DosError HostFolderFs::make_folder(const FsFolder& folder, const std::string& name) {
    if (read_only_) return DosError::WriteProtect;
    return ::mkdirat(dir_of(folder).get(), name.c_str(), 0777) == 0 ? DosError::None : DosError::AccessDenied;
}

DosError HostFolderFs::rename(const FsFolder& from, const std::string& from_name, const FsFolder& to,
                              const std::string& to_name) {
    if (read_only_) return DosError::WriteProtect;
    // Both names are taken relative to their open folders; a link at either
    // end is moved or replaced itself, never followed.
    return ::renameat(dir_of(from).get(), from_name.c_str(), dir_of(to).get(), to_name.c_str()) == 0
               ? DosError::None
               : DosError::AccessDenied;
}

DosError HostFolderFs::remove(const FsFolder& folder, const std::string& name) {
    if (read_only_) return DosError::WriteProtect;
    return ::unlinkat(dir_of(folder).get(), name.c_str(), 0) == 0 ? DosError::None : DosError::AccessDenied;
}

FileSystem::Space HostFolderFs::space() {
    struct statvfs v {};
    if (!root_ || ::fstatvfs(root_->dir.get(), &v) != 0) return {};
    return {uint64_t(v.f_bavail) * v.f_frsize, uint64_t(v.f_blocks) * v.f_frsize};
}

std::optional<fs::path> HostFolderFs::host_path(const FsFolder& folder, const std::string& name) {
    fs::path p = path_;
    for (auto& part : dir_of(folder).path) p /= part;
    if (!name.empty()) p /= name;
    return p;
}

}  // namespace pc
