#include "host/record/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace host {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxLinks = 40;  // as many as the kernel follows in one name

bool fail(std::string* error, const fs::path& target, int errno_value) {
    if (error) *error = "cannot write " + target.string() + ": " + std::strerror(errno_value);
    return false;
}

mode_t new_file_mode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Where the bytes of a target go.
struct Place {
    fs::path path;          // the file written
    bool in_place = false;  // a device or a pipe, written where it is
    bool exists = false;
    struct stat st {};  // when it exists
    int error = 0;      // errno: the target cannot be written at all
};

Place place_of(const fs::path& target) {
    Place p;
    struct stat st {};
    const bool found = ::stat(target.c_str(), &st) == 0;  // through every link
    if (found && S_ISDIR(st.st_mode)) {
        p.error = EISDIR;
        return p;
    }
    if (found && !S_ISREG(st.st_mode)) {
        p.path = target;
        p.in_place = p.exists = true;
        p.st = st;
        return p;
    }
    // The links are followed here, so that the file they name is the one
    // replaced, and made when it does not exist yet.
    fs::path at = target;
    for (int hops = 0;; ++hops) {
        struct stat link {};
        if (::lstat(at.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
        if (hops == kMaxLinks) {
            p.error = ELOOP;
            return p;
        }
        std::error_code ec;
        fs::path to = fs::read_symlink(at, ec);
        if (ec) {
            p.error = ec.value();
            return p;
        }
        at = to.is_absolute() ? to : at.parent_path() / to;
    }
    struct stat final_st {};
    const bool exists = ::stat(at.c_str(), &final_st) == 0;
    if (found && (!exists || final_st.st_dev != st.st_dev || final_st.st_ino != st.st_ino)) {
        // A link whose text is no path to its file (/dev/stdout on a file
        // the shell opened): that file is written where it is.
        p.path = target;
        p.in_place = p.exists = true;
        p.st = st;
        return p;
    }
    p.path = at;
    p.exists = exists;
    p.st = final_st;
    return p;
}

fs::path folder_of(const fs::path& file) {
    fs::path dir = file.parent_path();
    return dir.empty() ? fs::path(".") : dir;
}

}  // namespace

bool OutputFile::check(std::string* error, bool* seekable) const {
    Place p = place_of(target_);
    if (p.error) return fail(error, target_, p.error);
    if (seekable) *seekable = !p.in_place || S_ISREG(p.st.st_mode) || S_ISBLK(p.st.st_mode);
    if (p.in_place) return true;
    struct stat dir {};
    const fs::path folder = folder_of(p.path);
    if (::stat(folder.c_str(), &dir) != 0) return fail(error, target_, errno);
    if (!S_ISDIR(dir.st_mode)) return fail(error, target_, ENOTDIR);
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return fail(error, target_, errno);
    return true;
}

bool OutputFile::open(std::string* error) {
    discard();
    write_errno_ = 0;
    Place p = place_of(target_);
    if (p.error) return fail(error, target_, p.error);
    if (p.in_place) {
        file_ = std::fopen(p.path.c_str(), "wb");
        if (!file_) return fail(error, target_, errno);
        in_place_ = true;
        place_ = p.path;
        struct stat st {};
        seekable_ = ::fstat(::fileno(file_), &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
        return true;
    }
    std::string pattern = folder_of(p.path).string() + "/." + p.path.filename().string() + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    int fd = ::mkstemp(name.data());
    if (fd < 0) return fail(error, target_, errno);
    temp_ = name.data();
    // The new file gets the old one's permissions, or those of a file created anew.
    ::fchmod(fd, p.exists ? (p.st.st_mode & 07777) : new_file_mode());
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        int e = errno;
        ::close(fd);
        discard();
        return fail(error, target_, e);
    }
    place_ = p.path;
    seekable_ = true;
    return true;
}

bool OutputFile::commit(std::string* error) {
    if (!file_) return fail(error, target_, EBADF);
    int e = write_errno_;
    if (std::fflush(file_) != 0 && !e) e = errno;
    if (std::ferror(file_) && !e) e = EIO;
    if (std::fclose(file_) != 0 && !e) e = errno;
    file_ = nullptr;
    if (!e && !in_place_ && ::rename(temp_.c_str(), place_.c_str()) != 0) e = errno;
    if (e) {
        discard();
        return fail(error, target_, e);
    }
    temp_.clear();
    in_place_ = false;
    return true;
}

void OutputFile::discard() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    in_place_ = false;
}

bool write_whole_file(const fs::path& target, const void* data, size_t size, std::string* error) {
    OutputFile out(target);
    if (!out.open(error)) return false;
    if (size > 0 && std::fwrite(data, 1, size, out.stream()) != size) out.write_failed(errno);
    return out.commit(error);
}

}  // namespace host
