#include "pc/dos.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "pc/cp437.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/vga.h"

namespace fs = std::filesystem;

namespace pc {

namespace {

constexpr size_t kMaxOpenFiles = 15;  // FILES=20 less the five standard handles

bool allowed_char(unsigned char c) {
    if (c >= 0x80) return true;
    if (std::isalnum(c)) return true;
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    return s;
}

bool within(const fs::path& root, const fs::path& p) {
    auto r = root.begin(), re = root.end();
    auto q = p.begin(), qe = p.end();
    for (; r != re; ++r, ++q) {
        if (q == qe || *r != *q) return false;
    }
    return true;
}

}  // namespace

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

Dos::Dos(Machine& m) : m_(m) {
    for (auto& [letter, folder] : m_.config().drives) {
        std::error_code ec;
        fs::path canon = fs::canonical(folder, ec);
        char l = char(std::toupper(static_cast<unsigned char>(letter)));
        roots_[l] = ec ? fs::absolute(folder) : canon;
        cwd_[l] = "";
    }
    char start = char(std::toupper(static_cast<unsigned char>(m_.config().start_drive)));
    if (roots_.count(start)) current_drive_ = start;
    else if (!roots_.empty()) current_drive_ = roots_.begin()->first;
    set_current_dir(m_.config().start_dir);
}

Dos::~Dos() {
    for (DosFile* f : files_) {
        if (f->host) std::fclose(f->host);
        delete f;
    }
}

bool Dos::drive_mapped(char letter) const {
    return roots_.count(char(std::toupper(static_cast<unsigned char>(letter)))) != 0;
}

bool Dos::set_current_drive(char letter) {
    letter = char(std::toupper(static_cast<unsigned char>(letter)));
    if (!roots_.count(letter)) return false;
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
    auto host = resolve(dos_path, true, &err);
    if (!host || !fs::is_directory(*host)) return false;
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
    if (!roots_.count(out.drive)) {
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

std::optional<fs::path> Dos::resolve(const std::string& dos_path, bool must_exist,
                                     DosError* error) const {
    DosError dummy;
    if (!error) error = &dummy;
    *error = DosError::None;
    auto s = split(dos_path, error);
    if (!s) return std::nullopt;
    const fs::path& root = roots_.at(s->drive);
    fs::path cur = root;
    for (size_t i = 0; i < s->parts.size(); ++i) {
        bool last = i + 1 == s->parts.size();
        const std::string& want = s->parts[i];
        // Host names are matched without regard to case; names that are not
        // DOS names stay invisible. The sorted scan keeps the choice stable.
        std::vector<std::string> candidates;
        std::error_code ec;
        for (fs::directory_iterator it(cur, ec), end; !ec && it != end; it.increment(ec)) {
            std::string host_name = it->path().filename().string();
            std::string up = upper(host_name);
            if (up == want && valid_83_name(up)) candidates.push_back(host_name);
        }
        std::sort(candidates.begin(), candidates.end());
        if (candidates.empty()) {
            if (last && !must_exist) {
                cur /= want;
                break;
            }
            *error = last ? DosError::FileNotFound : DosError::PathNotFound;
            return std::nullopt;
        }
        cur /= candidates.front();
        if (!last && !fs::is_directory(cur, ec)) {
            *error = DosError::PathNotFound;
            return std::nullopt;
        }
    }
    // A symbolic link must not lead out of the drive's folder.
    std::error_code ec;
    fs::path check = fs::exists(cur, ec) ? fs::canonical(cur, ec) : fs::weakly_canonical(cur, ec);
    if (ec || !within(root, check)) {
        *error = DosError::AccessDenied;
        return std::nullopt;
    }
    return cur;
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
    DosError err;
    auto host = resolve(name, kind == 'r', &err);
    if (!host) {
        last_error_ = err;
        return nullptr;
    }
    std::error_code ec;
    if (fs::is_directory(*host, ec)) {
        last_error_ = DosError::AccessDenied;
        return nullptr;
    }
    std::string host_mode = std::string(1, kind) + (plus ? "+" : "") + "b";
    std::FILE* fp = std::fopen(host->c_str(), host_mode.c_str());
    if (!fp) {
        last_error_ = kind == 'r' ? DosError::FileNotFound : DosError::AccessDenied;
        return nullptr;
    }
    // Large host buffers: programs read and write in small blocks.
    constexpr size_t kBuffer = 64 * 1024;
    auto* f = new DosFile;
    f->buffer = std::make_unique<char[]>(kBuffer);
    std::setvbuf(fp, f->buffer.get(), _IOFBF, kBuffer);
    f->host = fp;
    f->drive = split(name, nullptr)->drive;
    f->text = text;
    f->can_read = kind == 'r' || plus;
    f->can_write = kind != 'r' || plus;
    files_.push_back(f);
    return f;
}

namespace {
bool is_open(const std::vector<DosFile*>& files, DosFile* f) {
    return f && std::find(files.begin(), files.end(), f) != files.end();
}
}  // namespace

int Dos::getc(DosFile* f) {
    if (!is_open(files_, f) || !f->can_read) return -1;
    m_.interrupt_point();
    if (!f->text) {
        int c = std::fgetc(f->host);
        if (c == EOF) f->eof = true;
        return c == EOF ? -1 : c;
    }
    if (f->eof) return -1;
    int c = f->pushback >= 0 ? f->pushback : std::fgetc(f->host);
    f->pushback = -1;
    if (c == EOF || c == 0x1A) {
        f->eof = true;
        return -1;
    }
    if (c == '\r') {
        int next = std::fgetc(f->host);
        if (next == '\n') return '\n';
        if (next != EOF) f->pushback = next;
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
    if (!f->text) {
        got = std::fread(out, 1, want, f->host);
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
    size_t done = 0;
    auto configured = m_.config().free_mb.find(f->drive);
    if (configured != m_.config().free_mb.end()) {
        // A disk of configured size fills up: what does not fit is not written.
        uint64_t room = (uint64_t(configured->second) << 20) - std::min<uint64_t>(written_[f->drive], uint64_t(configured->second) << 20);
        if (want > room) {
            want = size_t(room);
            f->error = true;
        }
        written_[f->drive] += want;
    }
    if (!f->text) {
        done = std::fwrite(in, 1, want, f->host);
    } else {
        for (; done < want; ++done) {
            if (in[done] == '\n' && std::fputc('\r', f->host) == EOF) break;
            if (std::fputc(in[done], f->host) == EOF) break;
        }
    }
    // What the host could not take shows here or, for buffered bytes, when
    // the file is closed.
    if (done < want || std::ferror(f->host)) f->error = true;
    if (done < size * count) f->error = true;
    return done / size;
}

int Dos::seek(DosFile* f, long offset, int whence) {
    if (!is_open(files_, f)) return -1;
    m_.interrupt_point();
    f->pushback = -1;
    f->eof = false;
    int w = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
    return std::fseek(f->host, offset, w) == 0 ? 0 : -1;
}

long Dos::tell(DosFile* f) {
    if (!is_open(files_, f)) return -1;
    m_.interrupt_point();
    long pos = std::ftell(f->host);
    return f->pushback >= 0 ? pos - 1 : pos;
}

long Dos::length(DosFile* f) {
    if (!is_open(files_, f)) return -1;
    m_.interrupt_point();
    long here = std::ftell(f->host);
    std::fseek(f->host, 0, SEEK_END);
    long len = std::ftell(f->host);
    std::fseek(f->host, here, SEEK_SET);
    return len;
}

int Dos::close(DosFile* f) {
    if (!is_open(files_, f)) return -1;
    m_.interrupt_point();
    files_.erase(std::find(files_.begin(), files_.end(), f));
    int rc = std::fclose(f->host);
    bool failed = rc != 0 || f->error;
    delete f;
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
    auto host = resolve(dir_for_resolve, true, &err);
    Search search;
    if (host) {
        std::vector<std::pair<std::string, fs::path>> entries;
        std::error_code ec;
        for (fs::directory_iterator it(*host, ec), end; !ec && it != end; it.increment(ec)) {
            std::string up = upper(it->path().filename().string());
            if (valid_83_name(up) && match_83(mask, up)) entries.emplace_back(up, it->path());
        }
        std::sort(entries.begin(), entries.end());
        for (auto& [name, path] : entries) {
            bool is_dir = fs::is_directory(path, ec);
            if (is_dir && !(attrib & kAttrDirectory)) continue;
            if (!is_dir && !fs::is_regular_file(path, ec)) continue;
            ffblk f{};
            f.ff_attrib = is_dir ? kAttrDirectory : 0x20;
            uintmax_t size = is_dir ? 0 : fs::file_size(path, ec);
            f.ff_fsize = ec ? 0 : uint32_t(std::min<uintmax_t>(size, 0xFFFFFFFFu));
            std::snprintf(f.ff_name, sizeof f.ff_name, "%s", name.c_str());
            search.found.push_back(f);
        }
    } else {
        last_error_ = err == DosError::FileNotFound ? DosError::PathNotFound : err;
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
    if (resolve(path, true, &err)) {
        last_error_ = DosError::AccessDenied;  // it exists already
        return -1;
    }
    auto host = resolve(path, false, &err);
    if (!host) {
        last_error_ = err == DosError::FileNotFound ? DosError::PathNotFound : err;
        return -1;
    }
    std::error_code ec;
    if (!fs::create_directory(*host, ec)) {
        last_error_ = DosError::AccessDenied;
        return -1;
    }
    return 0;
}

int Dos::rename_file(const std::string& from, const std::string& to) {
    m_.interrupt_point();
    DosError err;
    auto src = resolve(from, true, &err);
    if (!src) {
        last_error_ = err;
        return -1;
    }
    auto dst = resolve(to, false, &err);
    if (!dst) {
        last_error_ = err == DosError::FileNotFound ? DosError::PathNotFound : err;
        return -1;
    }
    auto from_split = split(from, nullptr), to_split = split(to, nullptr);
    std::error_code ec;
    if (!from_split || !to_split || from_split->drive != to_split->drive || fs::is_directory(*src, ec) ||
        fs::is_directory(*dst, ec)) {
        last_error_ = DosError::AccessDenied;
        return -1;
    }
    fs::rename(*src, *dst, ec);
    if (ec) {
        last_error_ = DosError::AccessDenied;
        return -1;
    }
    return 0;
}

int Dos::remove_file(const std::string& name) {
    m_.interrupt_point();
    DosError err;
    auto host = resolve(name, true, &err);
    if (!host) {
        last_error_ = err;
        return -1;
    }
    std::error_code ec;
    if (fs::is_directory(*host, ec) || !fs::remove(*host, ec) || ec) {
        last_error_ = DosError::AccessDenied;
        return -1;
    }
    return 0;
}

bool Dos::disk_free(char letter, DiskFree& out) const {
    letter = char(std::toupper(static_cast<unsigned char>(letter)));
    auto root = roots_.find(letter);
    if (root == roots_.end()) return false;
    uint64_t free_bytes = 0, total_bytes = 0;
    auto configured = m_.config().free_mb.find(letter);
    if (configured != m_.config().free_mb.end()) {
        free_bytes = uint64_t(configured->second) << 20;
        total_bytes = free_bytes + (uint64_t(64) << 20);
    } else {
        std::error_code ec;
        auto info = fs::space(root->second, ec);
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
    // The console is the screen too, through the BIOS teletype; a line feed
    // of the C library's text mode starts a new line.
    for (char c : cp437) {
        if (c == '\n') m_.vga().teletype('\r');
        m_.vga().teletype(uint8_t(c));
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
