// The console, program exit and the INT 21h services.
#include <cstring>

#include "pc/cp437.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/vga.h"

namespace pc {

void Dos::console_write(std::string_view cp437) {
    m_.interrupt_point();
    // An empty write leaves the line-start flag as it was, since back() on an empty view is
    // undefined.
    if (!cp437.empty()) console_line_start_ = cp437.back() == '\n';
    // The console is the screen too, through the BIOS teletype in the
    // console's colour 7; a line feed of the C library's text mode starts a
    // new line.
    for (char c : cp437) {
        if (c == '\n') m_.vga().teletype('\r', 7);
        m_.vga().teletype(uint8_t(c), 7);
    }
    // The host gets the text as given, without the carriage returns added for the screen.
    m_.frontend().console(cp437_to_utf8(cp437));
}

int Dos::add_atexit(void (*fn)()) {
    // At most 32 functions can wait at once; a further one is refused with -1.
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
            // Removed before the call, so a nested exit cannot run it twice, and a function it
            // registers runs next.
            atexit_.pop_back();
            fn();
        }
    }
    // Control leaves by exception, so nothing after a call to exit is reached.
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
        // The second half of a key without a character: its scan code goes out before any new key
        // is read, and -1 again means none is owed.
        if (pending_scan_ >= 0) {
            r.set_al(uint8_t(pending_scan_));
            pending_scan_ = -1;
            break;
        }
        Regs k;
        // AH = 0 is the BIOS read that waits, so this call returns only with a key.
        k.ax = 0;
        m_.keyboard().int16(k);
        uint8_t ch = k.al();
        // Such a key takes two calls: AX = 3B00h gives 0 now and 3Bh next time.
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
        // The bound ends a string that has no '$'.
        for (size_t i = 0; i < 65536 && p[i] != '$'; ++i) s += char(p[i]);
        console_write(s);
        break;
    }
    case 0x0B:
        m_.interrupt_point();
        // An owed scan code counts as input too, or a program that polls first would not fetch it.
        r.set_al(pending_scan_ >= 0 || !m_.keyboard().buffer_empty() ? 0xFF : 0x00);
        break;
    case 0x0E:
        set_current_drive(char('A' + r.dl()));
        r.set_al(26);
        break;
    case 0x19: r.set_al(uint8_t(current_drive_ - 'A')); break;
    case 0x25: m_.set_vector(r.al(), make_real(r.ds, r.dx)); break;
    case 0x1A: dta_ = r.ds * 16u + r.dx; break;
    case 0x36: {
        // DL = 0 means the current drive and 1 means A, so 3 gives 'C'; numbers above 26 fail
        // below.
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
        // A failed make_dir is reported through last_error_ as it stands; a failed change of
        // folder always reports this code.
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
        // At most 63 characters and the closing zero, so the caller's buffer needs 64 bytes.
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
    // Needs no break: exit throws.
    case 0x4C: exit(r.al());
    default:
        r.set_carry(true);
        r.ax = 1;  // invalid function
        break;
    }
}

}  // namespace pc
