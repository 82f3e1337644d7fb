// The virtual PC as a real-mode DOS program sees it: ports, interrupts,
// far memory, DOS files, console and keyboard. Program code includes this
// header (and nothing from the host); every call here is an interrupt point.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

// A real-mode address: segment in the high word, offset in the low word.
using RealAddr = uint32_t;

constexpr RealAddr make_real(uint16_t seg, uint16_t off) { return (uint32_t(seg) << 16) | off; }
constexpr uint16_t real_seg(RealAddr a) { return uint16_t(a >> 16); }
constexpr uint16_t real_off(RealAddr a) { return uint16_t(a & 0xFFFF); }
constexpr uint32_t real_phys(RealAddr a) { return ((uint32_t(real_seg(a)) << 4) + real_off(a)) & 0xFFFFF; }

// Processor flag bits as the services report them.
constexpr uint16_t kCarryFlag = 0x0001;
constexpr uint16_t kZeroFlag = 0x0040;
constexpr uint16_t kInterruptFlag = 0x0200;

// The register file handed to and returned from software interrupts.
struct Regs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0;
    uint16_t ds = 0, es = 0;
    uint16_t flags = 0;

    uint8_t al() const { return uint8_t(ax); }
    uint8_t ah() const { return uint8_t(ax >> 8); }
    uint8_t bl() const { return uint8_t(bx); }
    uint8_t bh() const { return uint8_t(bx >> 8); }
    uint8_t cl() const { return uint8_t(cx); }
    uint8_t ch() const { return uint8_t(cx >> 8); }
    uint8_t dl() const { return uint8_t(dx); }
    uint8_t dh() const { return uint8_t(dx >> 8); }
    void set_al(uint8_t v) { ax = uint16_t((ax & 0xFF00) | v); }
    void set_ah(uint8_t v) { ax = uint16_t((ax & 0x00FF) | (v << 8)); }
    void set_bl(uint8_t v) { bx = uint16_t((bx & 0xFF00) | v); }
    void set_bh(uint8_t v) { bx = uint16_t((bx & 0x00FF) | (v << 8)); }
    void set_cl(uint8_t v) { cx = uint16_t((cx & 0xFF00) | v); }
    void set_ch(uint8_t v) { cx = uint16_t((cx & 0x00FF) | (v << 8)); }
    void set_dl(uint8_t v) { dx = uint16_t((dx & 0xFF00) | v); }
    void set_dh(uint8_t v) { dx = uint16_t((dx & 0x00FF) | (v << 8)); }
    bool carry() const { return flags & kCarryFlag; }
    void set_carry(bool c) { flags = uint16_t(c ? (flags | kCarryFlag) : (flags & ~kCarryFlag)); }
    bool zero() const { return flags & kZeroFlag; }
    void set_zero(bool z) { flags = uint16_t(z ? (flags | kZeroFlag) : (flags & ~kZeroFlag)); }
};

// ---- ports ---------------------------------------------------------------
uint8_t inp(uint16_t port);
void outp(uint16_t port, uint8_t value);
// REP OUTSB: `count` bytes from `data` to one port, in order. Each byte is
// an interrupt point as an outp of it would be, with the same timing.
void outsb(uint16_t port, const uint8_t* data, size_t count);

// ---- interrupts ------------------------------------------------------------
// Software interrupt: the registers go in and come back changed.
void int86(int number, Regs& regs);

RealAddr getvect(int number);
void setvect(int number, RealAddr handler);

// An interrupt handler or far procedure written in program code. While it
// runs, cpu_regs() holds the registers it was entered with.
using FarProc = void (*)();
// The real-mode address under which `proc` can be installed or called.
RealAddr far_proc(FarProc proc);
// Calls the code at `addr` as an interrupt would (flags pushed, far call,
// interrupts disabled while it runs).
void call_interrupt(RealAddr addr);
// Calls the code at `addr` as a far procedure with the given registers.
void call_far(RealAddr addr, Regs& regs);
// The register file of the interrupt or far call in progress.
Regs& cpu_regs();

// Processor interrupt flag.
void disable();
void enable();
uint16_t save_flags();  // the flags word, interrupt flag in bit 9
void restore_flags(uint16_t flags);

// HLT: sleeps until the next interrupt or machine event.
void cpu_idle();

// ---- memory ----------------------------------------------------------------
// Paragraph-aligned blocks of conventional memory; nullptr when it is used up.
void* farmalloc(uint32_t bytes);
void farfree(void* block);
// A static buffer of the program that a driver or BIOS service reaches by
// real-mode address. It lies in the program's data segment, a part of its
// image below the memory farmalloc hands out, and takes nothing from that.
// The first call for `owner` (the program variable the buffer belongs to)
// takes `bytes` zeroed bytes; later calls for the same owner return the same
// bytes for the rest of the run. nullptr when the data segment is full or
// `owner` asks for more than it took.
void* static_data(const void* owner, uint32_t bytes);
// Real-mode address and physical address of a pointer into conventional memory.
RealAddr real_of(const void* p);
uint32_t phys_of(const void* p);
// Pointer to a real-mode address.
uint8_t* ptr_of(RealAddr addr);
uint16_t peekw(uint16_t seg, uint16_t off);
void pokeb(uint16_t seg, uint16_t off, uint8_t v);

// ---- the video window --------------------------------------------------------
// Segment A000h, where the card shows 64 KB of its memory: in mode 0x101 the
// bank of the window selected last, in the other modes the start. Program
// code reaches it through a VideoWindow, which finds the bank's bytes at
// each access, so a bank change moves nothing; a pointer taken from it (for
// a block move) is good until the next bank change. Writes go through the
// window, reads through it as const. ptr_of, peekw and pokeb find the
// segment's bytes the same way.
struct WindowBases {
    uint8_t* read;   // byte 0 of the segment for reads; null while reads are checked
    uint8_t* write;  // the same for writes
};
// A checked access (see VideoWindow): recorded; returns byte 0 of the segment.
uint8_t* window_checked(bool write, uint16_t offset);

class VideoWindow {
public:
    explicit VideoWindow(const WindowBases* bases) : b_(bases) {}
    uint8_t* operator+(uint16_t offset) {
        uint8_t* base = b_->write;
        return (base ? base : window_checked(true, offset)) + offset;
    }
    const uint8_t* operator+(uint16_t offset) const {
        const uint8_t* base = b_->read;
        return (base ? base : window_checked(false, offset)) + offset;
    }
    uint8_t& operator[](uint16_t offset) { return *(*this + offset); }
    uint8_t operator[](uint16_t offset) const { return *(*this + offset); }

private:
    const WindowBases* b_;
};
VideoWindow video_window();

// ---- DOS -------------------------------------------------------------------
struct DosFile;

// Opens a DOS path ("A:\DIR\NAME.EXT", relative to the current drive and
// directory). Modes as the C library: "rb", "r", "wb", "w", "r+b", "ab".
DosFile* dos_fopen(const char* name, const char* mode);
size_t dos_fread(void* buf, size_t size, size_t count, DosFile* f);
size_t dos_fwrite(const void* buf, size_t size, size_t count, DosFile* f);
int dos_fseek(DosFile* f, long offset, int whence);  // 0 set, 1 cur, 2 end
long dos_ftell(DosFile* f);
long dos_filelength(DosFile* f);
int dos_fgetc(DosFile* f);  // -1 at the end
char* dos_fgets(char* buf, int size, DosFile* f);
int dos_feof(DosFile* f);
int dos_ferror(DosFile* f);
int dos_fclose(DosFile* f);

// Directory search with DOS 8.3 wildcards. Attribute 0 finds normal files
// (read-only and archived too), 02h adds hidden files, 10h directories.
struct ffblk {
    uint32_t ff_reserved;  // the search this block belongs to
    uint8_t ff_attrib;
    uint16_t ff_ftime;
    uint16_t ff_fdate;
    uint32_t ff_fsize;
    char ff_name[13];
};
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrDirectory = 0x10;
int dos_findfirst(const char* pattern, ffblk* block, int attrib);  // 0 found, -1 none
int dos_findnext(ffblk* block);
// The DOS error code the last failed call left, as INT 21h 59h tells it:
// 2 file not found, 3 path not found, 5 access denied, 30 read fault (a
// folder or file that is there but cannot be read), ...
int dos_error();

// Directories and drives (0 on success, -1 on failure).
int dos_mkdir(const char* path);
int dos_chdir(const char* path);
// "C:\DIR\SUB" of the current drive; -1 when it does not fit `size`.
int dos_getcwd(char* buf, int size);
int dos_getdisk();  // 0 = A:
void dos_setdisk(int drive);

// Files by name (0 on success, -1 on failure). Rename stays on one drive and
// replaces an existing file of the new name in one step, so a reader sees
// either the old file or the new one, never a half-written one.
int dos_rename(const char* from, const char* to);
int dos_remove(const char* name);
// 1 when both names lead to one and the same file or directory, whatever
// drives and names they take to get there; 0 otherwise, also when either is
// missing.
int dos_samefile(const char* a, const char* b);

// Console output in code page 437 (standard output of the program).
void dos_puts(const char* text);  // as written, no line break added

// DOS key services.
bool dos_kbhit();  // INT 21h 0Bh: a key is waiting
int dos_getch();   // INT 21h 08h: read without echo, waits

// Program end: runs the atexit functions in reverse order, then unwinds to the
// program runner with `status`.
[[noreturn]] void dos_exit(int status);
int dos_atexit(void (*fn)());

}  // namespace pc
