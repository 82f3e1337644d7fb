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

bool fail(std::string* error, const fs::path& target, int errno_value) {
    if (error) *error = "cannot write " + target.string() + ": " + std::strerror(errno_value);
    return false;
}

mode_t new_file_mode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

bool OutputFile::open(std::string* error) {
    discard();
    write_errno_ = 0;
    // A link is followed: the file it names is replaced, the link stays.
    fs::path place = target_;
    std::error_code ec;
    if (fs::is_symlink(place, ec)) {
        fs::path resolved = fs::weakly_canonical(place, ec);
        if (!ec) place = resolved;
    }
    struct stat st {};
    bool exists = ::stat(place.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return fail(error, target_, EISDIR);
    if (exists && !S_ISREG(st.st_mode)) {
        in_place_ = true;
        file_ = std::fopen(place.c_str(), "wb");
        if (!file_) return fail(error, target_, errno);
        return true;
    }
    fs::path dir = place.parent_path();
    std::string pattern = (dir.empty() ? fs::path(".") : dir).string() + "/." + place.filename().string() + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    int fd = ::mkstemp(name.data());
    if (fd < 0) return fail(error, target_, errno);
    temp_ = name.data();
    // The new file gets the old one's permissions, or those of a file created anew.
    ::fchmod(fd, exists ? (st.st_mode & 07777) : new_file_mode());
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        int e = errno;
        ::close(fd);
        discard();
        return fail(error, target_, e);
    }
    place_ = place;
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
