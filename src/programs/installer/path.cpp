#include "installer/path.h"

#include <cstring>

#include "installer/font.h"
#include "installer/msgbox.h"
#include "common/text.h"
#include "pc/pc.h"
#include "pcservices/admi.h"
#include "pictures/box.h"
#include "vesa/vesa.h"

namespace inst {

int16_t C_COL = 0;
uint16_t del_str = 0;

const char DELL[5] = {0x0D, 0x1C, 0x1B, 0x01, 0x00};
const char path_chars[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "\x8E\x99\x9A"
    "abcdefghijklmnopqrstuvwxyz"
    "\x84\x94\x81"
    "1234567890 .,:;=+-*/<>_&%\\#'?()!$";
static_assert(sizeof(path_chars) == 92);

namespace {

constexpr uint8_t kScanDel = 0x53;
constexpr uint8_t kScanBackspace = 0x0E;
constexpr uint8_t kScanHome = 0x47;
constexpr uint8_t kScanLeft = 0x4B;
constexpr uint8_t kScanRight = 0x4D;
constexpr uint8_t kScanEnd = 0x4F;

constexpr int16_t kAskX = 20, kAskY = 20, kAskH = 40;
constexpr int16_t kFieldX = 24, kFieldY = 42;
constexpr uint32_t kFreeMbNeeded = 20;

void cursor(int16_t x, int16_t y, int c, int16_t colour) {
    lineh_v(int16_t(x + kGlyphW * c), int16_t(y + kGlyphH), kGlyphW, colour);
}

// The byte after the first occurrence of `b` in the zero-terminated list,
// or -1 when `b` is not in it.
int after(const char* list, uint8_t b) {
    if (!list) return -1;
    for (const char* p = list; *p; ++p) {
        if (uint8_t(*p) == b) return uint8_t(p[1]);
    }
    return -1;
}

void blank_field(int16_t x, int16_t y, int16_t len) {
    static const char blanks[] = "                ";  // 16
    for (int i = 0; i < len; i += 16) {
        int n = len - i < 16 ? len - i : 16;
        gr2str(int16_t(x + kGlyphW * i), y, blanks + (16 - n), kTextOpaque);
    }
}

void to_upper(char* s) {
    for (; *s; ++s) {
        if (*s >= 'a' && *s <= 'z') *s = char(*s - 'a' + 'A');
    }
}

// The current directory of drive `letter` as "X:\DIR"; false when DOS does
// not know the drive or the directory does not fit `size`. The current
// drive stays what it was.
bool drive_cwd(char letter, char* buf, int size) {
    int keep = pc::dos_getdisk();
    int want = letter - 'A';
    pc::dos_setdisk(want);
    bool ok = pc::dos_getdisk() == want && pc::dos_getcwd(buf, size) == 0;
    pc::dos_setdisk(keep);
    return ok;
}

// Whether `path` (with its drive) can be made the current directory. The
// drive's current directory is put back, so the test moves nothing.
bool can_enter(const char* path) {
    char keep[kPathBuf];
    char letter = path[0] && path[1] == ':' ? path[0] : char('A' + pc::dos_getdisk());
    if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
    if (!drive_cwd(letter, keep, sizeof keep)) return false;
    if (pc::dos_chdir(path) != 0) return false;
    pc::dos_chdir(keep);
    return true;
}

// A destination given relative to its drive ("C:GAMES") is taken against
// the drive's current directory, once, so that what is tested, created and
// recorded is one place. 0 = done (or nothing to do), 1 = the
// drive is not known, 2 = the result is longer than the editor holds.
int absolute_path(char* path) {
    if (path[2] == '\\') return 0;
    char full[kPathBuf];
    if (!drive_cwd(path[0], full, sizeof full)) return 1;
    size_t n = std::strlen(full);
    const char* rest = path + 2;
    if (*rest) {
        if (full[n - 1] != '\\') full[n++] = '\\';
        size_t r = std::strlen(rest);
        if (n + r >= sizeof full) return 2;
        std::memcpy(full + n, rest, r + 1);
        n += r;
    }
    if (n > size_t(kPathMax)) return 2;
    std::memcpy(path, full, n + 1);
    return 0;
}

// Creates every level of `path` that ends at a backslash after its first
// one (the root's, in an absolute path), then the whole path; errors of the
// single creations are ignored.
void create_levels(const char* path) {
    char copy[kPathBuf];
    size_t n = std::strlen(path);
    if (n >= sizeof copy) return;
    std::memcpy(copy, path, n + 1);
    char* first = std::strchr(copy, '\\');
    for (char* p = first ? first + 1 : copy + n; *p; ++p) {
        if (*p != '\\') continue;
        *p = 0;
        pc::dos_mkdir(copy);
        *p = '\\';
    }
    pc::dos_mkdir(copy);
}

// Creation failed: the message, then one more key after the box closed.
void cannot_create(const char* path) {
    char shown[kShownPathChars + 1];
    err(1, "Kann Pfad nicht erstellen.", shown_path(shown, path), nullptr, nullptr);
    wait_key();
}

}  // namespace

int16_t get2str(char* text, int16_t x, int16_t y, const char* del_set, const char* use_set, int16_t len, int16_t coff,
                int16_t /*p_123*/) {
    if (!text) return 0;
    if (len < 0) len = 0;
    if (int(std::strlen(text)) > len) text[len] = 0;
    int n = int(std::strlen(text));
    // The cursor stands on a character or just after the last one, and
    // never beyond cell len - 1.
    int c = coff < 0 ? 0 : coff;
    if (c > n) c = n;
    if (len > 0 && c > len - 1) c = len - 1;

    bool ended = false;
    uint16_t key = 0;
    for (;;) {
        hide_mp();
        gr2str(x, y, text, kTextOpaque);
        cursor(x, y, c, C_COL);

        show_mp();
        for (;;) {
            if (hit()) break;
            if (mflag & kMouseLeft) {
                key = kKeyEnter;
                ended = true;
                break;
            }
            if (mflag & kMouseRight) {
                key = kKeyEsc;
                ended = true;
                break;
            }
            if (mflag) {
                hide_mp();
                show_mp();
                continue;
            }
            pc::cpu_idle();
        }

        // The cursor may lie under the pointer: hide it first, so that its
        // saved area does not bring the old cursor back.
        hide_mp();
        cursor(x, y, c, B_COL);
        if (ended) break;

        pc::Regs r;
        r.ax = 0x0000;
        pc::int86(0x16, r);
        uint8_t scan = r.ah(), ch = r.al();
        key = r.ax;
        n = int(std::strlen(text));
        bool keypad_digit = scan >= 0x47 && scan <= 0x51 && ch >= '0' && ch <= '9';
        bool removed = false;
        if (!keypad_digit && scan == kScanDel) {
            if (c < len && c < n) {
                std::memmove(text + c, text + c + 1, size_t(n - c));
                removed = true;
            }
        } else if (!keypad_digit && scan == kScanBackspace) {
            if (c > 0) {
                std::memmove(text + c - 1, text + c, size_t(n - c + 1));
                --c;
                removed = true;
            }
        } else if (!keypad_digit && scan == kScanHome) {
            c = 0;
        } else if (!keypad_digit && scan == kScanLeft) {
            if (c > 0) --c;
        } else if (!keypad_digit && scan == kScanRight) {
            if (c < len - 1 && text[c]) ++c;
        } else if (!keypad_digit && scan == kScanEnd) {
            while (c < len - 1 && text[c]) ++c;
        } else if (ch != 0 && after(del_set, ch) == scan) {
            ended = true;
        } else if (ch == 0 && after(del_set, scan) == 0x01) {
            ended = true;
        } else if (ch != 0 && len > 0 && use_set && std::strchr(use_set, ch)) {
            if (c == n) text[c + 1] = 0;
            text[c] = char(ch);
            if (c < len - 1) ++c;
        }
        if (removed) blank_field(x, y, len);
        if (ended) break;
    }

    gr2str(x, y, text, kTextOpaque);
    del_str = key;
    return int16_t(std::strlen(text));
}

char* aska2(const char* text, char* str, int16_t len) {
    if (!str) return str;
    if (!text) text = "";
    if (len > kAskMax) len = kAskMax;
    int16_t w = int16_t(std::strlen(text) > size_t(len) ? std::strlen(text) : size_t(len));
    if (w > kAskMax) w = kAskMax;
    int16_t box = o_box(kAskX, kAskY, int16_t((w + 2) * kGlyphW), kAskH);
    gr2str(kAskX + 4, kAskY + 4, text, kTextOpaque);
    size_t n = std::strlen(str);
    while (n > 0 && str[n - 1] == ' ') str[--n] = 0;
    get2str(str, kFieldX, kFieldY, DELL, path_chars, len, n > 0 ? int16_t(n - 1) : 0, 0);
    s_box(box);
    return str;
}

int16_t get_path(char* path) {
    if (!path) return 0;
    for (;;) {
        aska2("GEBEN SIE DEN ZIELPFAD EIN.", path, kPathMax);
        free_s(path);
        if (del_str == kKeyEsc) return 0;
        to_upper(path);
        size_t n = std::strlen(path);
        // One trailing backslash goes: C:\ becomes the bare drive C:.
        if (n > 0 && path[n - 1] == '\\') path[--n] = 0;
        if (n < 2 || path[1] != ':' || path[0] < 'A' || path[0] > 'Z') continue;
        // A bare drive is taken as it stands, without any test: the game
        // goes into its root, and the record C: with the game's own "\FILE"
        // names the files there.
        if (n == 2) return 1;
        int resolved = absolute_path(path);
        if (resolved == 1) {
            err(1, "Laufwerk nicht", "verf\x81gbar.", nullptr, nullptr);
            continue;
        }
        if (resolved == 2) {
            err(1, "Pfad zu lang.", nullptr, nullptr, nullptr);
            continue;
        }

        uint8_t drive = uint8_t(path[0] - 0x40);
        pc::Regs r;
        r.ax = 0x0100;
        r.dx = drive;
        pc::int86(0x13, r);
        if (r.al() != 0) {
            err(1, "Laufwerk nicht", "verf\x81gbar.", nullptr, nullptr);
            continue;
        }
        r = pc::Regs{};
        r.ax = 0x3600;
        r.dx = drive;
        pc::int86(0x21, r);
        if (r.ax == 0xFFFF) {  // DOS does not know the drive
            err(1, "Laufwerk nicht", "verf\x81gbar.", nullptr, nullptr);
            continue;
        }
        // 64 bits: a large drive must not wrap to little free space.
        uint64_t free_bytes = uint64_t(r.ax) * r.bx * r.cx;
        if ((free_bytes >> 20) < kFreeMbNeeded) {
            err(1, "Zuwenig Platz auf", "dem Laufwerk !", nullptr, nullptr);
            continue;
        }

        if (can_enter(path)) return 1;
        if (get1ok(20, 20, "Pfad nicht vorhanden!Pfad erstellen?") != 0) return 0;
        create_levels(path);
        if (!can_enter(path)) {
            cannot_create(path);
            return 0;
        }
        return 1;
    }
}

void make_path(const char* path) {
    if (!path) return;
    if (std::strlen(path) >= size_t(kPathBuf)) {  // longer than any path buffer
        cannot_create(path);
        return;
    }
    if (can_enter(path)) return;
    create_levels(path);
    if (!can_enter(path)) cannot_create(path);
}

void path_reset_state() {
    C_COL = 0;
    del_str = 0;
}

}  // namespace inst
