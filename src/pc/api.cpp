// The calls program code makes, each routed to the current machine.
#include <cstdio>
#include <cstring>
#include <string>

#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/vga.h"

namespace pc {

namespace {
// Looks the machine up afresh on each call, so these wrappers keep no state and follow whichever
// machine is current.
Machine& M() { return Machine::current(); }
}  // namespace

uint8_t inp(uint16_t port) { return M().in(port); }
void outp(uint16_t port, uint8_t value) { M().out(port, value); }
void outsb(uint16_t port, const uint8_t* data, size_t count) { M().out_string(port, data, count); }

// `regs` carries the inputs in and the results out, as dos_kbhit and dos_getch below use it. The
// interrupt point comes before the service, so a program that polls through int86 passes one on
// each call.
void int86(int number, Regs& regs) {
    M().interrupt_point();
    M().software_interrupt(number, regs);
}

RealAddr getvect(int number) { return M().vector(number); }
void setvect(int number, RealAddr handler) { M().set_vector(number, handler); }
RealAddr far_proc(FarProc proc) { return M().register_proc(proc); }
void call_interrupt(RealAddr addr) { M().call_interrupt(addr); }
void call_far(RealAddr addr, Regs& regs) { M().call_far(addr, regs); }
Regs& cpu_regs() { return M().regs(); }

void disable() { M().set_interrupts(false); }
// The flag has to be set before the interrupt point; in the other order the point would be reached
// with interrupts still disabled.
void enable() {
    M().set_interrupts(true);
    M().interrupt_point();
}
// Only the interrupt flag is reported, the other bits read as 0. Paired with restore_flags it lets
// critical sections nest: a section entered with interrupts disabled leaves them disabled, where a
// closing enable() would turn them on too early.
uint16_t save_flags() { return M().interrupts_enabled() ? kInterruptFlag : 0; }
void restore_flags(uint16_t flags) {
    M().set_interrupts(flags & kInterruptFlag);
    if (flags & kInterruptFlag) M().interrupt_point();
}
void cpu_idle() { M().idle(); }

void* farmalloc(uint32_t bytes) { return M().alloc(bytes); }
void* static_data(const void* owner, uint32_t bytes) { return M().static_data(owner, bytes); }
void farfree(void* block) { M().free(block); }

uint32_t phys_of(const void* p) { return M().program_phys(p); }
// Gives the normalized form, with an offset of 0 to 15, so one byte has one address: physical
// 12345h becomes 1234:0005. The segment keeps 16 bits, which is enough for addresses below
// 100000h.
RealAddr real_of(const void* p) {
    uint32_t a = phys_of(p);
    return make_real(uint16_t(a >> 4), uint16_t(a & 15));
}
uint8_t* ptr_of(RealAddr addr) { return M().program_ptr(real_phys(addr)); }
// The two bytes are fetched separately because the offset wraps within its segment: at offset
// FFFFh the low byte comes from seg:FFFF and the high byte from seg:0000.
uint16_t peekw(uint16_t seg, uint16_t off) {
    M().interrupt_point();  // a loop that watches memory lets time pass
    const uint8_t* p = M().program_ptr(seg * 16u + off);
    return uint16_t(p[0] | (M().program_ptr(seg * 16u + uint16_t(off + 1))[0] << 8));
}
void pokeb(uint16_t seg, uint16_t off, uint8_t v) { *M().program_ptr(seg * 16u + off) = v; }

VideoWindow video_window() { return VideoWindow(M().vga().window().bases()); }
uint8_t* window_checked(bool write, uint16_t offset) { return M().vga().window().checked(write, offset); }

DosFile* dos_fopen(const char* name, const char* mode) { return M().dos().open(name, mode); }
size_t dos_fread(void* buf, size_t size, size_t count, DosFile* f) { return M().dos().read(buf, size, count, f); }
size_t dos_fwrite(const void* buf, size_t size, size_t count, DosFile* f) {
    return M().dos().write(buf, size, count, f);
}
int dos_fseek(DosFile* f, long offset, int whence) { return M().dos().seek(f, offset, whence); }
long dos_ftell(DosFile* f) { return M().dos().tell(f); }
long dos_filelength(DosFile* f) { return M().dos().length(f); }
int dos_fgetc(DosFile* f) { return M().dos().getc(f); }
// Reads at most size - 1 bytes and keeps the newline. With size 4, the text "abcd" gives "abc" and
// leaves "d" for the next call. After a read error the buffer may hold bytes without a terminating
// zero, so it must not be used when the result is nullptr.
char* dos_fgets(char* buf, int size, DosFile* f) {
    if (size <= 0) return nullptr;
    int n = 0;
    while (n < size - 1) {
        int c = M().dos().getc(f);
        // A read error gives no line, not even the part read before it.
        if (c < 0 && dos_ferror(f)) return nullptr;
        // End of file closes the line instead of failing, so a last line without a newline is
        // still returned.
        if (c < 0) break;
        buf[n++] = char(c);
        if (c == '\n') break;
    }
    // Reached with nothing read at end of file, and also for size 1, which has room for the
    // terminator alone and reads nothing.
    if (n == 0) return nullptr;
    buf[n] = 0;
    return buf;
}
int dos_feof(DosFile* f) { return f && f->eof; }
int dos_ferror(DosFile* f) { return f && f->error; }
int dos_fclose(DosFile* f) { return M().dos().close(f); }

int dos_findfirst(const char* pattern, ffblk* block, int attrib) {
    return M().dos().find_first(pattern ? pattern : "", attrib, block);
}
int dos_findnext(ffblk* block) { return M().dos().find_next(block); }
int dos_error() { return int(M().dos().last_error()); }
int dos_mkdir(const char* path) { return M().dos().make_dir(path ? path : ""); }
int dos_chdir(const char* path) { return M().dos().set_current_dir(path ? path : "") ? 0 : -1; }
// `size` must cover the terminating zero: a path of 7 characters needs 8. If it does not fit, the
// result is -1 and the buffer stays untouched, never holding a shortened path.
int dos_getcwd(char* buf, int size) {
    std::string cwd = M().dos().cwd_path();
    if (!buf || size <= 0 || cwd.size() + 1 > size_t(size)) return -1;
    std::memcpy(buf, cwd.c_str(), cwd.size() + 1);
    return 0;
}
int dos_rename(const char* from, const char* to) { return M().dos().rename_file(from ? from : "", to ? to : ""); }
int dos_remove(const char* name) { return M().dos().remove_file(name ? name : ""); }
int dos_samefile(const char* a, const char* b) {
    M().interrupt_point();
    return M().dos().same_file(a ? a : "", b ? b : "") ? 1 : 0;
}
// Drives are counted from 0 for A, so C is 2; dos_setdisk takes the same numbering.
int dos_getdisk() { return M().dos().current_drive() - 'A'; }
void dos_setdisk(int drive) { M().dos().set_current_drive(char('A' + drive)); }

void dos_puts(const char* text) { M().dos().console_write(text ? text : ""); }

// Uses INT 21h function 0Bh, which checks for input without consuming it; the character stays for
// dos_getch. AL is 0 when none is waiting.
bool dos_kbhit() {
    Regs r;
    r.ax = 0x0B00;
    int86(0x21, r);
    return r.al() != 0;
}

// Uses INT 21h function 08h, which reads a character without echo. In DOS an extended key arrives
// as 0 first, with its code on the following call.
int dos_getch() {
    Regs r;
    r.ax = 0x0800;
    int86(0x21, r);
    return r.al();
}

void dos_exit(int status) { M().dos().exit(status); }
int dos_atexit(void (*fn)()) { return M().dos().add_atexit(fn); }

}  // namespace pc
