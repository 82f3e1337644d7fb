#include "host/record/file_identity.h"

#include <sys/stat.h>

namespace host {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxLinks = 40;  // as many as the kernel follows in one name

FileIdentity of_stat(const struct stat& st) {
    FileIdentity id;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.folder = S_ISDIR(st.st_mode);
    id.regular = S_ISREG(st.st_mode);
    id.pipe = S_ISFIFO(st.st_mode);
    return id;
}

// The path a write would reach: a link that leads nowhere yet is followed
// to the name it would make.
fs::path followed(fs::path at) {
    if (at.filename().empty()) at = at.parent_path();
    for (int hops = 0; hops < kMaxLinks; ++hops) {
        struct stat link {};
        if (::lstat(at.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
        std::error_code ec;
        fs::path target = fs::read_symlink(at, ec);
        if (ec) break;
        at = target.is_absolute() ? target : at.parent_path() / target;
    }
    return at;
}

fs::path folder_of(const fs::path& at) { return at.parent_path().empty() ? fs::path(".") : at.parent_path(); }

}  // namespace

std::optional<FileIdentity> identity_of(const fs::path& path) {
    const fs::path at = followed(path);
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0) return of_stat(st);
    // The kernel resolves the folder's own links and ".." as a write would.
    if (::stat(folder_of(at).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    FileIdentity id = of_stat(st);
    id.folder = false;
    id.name = at.filename().string();
    return id;
}

std::optional<FilePlace> place_of_file(const fs::path& path) {
    std::error_code ec;
    fs::path at = followed(path);
    fs::path real = fs::weakly_canonical(at, ec);
    if (ec) return std::nullopt;
    struct stat st {};
    if (::stat(folder_of(real).c_str(), &st) != 0) return std::nullopt;
    return FilePlace{of_stat(st), real.filename().string()};
}

bool lies_in(const fs::path& path, const FileIdentity& folder) {
    if (!folder.exists() || !folder.folder) return false;
    std::error_code ec;
    fs::path real = fs::weakly_canonical(followed(path), ec);
    if (ec) return false;
    // Every folder from the path itself up to the root, each once resolved.
    for (fs::path at = real;; at = at.parent_path()) {
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0 && st.st_dev == folder.device && st.st_ino == folder.inode) return true;
        if (at == at.root_path() || at.parent_path() == at || at.empty()) return false;
    }
}

}  // namespace host
