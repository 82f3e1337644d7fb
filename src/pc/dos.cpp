#include "pc/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "pc/cp437.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/vga.h"

namespace fs = std::filesystem;

namespace pc {

namespace {

constexpr size_t kMaxOpenFiles = 15;  // FILES=20 less the five standard handles
constexpr size_t kReadAhead = 64 * 1024;
// Reads of this size or more may skip the read-ahead. Smaller ones cost more
// in host calls than the copy out of the read-ahead saves.
constexpr size_t kDirectRead = kReadAhead;
// The host copies into memory fast when the target stands as the file's bytes
// do within 64 bytes; else about three times slower than a copy of our own.
constexpr uintptr_t kCopyAlign = 64;
// Writes smaller than this gather before they go to the host: each write
// call costs the host about as much as copying 64 KB.
constexpr size_t kWriteBehind = 64 * 1024;
// One size of buffer serves both: the read-ahead and room to align it.
constexpr size_t kBufferBytes = std::max(kReadAhead + kCopyAlign, kWriteBehind);
constexpr size_t kSpareBuffers = 4;
constexpr int kMaxLinks = 16;         // links followed for one name before it counts as a loop

bool allowed_char(unsigned char c) {
    if (c >= 0x80) return true;
    if (std::isalnum(c)) return true;
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

// Bytes 80h..AFh upper-cased as the country table of code page 437 does;
// from B0h on nothing changes.
constexpr uint8_t kUpperHigh[48] = {
    0x80, 0x9A, 0x45, 0x41, 0x8E, 0x41, 0x8F, 0x80, 0x45, 0x45, 0x45, 0x49, 0x49, 0x49, 0x8E, 0x8F,
    0x90, 0x92, 0x92, 0x4F, 0x99, 0x4F, 0x55, 0x55, 0x59, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
    0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
};

// An open host file descriptor, closed with its last owner.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A folder of a drive, open, with its host path from the drive's root.
struct Folder {
    std::shared_ptr<Fd> fd;
    std::vector<std::string> path;
};

// A drive's root folder, open for lookups relative to it.
struct Root {
    std::shared_ptr<Fd> fd;
    fs::path path;  // canonical
};

// The entry a host name stands for once links are followed: its folder, its
// own name there and what it is.
struct Target {
    Folder folder;
    std::string name;
    struct stat st {};
};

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

std::optional<Folder> open_folder(const Target& t) {
    if (!S_ISDIR(t.st.st_mode)) return std::nullopt;
    // O_NOFOLLOW: a link put there since the entry was looked at is refused.
    int fd = ::openat(t.folder.fd->get(), t.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    Folder f{std::make_shared<Fd>(fd), t.folder.path};
    f.path.push_back(t.name);
    return f;
}

// Follows `name` in `at` to what it stands for without leaving the root: the
// kernel never follows a link for us; a link's target is walked again from
// the root, one component at a time, and `..` stops at the root. Nothing for
// a missing entry, a dangling link, a link leading out of the root or a loop.
std::optional<Target> follow(const Root& root, const Folder& at, const std::string& name, int depth = 0) {
    Target t{at, name, {}};
    if (::fstatat(at.fd->get(), name.c_str(), &t.st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (!S_ISLNK(t.st.st_mode)) return t;
    if (depth >= kMaxLinks) return std::nullopt;
    char buf[4096];
    ssize_t n = ::readlinkat(at.fd->get(), name.c_str(), buf, sizeof buf);
    if (n <= 0 || size_t(n) >= sizeof buf) return std::nullopt;
    std::string target(buf, size_t(n));
    std::vector<std::string> walk;
    if (target[0] == '/') {
        // An absolute link may name a place inside the root by its full path.
        std::vector<std::string> full = host_parts(target);
        std::vector<std::string> base = host_parts(root.path.string());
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
    Folder cur{root.fd, {}};
    for (size_t i = 0; i + 1 < clean.size(); ++i) {
        auto step = follow(root, cur, clean[i], depth + 1);
        if (!step) return std::nullopt;
        auto next = open_folder(*step);
        if (!next) return std::nullopt;
        cur = std::move(*next);
    }
    return follow(root, cur, clean.back(), depth + 1);
}

struct Name {
    std::string name;
    unsigned char type;  // DT_REG, DT_DIR, ... or DT_UNKNOWN
};

// The folder's entries, read through its own descriptor from the start.
std::vector<Name> names_in(const Folder& f) {
    std::vector<Name> out;
    int fd = f.fd->get();
    if (::lseek(fd, 0, SEEK_SET) != 0) return out;
    alignas(8) char buf[16384];
    for (;;) {
        ssize_t n = ::getdents64(fd, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const dirent64*>(buf + at);
            at += e->d_reclen;
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.push_back({e->d_name, e->d_type});
        }
    }
    return out;
}

std::string own_dos_name(const std::string& host);

// What DOS sees of a folder: regular files and folders that can be reached
// from the root, each under one DOS name. `hidden` gets the DOS names of the
// rest (FIFOs, sockets, device nodes, links that dangle or lead out). Sizes
// only with `sizes`: a lookup needs no more than the folder's own record.
std::vector<Dos::Entry> list(const Root& root, const Folder& f, std::set<std::string>* hidden = nullptr,
                             bool sizes = false) {
    std::vector<Dos::Entry> out;
    for (Name& n : names_in(f)) {
        if (!sizes && (n.type == DT_REG || n.type == DT_DIR)) {
            out.push_back({std::move(n.name), "", n.type == DT_DIR, 0});
            continue;
        }
        auto t = follow(root, f, n.name);
        bool dir = t && S_ISDIR(t->st.st_mode);
        if (!t || (!dir && !S_ISREG(t->st.st_mode))) {
            if (hidden) hidden->insert(own_dos_name(n.name));
            continue;
        }
        out.push_back({std::move(n.name), "", dir, dir ? 0 : uint64_t(t->st.st_size)});
    }
    assign_dos_names(out);
    return out;
}

std::optional<Root> open_root(const fs::path& folder) {
    std::error_code ec;
    fs::path canon = fs::canonical(folder, ec);
    if (ec) return std::nullopt;
    int fd = ::open(canon.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return Root{std::make_shared<Fd>(fd), canon};
}

// The whole of `size` bytes to or from a host file unless it fails or ends;
// how many moved.
size_t write_all(int fd, const uint8_t* p, size_t size, bool* failed) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *failed = true;
            break;
        }
        done += size_t(n);
    }
    return done;
}

size_t read_all(int fd, uint8_t* p, size_t size, bool* failed) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) *failed = true;
        if (n <= 0) break;
        done += size_t(n);
    }
    return done;
}

}  // namespace

std::string dos_upper(std::string s) {
    for (char& c : s) {
        auto b = uint8_t(c);
        if (b >= 'a' && b <= 'z') c = char(b - 'a' + 'A');
        else if (b >= 0x80 && b < 0xB0) c = char(kUpperHigh[b - 0x80]);
    }
    return s;
}

namespace {
std::string upper(std::string s) { return dos_upper(std::move(s)); }
}  // namespace

DosDevice device_of(const std::string& dos_name) {
    std::string base = upper(dos_name.substr(0, dos_name.find('.')));
    if (base == "NUL") return DosDevice::Nul;
    if (base == "CON") return DosDevice::Con;
    static const char* const kOthers[] = {"PRN",  "AUX",  "COM1", "COM2", "COM3",  "COM4",
                                          "LPT1", "LPT2", "LPT3", "CLOCK$"};
    for (const char* d : kOthers) {
        if (base == d) return DosDevice::Other;
    }
    return DosDevice::None;
}

bool valid_83_name(const std::string& name) {
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    if (ext.find('.') != std::string::npos) return false;
    for (unsigned char c : base + ext) {
        if (!allowed_char(c) || (c >= 'a' && c <= 'z')) return false;
    }
    return true;
}

std::string to_83_name(const std::string& name) {
    std::string u = upper(name);
    size_t dot = u.find('.');
    std::string base = u.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : u.substr(dot + 1);
    if (ext.find('.') != std::string::npos) return "";
    if (base.size() > 8) base.resize(8);
    if (ext.size() > 3) ext.resize(3);
    std::string out = ext.empty() ? base : base + "." + ext;
    return valid_83_name(out) ? out : "";
}

namespace {

// The DOS name a host name is, or empty when it is none (characters outside
// code page 437 or DOS's set, not 8.3, a device's name).
std::string own_dos_name(const std::string& host) {
    bool mapped = false;
    std::string cp = utf8_to_cp437(host, &mapped);
    if (!mapped) return "";
    std::string u = upper(cp);
    if (!valid_83_name(u) || device_of(u) != DosDevice::None) return "";
    return u;
}

// NAME~N.EXT: the name's first characters that DOS allows (blanks and dots
// dropped, others as '_'), the first three of its extension, and the lowest
// number not yet taken in the folder.
std::string make_alias(const std::string& host, const std::set<std::string>& taken) {
    std::string cp = upper(utf8_to_cp437(host));
    size_t lead = cp.find_first_not_of('.');
    cp = lead == std::string::npos ? "" : cp.substr(lead);
    size_t dot = cp.rfind('.');
    auto clean = [](const std::string& in) {
        std::string out;
        for (char c : in) {
            if (c == ' ' || c == '.') continue;
            out += allowed_char(uint8_t(c)) ? c : '_';
        }
        return out;
    };
    std::string base = clean(cp.substr(0, dot));
    std::string ext = dot == std::string::npos ? "" : clean(cp.substr(dot + 1)).substr(0, 3);
    if (base.empty()) base = "_";
    for (unsigned n = 1;; ++n) {
        std::string tail = "~" + std::to_string(n);
        std::string name = base.substr(0, 8 - tail.size()) + tail + (ext.empty() ? "" : "." + ext);
        if (!taken.count(name)) return name;
    }
}

}  // namespace

void assign_dos_names(std::vector<Dos::Entry>& entries) {
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.host < b.host; });
    std::map<std::string, size_t> owner;
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].dos.clear();
        std::string name = own_dos_name(entries[i].host);
        if (name.empty()) continue;
        auto [it, fresh] = owner.emplace(name, i);
        // Of names that differ only in case, the one spelt as DOS spells it wins.
        if (!fresh && entries[i].host == cp437_to_utf8(name)) it->second = i;
    }
    std::set<std::string> taken;
    for (auto& [name, i] : owner) {
        entries[i].dos = name;
        taken.insert(name);
    }
    for (auto& e : entries) {
        if (!e.dos.empty()) continue;
        e.dos = make_alias(e.host, taken);
        taken.insert(e.dos);
    }
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.dos < b.dos; });
}

namespace {
// The eleven characters of a name as DOS keeps it: 8 for the name, 3 for the
// extension, blank-padded; a pattern's '*' becomes '?' to the end of its part.
std::string fcb_form(const std::string& s, bool pattern) {
    std::string out(11, ' ');
    size_t dot = s.find('.');
    std::string parts[2] = {s.substr(0, dot), dot == std::string::npos ? "" : s.substr(dot + 1)};
    size_t width[2] = {8, 3}, start[2] = {0, 8};
    for (int p = 0; p < 2; ++p) {
        for (size_t i = 0; i < width[p] && i < parts[p].size(); ++i) {
            char c = parts[p][i];
            if (pattern && c == '*') {
                for (size_t k = i; k < width[p]; ++k) out[start[p] + k] = '?';
                break;
            }
            out[start[p] + i] = c;
        }
    }
    return out;
}
}  // namespace

bool match_83(const std::string& pattern, const std::string& name) {
    std::string p = fcb_form(upper(pattern), true), n = fcb_form(upper(name), false);
    for (int i = 0; i < 11; ++i) {
        if (p[size_t(i)] != '?' && p[size_t(i)] != n[size_t(i)]) return false;
    }
    return true;
}

struct Dos::Drive {
    Root root;
    bool read_only = false;
};

// Where a DOS path leads: the open folder that holds its last component, that
// component's host name there, and what it is. The root itself has an empty
// name; a device has no host name.
struct Dos::Place {
    const Drive* drive = nullptr;
    char letter = 0;
    Folder folder;
    std::string host;
    bool exists = false;
    bool dir = false;
    bool plain = false;  // seen as a file or folder itself, not through a link
    DosDevice device = DosDevice::None;
    bool is_root() const { return exists && host.empty() && device == DosDevice::None; }
};

Dos::Dos(Machine& m) : m_(m) {
    for (auto& [letter, folder] : m_.config().drives) {
        char l = char(std::toupper(static_cast<unsigned char>(letter)));
        auto drive = std::make_shared<Drive>();
        auto root = open_root(folder);
        std::error_code ec;
        drive->root = root ? *root : Root{std::make_shared<Fd>(-1), fs::absolute(folder, ec)};
        drive->read_only = m_.config().read_only_drives.count(l) != 0;
        drives_[l] = drive;
        cwd_[l] = "";
    }
    char start = char(std::toupper(static_cast<unsigned char>(m_.config().start_drive)));
    if (drives_.count(start)) current_drive_ = start;
    else if (!drives_.empty()) current_drive_ = drives_.begin()->first;
    set_current_dir(m_.config().start_dir);
}

Dos::~Dos() {
    for (DosFile* f : files_) {
        if (f->fd >= 0) {
            flush(f);  // files left open are closed at the end, as DOS does
            ::close(f->fd);
        }
        delete f;
    }
}

bool Dos::drive_mapped(char letter) const {
    return drives_.count(char(std::toupper(static_cast<unsigned char>(letter)))) != 0;
}

bool Dos::read_only(char letter) const {
    auto it = drives_.find(char(std::toupper(static_cast<unsigned char>(letter))));
    return it != drives_.end() && it->second->read_only;
}

bool Dos::set_current_drive(char letter) {
    letter = char(std::toupper(static_cast<unsigned char>(letter)));
    if (!drives_.count(letter)) return false;
    current_drive_ = letter;
    return true;
}

std::string Dos::current_dir(char letter) const {
    auto it = cwd_.find(char(std::toupper(static_cast<unsigned char>(letter))));
    return it == cwd_.end() ? "" : it->second;
}

bool Dos::set_current_dir(const std::string& dos_path) {
    DosError err;
    auto s = split(dos_path, &err);
    if (!s) return false;
    auto place = locate(dos_path, true, &err);
    if (!place || !place->dir) return false;
    std::string joined;
    for (auto& p : s->parts) joined += (joined.empty() ? "" : "\\") + p;
    cwd_[s->drive] = joined;
    return true;
}

std::optional<Dos::Split> Dos::split(const std::string& dos_path, DosError* error) const {
    Split out;
    std::string rest = dos_path;
    out.drive = current_drive_;
    if (rest.size() >= 2 && rest[1] == ':') {
        out.drive = char(std::toupper(static_cast<unsigned char>(rest[0])));
        rest = rest.substr(2);
    }
    if (!drives_.count(out.drive)) {
        if (error) *error = DosError::InvalidDrive;
        return std::nullopt;
    }
    bool absolute = !rest.empty() && (rest[0] == '\\' || rest[0] == '/');
    if (!absolute) {
        std::string cwd = current_dir(out.drive);
        size_t start = 0;
        while (start < cwd.size()) {
            size_t end = cwd.find('\\', start);
            if (end == std::string::npos) end = cwd.size();
            if (end > start) out.parts.push_back(cwd.substr(start, end - start));
            start = end + 1;
        }
    }
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find_first_of("\\/", start);
        if (end == std::string::npos) end = rest.size();
        std::string comp = rest.substr(start, end - start);
        start = end + 1;
        if (comp.empty() || comp == ".") continue;
        if (comp == "..") {
            if (out.parts.empty()) {  // above the root of the drive
                if (error) *error = DosError::PathNotFound;
                return std::nullopt;
            }
            out.parts.pop_back();
            continue;
        }
        std::string name = to_83_name(comp);
        if (name.empty()) {
            if (error) *error = end >= rest.size() ? DosError::FileNotFound : DosError::PathNotFound;
            return std::nullopt;
        }
        out.parts.push_back(name);
    }
    return out;
}

std::optional<Dos::Place> Dos::locate(const std::string& dos_path, bool must_exist, DosError* error) const {
    DosError dummy;
    if (!error) error = &dummy;
    *error = DosError::None;
    auto s = split(dos_path, error);
    if (!s) return std::nullopt;
    const Drive& drive = *drives_.at(s->drive);
    Place place;
    place.drive = &drive;
    place.letter = s->drive;
    place.folder = Folder{drive.root.fd, {}};
    if (drive.root.fd->get() < 0) {
        *error = DosError::PathNotFound;
        return std::nullopt;
    }
    for (size_t i = 0; i < s->parts.size(); ++i) {
        bool last = i + 1 == s->parts.size();
        const std::string& want = s->parts[i];
        if (last) {
            // Device names name the device in every folder, as on DOS.
            place.device = device_of(want);
            if (place.device != DosDevice::None) {
                place.exists = true;
                return place;
            }
        }
        // A host entry spelt as DOS spells the name is the one DOS sees under
        // it, whatever else differs from it only in case: a plain file or
        // folder of that spelling needs no look at the rest of the folder.
        std::string spelt = cp437_to_utf8(want);
        struct stat st {};
        if (own_dos_name(spelt) == want &&
            ::fstatat(place.folder.fd->get(), spelt.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
            if (last) {
                place.host = std::move(spelt);
                place.exists = true;
                place.dir = S_ISDIR(st.st_mode);
                place.plain = true;
                return place;
            }
            if (!S_ISDIR(st.st_mode)) {
                *error = DosError::PathNotFound;
                return std::nullopt;
            }
            auto next = open_folder(Target{place.folder, spelt, st});
            if (!next) {
                *error = DosError::PathNotFound;
                return std::nullopt;
            }
            place.folder = std::move(*next);
            continue;
        }
        std::set<std::string> hidden;
        std::vector<Entry> entries = list(drive.root, place.folder, &hidden);
        auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.dos == want; });
        if (it == entries.end()) {
            if (hidden.count(want)) {
                // There, but nothing DOS may open or replace.
                *error = DosError::AccessDenied;
                return std::nullopt;
            }
            if (last && !must_exist) {
                place.host = cp437_to_utf8(want);
                return place;
            }
            *error = last ? DosError::FileNotFound : DosError::PathNotFound;
            return std::nullopt;
        }
        if (last) {
            place.host = it->host;
            place.exists = true;
            place.dir = it->dir;
            return place;
        }
        auto t = follow(drive.root, place.folder, it->host);
        auto next = t ? open_folder(*t) : std::nullopt;
        if (!next) {
            *error = DosError::PathNotFound;
            return std::nullopt;
        }
        place.folder = std::move(*next);
    }
    place.exists = true;
    place.dir = true;  // the root
    return place;
}

std::optional<fs::path> Dos::resolve(const std::string& dos_path, bool must_exist, DosError* error) const {
    auto place = locate(dos_path, must_exist, error);
    if (!place || place->device != DosDevice::None) {
        if (place && error) *error = DosError::AccessDenied;
        return std::nullopt;
    }
    fs::path p = place->drive->root.path;
    for (auto& part : place->folder.path) p /= part;
    if (!place->host.empty()) p /= place->host;
    return p;
}

std::optional<std::string> Dos::dos_name_of(const fs::path& host_folder, const std::string& host_name) {
    auto root = open_root(host_folder);
    if (!root) return std::nullopt;
    for (auto& e : list(*root, Folder{root->fd, {}})) {
        if (e.host == host_name) return e.dos;
    }
    return std::nullopt;
}

DosFile* Dos::open(const char* name, const char* mode) {
    last_error_ = DosError::None;
    if (!name || !mode) return nullptr;
    std::string m(mode);
    bool text = m.find('b') == std::string::npos;
    bool plus = m.find('+') != std::string::npos;
    char kind = m.empty() ? 'r' : m[0];
    if (kind != 'r' && kind != 'w' && kind != 'a') return nullptr;
    if (files_.size() >= kMaxOpenFiles) {
        last_error_ = DosError::TooManyOpenFiles;
        return nullptr;
    }
    bool writing = kind != 'r' || plus;
    DosError err;
    auto place = locate(name, kind == 'r', &err);
    if (!place) {
        last_error_ = err;
        return nullptr;
    }
    auto f = std::make_unique<DosFile>();
    f->drive = place->letter;
    f->text = text;
    f->can_read = kind == 'r' || plus;
    f->can_write = writing;
    if (place->device != DosDevice::None) {
        f->device = place->device;
        files_.push_back(f.release());
        return files_.back();
    }
    if (place->dir) {
        last_error_ = DosError::AccessDenied;
        return nullptr;
    }
    if (writing && place->drive->read_only) {
        last_error_ = DosError::WriteProtect;
        return nullptr;
    }
    int access = f->can_read && f->can_write ? O_RDWR : writing ? O_WRONLY : O_RDONLY;
    // O_NONBLOCK keeps a FIFO swapped in from blocking the open; O_NOFOLLOW
    // refuses a link swapped in since the lookup.
    int flags = access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (kind == 'a' ? O_APPEND : 0);
    int fd = -1;
    if (place->plain) {
        fd = ::openat(place->folder.fd->get(), place->host.c_str(), flags);
    } else if (place->exists) {
        auto t = follow(place->drive->root, place->folder, place->host);
        if (t && S_ISREG(t->st.st_mode)) fd = ::openat(t->folder.fd->get(), t->name.c_str(), flags);
    } else {
        // Something DOS cannot see may hold the name (a FIFO, a link leading
        // out): the new file must really be new.
        fd = ::openat(place->folder.fd->get(), place->host.c_str(), flags | O_CREAT | O_EXCL, 0666);
    }
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        last_error_ = kind == 'r' && !place->exists ? DosError::FileNotFound : DosError::AccessDenied;
        return nullptr;
    }
    // O_NONBLOCK stays: a regular file's reads and writes never wait anyway.
    // Truncated only when there is something to cut: ext4 starts writing a
    // truncated file back the moment it is closed.
    if (kind == 'w' && st.st_size > 0 && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        last_error_ = DosError::AccessDenied;
        return nullptr;
    }
    // Programs read their files front to back: the host may read further
    // ahead than one read-ahead of ours.
    if (f->can_read && size_t(st.st_size) > kReadAhead) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    f->fd = fd;
    files_.push_back(f.release());
    return files_.back();
}

namespace {
bool is_open(const std::vector<DosFile*>& files, DosFile* f) {
    return f && std::find(files.begin(), files.end(), f) != files.end();
}
}  // namespace

// Refills the empty read-ahead from the host file, its bytes placed as they
// stand within 64 bytes of the file (`at` is the file's offset if known).
// False at the end of the file or on an error.
bool Dos::fill(DosFile* f, int64_t at) {
    if (f->device != DosDevice::None || !flush(f)) return false;
    if (!f->rbuf) {
        f->rbuf = take_buffer();
        f->rdata = f->rbuf.get() + (kCopyAlign - reinterpret_cast<uintptr_t>(f->rbuf.get()) % kCopyAlign) % kCopyAlign;
    }
    size_t skew = at >= 0 ? size_t(at) % kCopyAlign : 0;
    f->rpos = f->rlen = skew;
    ssize_t n;
    do n = ::read(f->fd, f->rdata + skew, kReadAhead - skew);
    while (n < 0 && errno == EINTR);
    if (n < 0) f->error = true;
    if (n <= 0) return false;
    f->rlen = skew + size_t(n);
    return true;
}

// The next byte of the host file through the read-ahead; -1 at the end.
int Dos::next_byte(DosFile* f) {
    if (f->rpos == f->rlen && !fill(f, -1)) return -1;
    return f->rdata[f->rpos++];
}

// Hands the gathered writes to the host; false when it did not take them all.
bool Dos::flush(DosFile* f) {
    if (f->wlen == 0) return true;
    size_t put = write_all(f->fd, f->wbuf.get(), f->wlen, &f->error);
    bool all = put == f->wlen;
    if (!all) f->error = true;
    f->wlen = 0;
    return all;
}

// Takes bytes to write: gathered when small, else straight from the
// program's memory. How many were taken.
size_t Dos::put(DosFile* f, const uint8_t* p, size_t n) {
    if (f->wlen + n > kWriteBehind && !flush(f)) return 0;
    if (n >= kWriteBehind) return write_all(f->fd, p, n, &f->error);
    if (!f->wbuf) f->wbuf = take_buffer();
    std::memcpy(f->wbuf.get() + f->wlen, p, n);
    f->wlen += n;
    return n;
}

std::unique_ptr<uint8_t[]> Dos::take_buffer() {
    if (spare_buffers_.empty()) return std::make_unique_for_overwrite<uint8_t[]>(kBufferBytes);
    std::unique_ptr<uint8_t[]> b = std::move(spare_buffers_.back());
    spare_buffers_.pop_back();
    return b;
}

// Frees a closed file, keeping its buffers for the next ones.
void Dos::release(DosFile* f) {
    for (auto* b : {&f->rbuf, &f->wbuf}) {
        if (*b && spare_buffers_.size() < kSpareBuffers) spare_buffers_.push_back(std::move(*b));
    }
    delete f;
}

// Puts the host file's offset back where the program stands, before a write
// or a seek, and forgets what was read ahead.
void Dos::sync_read_ahead(DosFile* f) {
    off_t ahead = off_t(f->rlen - f->rpos) + (f->pushback >= 0 ? 1 : 0);
    if (ahead > 0 && f->fd >= 0) ::lseek(f->fd, -ahead, SEEK_CUR);
    f->rpos = f->rlen = 0;
    f->pushback = -1;
}

int Dos::getc(DosFile* f) {
    if (!is_open(files_, f) || !f->can_read) return -1;
    m_.interrupt_point();
    if (!f->text) {
        int c = next_byte(f);
        if (c < 0) f->eof = true;
        return c;
    }
    if (f->eof) return -1;
    int c = f->pushback >= 0 ? f->pushback : next_byte(f);
    f->pushback = -1;
    if (c < 0 || c == 0x1A) {
        f->eof = true;
        return -1;
    }
    if (c == '\r') {
        int next = next_byte(f);
        if (next == '\n') return '\n';
        if (next >= 0) f->pushback = next;
    }
    return c;
}

size_t Dos::read(void* buf, size_t size, size_t count, DosFile* f) {
    if (!is_open(files_, f) || !f->can_read || size == 0) return 0;
    m_.interrupt_point();
    size_t want = size * count;
    auto* out = static_cast<uint8_t*>(buf);
    if (!m_.in_memory(out, want) && m_.in_memory(out)) {
        // A buffer reaching past the end of the real-mode space is cut there.
        want = size_t(m_.mem() + 0x100000 - out);
    }
    size_t got = 0;
    if (f->device != DosDevice::None) {
        f->eof = true;  // nothing comes from a device here
    } else if (!flush(f)) {
        // what was written before cannot be read back
    } else if (!f->text) {
        m_.vga().expose(out, want);  // the host may read straight into it
        while (got < want) {
            if (f->rpos == f->rlen) {
                int64_t at = -1;
                if (want - got >= kDirectRead) {
                    at = ::lseek(f->fd, 0, SEEK_CUR);
                    if (at >= 0 && (reinterpret_cast<uintptr_t>(out + got) - uintptr_t(at)) % kCopyAlign == 0) {
                        // Straight from the host file into the program's buffer.
                        got += read_all(f->fd, out + got, want - got, &f->error);
                        break;
                    }
                }
                if (!fill(f, at)) break;
            }
            size_t n = std::min(f->rlen - f->rpos, want - got);
            std::memcpy(out + got, f->rdata + f->rpos, n);
            f->rpos += n;
            got += n;
        }
        if (got < want) f->eof = true;
    } else {
        while (got < want) {
            int c = getc(f);
            if (c < 0) break;
            out[got++] = uint8_t(c);
        }
    }
    return got / size;
}

size_t Dos::write(const void* buf, size_t size, size_t count, DosFile* f) {
    if (!is_open(files_, f) || !f->can_write || size == 0) return 0;
    m_.interrupt_point();
    size_t want = size * count;
    const auto* in = static_cast<const uint8_t*>(buf);
    switch (f->device) {
    case DosDevice::Nul:
        return count;  // swallowed
    case DosDevice::Con:
        console_write(std::string_view(reinterpret_cast<const char*>(in), want));
        return count;
    case DosDevice::Other:
        f->error = true;  // no printer or serial line is attached
        return 0;
    case DosDevice::None:
        break;
    }
    sync_read_ahead(f);
    auto configured = m_.config().free_mb.find(f->drive);
    if (configured != m_.config().free_mb.end()) {
        // A disk of configured size fills up: what does not fit is not written.
        uint64_t disk = uint64_t(configured->second) << 20;
        uint64_t room = disk - std::min<uint64_t>(written_[f->drive], disk);
        if (want > room) want = size_t(room);
        written_[f->drive] += want;
    }
    size_t done = 0;
    if (!f->text) {
        m_.vga().expose(in, want);  // the host may write straight from it
        done = put(f, in, want);
    } else {
        // CR LF for each LF, a block at a time; `done` counts the program's bytes.
        uint8_t block[8192];
        while (done < want && !f->error) {
            size_t used = 0, taken = 0;
            while (done + taken < want && used + 2 <= sizeof block) {
                uint8_t c = in[done + taken++];
                if (c == '\n') block[used++] = '\r';
                block[used++] = c;
            }
            size_t taken_by_host = put(f, block, used);
            if (taken_by_host < used) {
                // Count the program's bytes whose translation reached the file.
                for (size_t i = 0, at = 0; i < taken; ++i) {
                    at += in[done + i] == '\n' ? 2 : 1;
                    if (at > taken_by_host) break;
                    ++done;
                }
                break;
            }
            done += taken;
        }
    }
    if (done < size * count) f->error = true;
    return done / size;
}

int Dos::seek(DosFile* f, long offset, int whence) {
    if (!is_open(files_, f)) return -1;
    m_.interrupt_point();
    f->eof = false;
    if (f->device != DosDevice::None) return 0;
    flush(f);
    sync_read_ahead(f);
    int w = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
    return ::lseek(f->fd, off_t(offset), w) < 0 ? -1 : 0;
}

long Dos::tell(DosFile* f) {
    if (!is_open(files_, f)) return -1;
    m_.interrupt_point();
    if (f->device != DosDevice::None) return 0;
    flush(f);
    off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
    if (pos < 0) return -1;
    return long(pos) - long(f->rlen - f->rpos) - (f->pushback >= 0 ? 1 : 0);
}

long Dos::length(DosFile* f) {
    if (!is_open(files_, f)) return -1;
    m_.interrupt_point();
    if (f->device != DosDevice::None) return 0;
    flush(f);
    struct stat st {};
    return ::fstat(f->fd, &st) == 0 ? long(st.st_size) : -1;
}

int Dos::close(DosFile* f) {
    if (!is_open(files_, f)) return -1;
    m_.interrupt_point();
    files_.erase(std::find(files_.begin(), files_.end(), f));
    if (f->fd >= 0) flush(f);
    int rc = f->fd >= 0 ? ::close(f->fd) : 0;
    bool failed = rc != 0 || f->error;
    release(f);
    return failed ? -1 : 0;
}

int Dos::find_first(const std::string& pattern, int attrib, ffblk* block) {
    m_.interrupt_point();
    last_error_ = DosError::None;
    size_t cut = pattern.find_last_of("\\/:");
    std::string dir = cut == std::string::npos ? "" : pattern.substr(0, cut + 1);
    std::string mask = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
    if (mask.empty()) mask = "*.*";
    std::string dir_for_resolve = dir;
    if (dir_for_resolve.empty()) dir_for_resolve = ".";
    else if (dir_for_resolve.back() == ':') dir_for_resolve += ".";
    DosError err;
    auto place = locate(dir_for_resolve, true, &err);
    std::optional<Folder> folder;
    if (place && place->is_root()) {
        folder = place->folder;
    } else if (place && place->dir) {
        auto t = follow(place->drive->root, place->folder, place->host);
        if (t) folder = open_folder(*t);
    }
    Search search;
    if (folder) {
        // Exactly what an open can reach, each under its one DOS name.
        for (const Entry& e : list(place->drive->root, *folder, nullptr, true)) {
            if (!match_83(mask, e.dos)) continue;
            if (e.dir && !(attrib & kAttrDirectory)) continue;
            ffblk f{};
            f.ff_attrib = uint8_t(e.dir ? kAttrDirectory : 0x20 | (place->drive->read_only ? 0x01 : 0));
            f.ff_fsize = uint32_t(std::min<uint64_t>(e.size, 0xFFFFFFFFu));
            std::snprintf(f.ff_name, sizeof f.ff_name, "%s", e.dos.c_str());
            search.found.push_back(f);
        }
    } else {
        last_error_ = err == DosError::FileNotFound || err == DosError::None ? DosError::PathNotFound : err;
    }
    if (search.found.empty()) {
        if (last_error_ == DosError::None) last_error_ = DosError::FileNotFound;
        return -1;
    }
    // Old searches are forgotten once many are open, as their blocks are
    // usually long gone.
    if (searches_.size() >= 64) searches_.erase(searches_.begin());
    uint32_t id = next_search_++;
    searches_[id] = std::move(search);
    block->ff_reserved = id;
    return find_next(block);
}

int Dos::find_next(ffblk* block) {
    m_.interrupt_point();
    auto it = searches_.find(block->ff_reserved);
    if (it == searches_.end() || it->second.next >= it->second.found.size()) {
        if (it != searches_.end()) searches_.erase(it);
        last_error_ = DosError::FileNotFound;
        return -1;
    }
    uint32_t id = block->ff_reserved;
    *block = it->second.found[it->second.next++];
    block->ff_reserved = id;
    return 0;
}

int Dos::make_dir(const std::string& path) {
    m_.interrupt_point();
    DosError err;
    auto place = locate(path, false, &err);
    if (!place) {
        last_error_ = err == DosError::FileNotFound ? DosError::PathNotFound : err;
        return -1;
    }
    if (place->exists) {
        last_error_ = DosError::AccessDenied;  // it exists already (or is a device)
        return -1;
    }
    if (place->drive->read_only) {
        last_error_ = DosError::WriteProtect;
        return -1;
    }
    if (::mkdirat(place->folder.fd->get(), place->host.c_str(), 0777) != 0) {
        last_error_ = DosError::AccessDenied;
        return -1;
    }
    return 0;
}

int Dos::rename_file(const std::string& from, const std::string& to) {
    m_.interrupt_point();
    DosError err;
    auto src = locate(from, true, &err);
    if (!src) {
        last_error_ = err;
        return -1;
    }
    auto dst = locate(to, false, &err);
    if (!dst) {
        last_error_ = err == DosError::FileNotFound ? DosError::PathNotFound : err;
        return -1;
    }
    if (src->letter != dst->letter || src->dir || dst->dir || src->device != DosDevice::None ||
        dst->device != DosDevice::None) {
        last_error_ = DosError::AccessDenied;
        return -1;
    }
    if (src->drive->read_only) {
        last_error_ = DosError::WriteProtect;
        return -1;
    }
    // Both names are taken relative to their open folders; a link at either
    // end is moved or replaced itself, never followed.
    if (::renameat(src->folder.fd->get(), src->host.c_str(), dst->folder.fd->get(), dst->host.c_str()) != 0) {
        last_error_ = DosError::AccessDenied;
        return -1;
    }
    return 0;
}

int Dos::remove_file(const std::string& name) {
    m_.interrupt_point();
    DosError err;
    auto place = locate(name, true, &err);
    if (!place) {
        last_error_ = err;
        return -1;
    }
    if (place->dir || place->device != DosDevice::None) {
        last_error_ = DosError::AccessDenied;
        return -1;
    }
    if (place->drive->read_only) {
        last_error_ = DosError::WriteProtect;
        return -1;
    }
    if (::unlinkat(place->folder.fd->get(), place->host.c_str(), 0) != 0) {
        last_error_ = DosError::AccessDenied;
        return -1;
    }
    return 0;
}

bool Dos::disk_free(char letter, DiskFree& out) const {
    letter = char(std::toupper(static_cast<unsigned char>(letter)));
    auto drive = drives_.find(letter);
    if (drive == drives_.end()) return false;
    uint64_t free_bytes = 0, total_bytes = 0;
    auto configured = m_.config().free_mb.find(letter);
    if (configured != m_.config().free_mb.end()) {
        free_bytes = uint64_t(configured->second) << 20;
        total_bytes = free_bytes + (uint64_t(64) << 20);
    } else {
        std::error_code ec;
        auto info = fs::space(drive->second->root.path, ec);
        if (!ec) {
            free_bytes = info.available;
            total_bytes = info.capacity;
        }
    }
    constexpr uint64_t kCluster = 64 * 512;
    out.sectors_per_cluster = 64;
    out.bytes_per_sector = 512;
    out.free_clusters = uint16_t(std::min<uint64_t>(free_bytes / kCluster, 0xFFFF));
    out.total_clusters = uint16_t(std::min<uint64_t>(total_bytes / kCluster, 0xFFFF));
    return true;
}

std::string Dos::cwd_path() const {
    std::string dir = current_dir(current_drive_);
    return std::string(1, current_drive_) + ":\\" + dir;
}

void Dos::console_write(std::string_view cp437) {
    m_.interrupt_point();
    if (!cp437.empty()) console_line_start_ = cp437.back() == '\n';
    // The console is the screen too, through the BIOS teletype in the
    // console's colour 7; a line feed of the C library's text mode starts a
    // new line.
    for (char c : cp437) {
        if (c == '\n') m_.vga().teletype('\r', 7);
        m_.vga().teletype(uint8_t(c), 7);
    }
    m_.frontend().console(cp437_to_utf8(cp437));
}

int Dos::add_atexit(void (*fn)()) {
    if (atexit_.size() >= 32) return -1;
    atexit_.push_back(fn);
    return 0;
}

void Dos::exit(int status) {
    // Registered functions run last-first; one that calls exit again ends
    // the chain there, as the C library does.
    if (!exiting_) {
        exiting_ = true;
        while (!atexit_.empty()) {
            auto fn = atexit_.back();
            atexit_.pop_back();
            fn();
        }
    }
    throw ProgramExit{status};
}

void Dos::int21(Regs& r) {
    switch (r.ah()) {
    case 0x02: {
        char c = char(r.dl());
        console_write(std::string_view(&c, 1));
        break;
    }
    case 0x07:
    case 0x08: {
        if (pending_scan_ >= 0) {
            r.set_al(uint8_t(pending_scan_));
            pending_scan_ = -1;
            break;
        }
        Regs k;
        k.ax = 0;
        m_.keyboard().int16(k);
        uint8_t ch = k.al();
        if (ch == 0 || ch == 0xE0) {
            pending_scan_ = k.ah();
            ch = 0;
        }
        r.set_al(ch);
        break;
    }
    case 0x09: {
        const uint8_t* p = m_.phys(r.ds * 16u + r.dx);
        std::string s;
        for (size_t i = 0; i < 65536 && p[i] != '$'; ++i) s += char(p[i]);
        console_write(s);
        break;
    }
    case 0x0B:
        m_.interrupt_point();
        r.set_al(pending_scan_ >= 0 || !m_.keyboard().buffer_empty() ? 0xFF : 0x00);
        break;
    case 0x0E:
        set_current_drive(char('A' + r.dl()));
        r.set_al(26);
        break;
    case 0x19:
        r.set_al(uint8_t(current_drive_ - 'A'));
        break;
    case 0x25:
        m_.set_vector(r.al(), make_real(r.ds, r.dx));
        break;
    case 0x1A:
        dta_ = r.ds * 16u + r.dx;
        break;
    case 0x36: {
        char letter = r.dl() == 0 ? current_drive_ : char('A' + r.dl() - 1);
        DiskFree d;
        if (r.dl() > 26 || !disk_free(letter, d)) {
            r.ax = 0xFFFF;
            break;
        }
        r.ax = d.sectors_per_cluster;
        r.bx = d.free_clusters;
        r.cx = d.bytes_per_sector;
        r.dx = d.total_clusters;
        break;
    }
    case 0x39:
    case 0x3B: {
        std::string path;
        const uint8_t* p = m_.phys(r.ds * 16u + r.dx);
        for (size_t i = 0; i < 128 && p[i]; ++i) path += char(p[i]);
        bool ok = r.ah() == 0x39 ? make_dir(path) == 0 : set_current_dir(path);
        if (r.ah() == 0x3B && !ok) last_error_ = DosError::PathNotFound;
        r.set_carry(!ok);
        if (!ok) r.ax = uint16_t(last_error_);
        break;
    }
    case 0x47: {
        char letter = r.dl() == 0 ? current_drive_ : char('A' + r.dl() - 1);
        if (!drive_mapped(letter)) {
            r.set_carry(true);
            r.ax = uint16_t(DosError::InvalidDrive);
            break;
        }
        std::string dir = current_dir(letter);
        uint8_t* out = m_.phys(r.ds * 16u + r.si);
        size_t n = std::min<size_t>(dir.size(), 63);
        std::memcpy(out, dir.data(), n);
        out[n] = 0;
        r.set_carry(false);
        break;
    }
    case 0x30:
        r.ax = 0x0005;  // DOS 5.0
        r.bx = 0;
        r.cx = 0;
        break;
    case 0x35: {
        RealAddr v = m_.vector(r.al());
        r.es = real_seg(v);
        r.bx = real_off(v);
        break;
    }
    case 0x4C:
        exit(r.al());
    default:
        r.set_carry(true);
        r.ax = 1;  // invalid function
        break;
    }
}

}  // namespace pc
