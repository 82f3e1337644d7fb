#include "installer/copy.h"

#include <algorithm>
#include <cstring>

#include "installer/font.h"
#include "installer/install.h"
#include "installer/msgbox.h"
#include "installer/startup.h"
#include "common/text.h"
#include "pc/pc.h"
#include "pcservices/admi.h"

namespace inst {

namespace {

constexpr int kListPathSize = 96;  // search pattern and the two directories
constexpr int kReadFault = 30;     // DOS error: there, but it cannot be read

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

void upper_s(char* s) {
    for (; *s; ++s) *s = upper(*s);
}

// out = a, a backslash unless a ends in one, then b (its first blen
// characters). False, with out emptied, when that does not fit `size`.
bool join(char* out, size_t size, const char* a, const char* b, size_t blen) {
    size_t alen = std::strlen(a);
    size_t sep = (alen > 0 && a[alen - 1] == '\\') ? 0 : 1;
    if (alen + sep + blen + 1 > size) {
        out[0] = 0;
        return false;
    }
    std::memmove(out, a, alen);
    if (sep) out[alen] = '\\';
    std::memcpy(out + alen + sep, b, blen);
    out[alen + sep + blen] = 0;
    return true;
}

bool join(char* out, size_t size, const char* a, const char* b) { return join(out, size, a, b, std::strlen(b)); }

const char* last_separator(const char* s) {
    const char* last = nullptr;
    for (; *s; ++s) {
        if (*s == '\\' || *s == '/') last = s;
    }
    return last;
}

// Key test between blocks and lines: ESC stops the run, other keys are dropped.
void key_test() {
    if (!hit()) return;
    int c = pc::dos_getch();
    if (c == 27) ende = 1;
    else if (c == 0) pc::dos_getch();
}

// Message box for a file the run cannot copy; the run stops after it. A
// long path keeps its end, the file's name.
void fail(const char* what, const char* path) {
    char shown[kShownPathChars + 1];
    err(1, what, shown_path(shown, path), nullptr, nullptr);
    ende = 1;
}

// Closes a file however the block that opened it is left. While the program
// is being ended from outside the machine may refuse the call; the file is
// then closed with the machine.
class OpenFile {
public:
    OpenFile() = default;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() {
        try {
            close();
        } catch (...) {
        }
    }
    void open(const char* name, const char* mode) { f_ = pc::dos_fopen(name, mode); }
    pc::DosFile* get() const { return f_; }
    explicit operator bool() const { return f_ != nullptr; }
    // 0 when everything written reached the file.
    int close() {
        pc::DosFile* f = f_;
        f_ = nullptr;
        return f ? pc::dos_fclose(f) : 0;
    }

private:
    pc::DosFile* f_ = nullptr;
};

// The temporary file a copy is written to beside its destination. It takes
// the destination's name only when complete; until then, and whenever the
// copy is left early (failure, ESC, the program ended from outside), it is
// removed and the destination keeps what it held before.
class TempFile {
public:
    explicit TempFile(const char* name) : name_(name) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        try {
            discard();
        } catch (...) {
        }
    }
    OpenFile file;
    bool create() {
        file.open(name_, "wb");
        created_ = bool(file);
        return created_;
    }
    void discard() {
        file.close();
        if (created_) {
            created_ = false;
            pc::dos_remove(name_);
        }
    }
    // Puts the complete file in place of `dest`; false leaves `dest` as it was.
    bool put_in_place(const char* dest) {
        if (pc::dos_rename(name_, dest) != 0) return false;
        created_ = false;
        return true;
    }

private:
    const char* name_;
    bool created_ = false;
};

void progress_line(int16_t y, const char* label, const char* path) {
    char* line = reinterpret_cast<char*>(pbBuf);
    size_t n = std::strlen(label);
    std::memcpy(line, label, n);
    // The line is cut to its cells.
    size_t len = std::min(std::strlen(path), size_t(kProgressCells) - n);
    std::memcpy(line + n, path, len);
    line[n + len] = 0;
    gr2str(kProgressX, y, line, 6);
}

// Cells of the bar now on the screen, -1 when its row holds something else.
// Drawing the same bar again would change no pixel, so it is drawn only when
// it grows.
int16_t shown_cells = -1;

void blank_row(int16_t y) {
    if (y == kBarRowY) shown_cells = -1;
    char* line = reinterpret_cast<char*>(pbBuf);
    std::memset(line, ' ', kProgressCells);
    line[kProgressCells] = 0;
    gr2str(kProgressX, y, line, 6);
}

void draw_bar(uint32_t done, uint32_t len) {
    int16_t cells = bar_cells(done, len);
    if (cells == shown_cells) return;
    char* line = reinterpret_cast<char*>(pbBuf);
    if (shown_cells >= 0 && cells > shown_cells) {
        // A growing bar differs from the one on screen only in its new dots.
        std::memset(line, '.', size_t(cells - shown_cells));
        line[cells - shown_cells] = 0;
        gr2str(int16_t(kProgressX + 8 * shown_cells), kBarRowY, line, 6);
    } else {
        std::memset(line, ' ', kProgressCells);
        std::memset(line, '.', size_t(cells));
        line[kProgressCells] = 0;
        gr2str(kProgressX, kBarRowY, line, 6);
    }
    shown_cells = cells;
}

const char* const kTooLong = "Pfad zu lang:";
const char* const kCannotRead = "Kann Datei nicht lesen:";
const char* const kCannotCreate = "Kann Datei nicht anlegen:";
const char* const kCannotWrite = "Fehler beim Schreiben von";
const char* const kBadLine = "Unzul\x84ssige Zeile in TARVENT.INS:";
const char* const kSameFile = "Quelle und Ziel sind dieselbe Datei:";

// Name of the file a copy is written to, in the destination's directory.
const char* const kTempName = "QINSTALL.$$$";

}  // namespace

int16_t bar_cells(uint32_t done, uint32_t len) {
    if (len == 0) return 0;
    uint64_t l2 = uint64_t(done) * kBarCells / len;
    // Less than one dot, or more than the row: the bar is drawn full.
    return int16_t(l2 < 1 || l2 > uint64_t(kBarCells) ? kBarCells : l2);
}

bool list_line_safe(const char* line) {
    // The folders the line climbs down and back up, as DOS walks them: an
    // empty part or "." stays where it is, ".." goes up one.
    int depth = 0;
    const char* p = line;
    while (*p) {
        size_t n = std::strcspn(p, "\\/");
        if (n == 2 && p[0] == '.' && p[1] == '.') {
            if (--depth < 0) return false;
        } else if (n > 0 && !(n == 1 && p[0] == '.')) {
            ++depth;
        }
        p += n;
        if (*p) ++p;
    }
    return true;
}

CopyCount copied;

int16_t install_f(const char* to, const char* from, const char* name) {
    char szSrc[kFilePathSize], szDst[kFilePathSize], szTmp[kFilePathSize + 12];
    bool src_fits = join(szSrc, sizeof szSrc, from, name);
    bool dst_fits = join(szDst, sizeof szDst, to, name);
    if (!src_fits || !dst_fits || !join(szTmp, sizeof szTmp, to, kTempName)) {
        fail(kTooLong, name);
        return 0;
    }
    upper_s(szSrc);
    upper_s(szDst);
    upper_s(szTmp);
    if (std::strstr(szSrc, ".FLI")) return 1;

    progress_line(kSrcRowY, "From: ", szSrc);
    progress_line(kDstRowY, "To  : ", szDst);

    // Nothing is written where the copy reads: not into the source's own
    // directory (the temporary file would land there), not over the source.
    if (pc::dos_samefile(from, to) || pc::dos_samefile(szSrc, szDst)) {
        fail(kSameFile, szDst);
        return 0;
    }

    OpenFile in;
    in.open(szSrc, "rb");
    if (!in) {
        fail(kCannotRead, szSrc);
        return 0;
    }
    long flen = pc::dos_filelength(in.get());
    if (flen < 0) {
        in.close();
        fail(kCannotRead, szSrc);
        return 0;
    }
    TempFile out(szTmp);
    if (!out.create()) {
        in.close();
        fail(kCannotCreate, szDst);
        return 0;
    }
    uint32_t len = uint32_t(flen);
    uint32_t done = 0;
    const char* failure = nullptr;
    const char* failed_path = nullptr;
    size_t cbRead;
    do {
        cbRead = pc::dos_fread(pbBuf, 1, kCopyBlock, in.get());
        if (cbRead < size_t(kCopyBlock) && pc::dos_ferror(in.get())) {
            failure = kCannotRead;
            failed_path = szSrc;
            break;
        }
        if (cbRead > 0 && pc::dos_fwrite(pbBuf, 1, cbRead, out.file.get()) != cbRead) {
            failure = kCannotWrite;
            failed_path = szDst;
            break;
        }
        done += uint32_t(cbRead);
        copied.bytes += cbRead;
        if (len != 0 && done != 0) draw_bar(done, len);
        key_test();
    } while (ende == 0 && cbRead != 0);

    blank_row(kSrcRowY);
    blank_row(kDstRowY);
    blank_row(kBarRowY);
    in.close();
    if (out.file.close() != 0 && !failure) {
        failure = kCannotWrite;
        failed_path = szDst;
    }
    // ESC before the last block: the destination keeps what it held.
    bool stopped = cbRead != 0 && done != len;
    // The whole file or nothing: a source that ended before its length or
    // ran past it was changed while it was copied.
    if (!failure && !stopped && done != len) {
        failure = kCannotRead;
        failed_path = szSrc;
    }
    if (failure || stopped) {
        out.discard();
        if (!failure) return 1;
        fail(failure, failed_path);
        return 0;
    }
    if (!out.put_in_place(szDst)) {
        out.discard();
        fail(kCannotCreate, szDst);
        return 0;
    }
    ++copied.files;
    return 1;
}

int16_t ins_list(const char* src, const char* dst) {
    shown_cells = -1;  // a new progress box
    copied = {};
    OpenFile list;
    list.open(kListFile, "r");
    if (!list) return 0;
    char line[kListLineChars + 1];
    char pattern[kListPathSize], sdir[kListPathSize], ddir[kListPathSize];
    while (pc::dos_fgets(line, sizeof line, list.get())) {
        upper_s(line);
        free_s(line);
        bool fits = join(pattern, sizeof pattern, src, line);
        key_test();
        // A line with no file name (empty, or a bare directory) names no file;
        // DOS takes a slash for a backslash.
        const char* last_bs = last_separator(line);
        const char* fname = last_bs ? last_bs + 1 : line;
        if (*fname == 0) {
            if (ende) break;
            continue;
        }
        if (!list_line_safe(line)) {
            fail(kBadLine, line);
            break;
        }
        if (!fits) {
            fail(kTooLong, line);
            break;
        }
        pc::ffblk ff;
        if (pc::dos_findfirst(pattern, &ff, 0) != 0) {
            // A folder that is there but cannot be read is not an empty
            // one: the files it holds would be missing from the game.
            if (pc::dos_error() == kReadFault) {
                size_t dir_len = last_bs ? size_t(last_bs - line) : 0;
                fail(kCannotRead, join(sdir, sizeof sdir, src, line, dir_len) ? sdir : pattern);
                break;
            }
            if (ende) break;
            continue;
        }
        size_t dir_len = last_bs ? size_t(last_bs - line) : 0;
        if (!join(sdir, sizeof sdir, src, line, dir_len) || !join(ddir, sizeof ddir, dst, line, dir_len)) {
            fail(kTooLong, line);
            break;
        }
        do {
            install_f(ddir, sdir, ff.ff_name);
        } while (ende == 0 && pc::dos_findnext(&ff) == 0);
        if (ende) break;
    }
    // A list that fails to read is not a list that ended: the lines after
    // the failure are unknown, and what they name is not installed.
    if (!ende && pc::dos_ferror(list.get())) {
        char name[kFilePathSize];
        join(name, sizeof name, src, kListFile);
        upper_s(name);
        fail(kCannotRead, name[0] ? name : "TARVENT.INS");
    }
    list.close();
    return 1;
}

}  // namespace inst
