// One virtual PC per program run: memory, interrupt controller, timer, clock,
// keyboard, VGA, DOS, CD driver extension and FM chip. Tests build one with
// the configuration a case needs and inspect it afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "pc/frontend.h"
#include "pc/host_clock.h"
#include "pc/pc.h"

namespace pc {

class FileSystem;

constexpr uint32_t kPitHz = 1193182;

enum class ClockMode { Virtual, RealTime };

// A track of an audio disc: its number, its start as a frame count from
// 00:00:00 (75 frames a second, the two-second lead-in included) and whether
// it holds data.
struct CdTrack {
    uint8_t number = 1;
    uint32_t start = 150;
    bool data = false;
};

namespace disc {
class Volume;
}

struct CdDisc {
    std::vector<CdTrack> tracks;
    uint32_t leadout = 0;  // frame count of the lead-out start
    // The data track's files, the CD drive's to DOS; null for a disc of
    // audio alone.
    std::shared_ptr<const disc::Volume> files;
};

struct CdDriveConfig {
    uint8_t drive_number = 3;    // 0 = A:, 3 = D:, ...
    std::optional<CdDisc> disc;  // empty drive when absent
};

struct MachineConfig;
// The CD drive whose disc's files DOS shows at `letter` when no drive entry
// maps it: the first of that letter holding a disc with a data track; null
// when there is none.
const CdDriveConfig* disc_drive_at(const MachineConfig& config, char letter);

// The ways the A000h segment can show the selected bank (pc/window.h).
// Auto: QUARVEL_VIDEO_WINDOW from the environment ("keys" or "plain"), else
// plain; keys where the host has none are plain.
enum class WindowPath { Auto, Plain, Keys };

// A bank window of the VESA card: whether it exists and can be read and written.
struct VesaWindow {
    bool exists = true;
    bool readable = true;
    bool writable = true;
};

// The video card's VESA BIOS: absent, or mode 0x101 reached through one or
// two 64 KB windows at segment A000h moved in steps of the granularity.
struct VesaCard {
    bool present = true;
    uint16_t granularity_kb = 64;
    VesaWindow win_a{true, true, true};
    VesaWindow win_b{false, false, false};
    uint32_t vram_kb = 1024;
    uint16_t line_pixels = 640;  // logical line length the BIOS sets up for mode 0x101
    // While a read-only and a write-only window sit at different banks,
    // record accesses through the segment that the card would serve from
    // the other bank (Vga::take_window_misuses). For tests of drawing code.
    bool check_windows = false;
    // How the A000h segment shows the selected bank (pc/window.h); every
    // way gives the same results.
    WindowPath window = WindowPath::Auto;
};

// One drive letter: a host folder or another file system (a disc's data
// track), whether its media are write-protected and the free space DOS
// reports for it. `cfg.drives['C'] = dir` maps a letter to a folder.
struct DriveSpec {
    template <class Folder>
    using IfFolder = std::enable_if_t<std::is_constructible_v<std::filesystem::path, const Folder&>>;

    DriveSpec() = default;
    template <class Folder, class = IfFolder<Folder>>
    DriveSpec(const Folder& host_folder) : folder(host_folder) {}
    // A folder given to a letter replaces its folder alone.
    template <class Folder, class = IfFolder<Folder>>
    DriveSpec& operator=(const Folder& host_folder) {
        folder = host_folder;
        return *this;
    }

    std::filesystem::path folder;             // empty: none
    std::shared_ptr<FileSystem> file_system;  // wins over the folder
    bool read_only = false;
    std::optional<uint32_t> free_mb;  // in MB, instead of the host's

    // Whether the entry itself is a drive (a folder or a file system).
    bool mapped() const { return file_system || !folder.empty(); }
};

struct MachineConfig {
    uint32_t conventional_kb = 640;
    // The drives, one entry a letter (upper case). DOS sets them up once
    // (Dos::Dos): an entry's file system is the drive, else its folder, else
    // the files of the disc in a CD drive of that letter (cd_drives); an
    // entry of neither only sets what it says for such a disc.
    std::map<char, DriveSpec> drives;
    char start_drive = 'D';
    std::string start_dir = "\\";
    ClockMode clock = ClockMode::Virtual;
    // What paces real-time mode; null is the system's monotonic clock.
    HostClock* host_clock = nullptr;
    double time_limit_s = 0;  // emulated seconds; 0 = no limit
    // The CD drives, in the order the CD driver extension lists them; each
    // names its letter, and keeps its unit even when a drive entry takes
    // that letter.
    std::vector<CdDriveConfig> cd_drives;
    VesaCard vesa;
    uint32_t xms_kb = 16384;    // free extended memory; 0 = no XMS driver
    uint16_t xms_handles = 32;  // handles the XMS driver can give out
    bool mouse = true;          // a mouse driver is installed
    int audio_rate = 44100;
    // The FM chip's output, once it has fallen silent for good, is written
    // without synthesis (the same samples, far less work); off, every sample
    // is synthesised, for comparing the two.
    bool fm_skip_silence = true;
    // Virtual clock: cycles each call into the machine costs. 0 makes time
    // pass only while the program waits (for tools that compare pictures).
    uint32_t call_cost = 1;
};

// Thrown out of program code when it calls dos_exit.
struct ProgramExit {
    int status;
};
// Thrown at an interrupt point when the emulated time limit has passed.
struct TimeLimitReached {};
// Thrown at an interrupt point when the host asked the program to end.
struct HostQuit {};

class Pic;
class Pit;
class Keyboard;
class Vga;
class Dos;
class CdExtension;
class OplChip;
class Xms;
class Mouse;

// The real-mode address space: 1 MB and the 64 KB above it, zeroed. It is
// mapped memory of its own so that the video card can lay its A000h window
// over the part at A0000h.
class AddressSpace {
public:
    static constexpr size_t kBytes = 0x110000;
    AddressSpace();
    ~AddressSpace();
    AddressSpace(const AddressSpace&) = delete;
    AddressSpace& operator=(const AddressSpace&) = delete;
    uint8_t* data() const { return base_; }

private:
    uint8_t* base_;
};

class Machine {
public:
    explicit Machine(MachineConfig config, Frontend* frontend = nullptr);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const MachineConfig& config() const { return config_; }
    Frontend& frontend() { return *frontend_; }

    // ---- memory
    uint8_t* mem() { return mem_.data(); }
    uint8_t* phys(uint32_t addr) { return mem_.data() + (addr & 0xFFFFF); }
    bool in_memory(const void* p, size_t len = 1) const;
    // A physical address as program code reaches it: the A000h segment is
    // the video window's bytes as shown now, everything else the address
    // space itself.
    uint8_t* program_ptr(uint32_t addr);
    // The physical address of such a pointer (into the address space or the
    // window as shown now).
    uint32_t program_phys(const void* p);
    // Bytes from p to the end of what the program reaches there: the real-
    // mode space's end, or the segment's; 0 for memory of neither.
    size_t program_room(const void* p);
    void* alloc(uint32_t bytes);
    void free(void* block);
    uint32_t free_paragraphs() const;
    // The program's static buffers in its data segment (pc::static_data).
    void* static_data(const void* owner, uint32_t bytes);

    // ---- processor
    bool interrupts_enabled() const { return if_; }
    void set_interrupts(bool on);
    RealAddr register_proc(FarProc proc);
    RealAddr register_service(std::function<void(Regs&)> service);
    void call_interrupt(RealAddr addr);
    void call_far(RealAddr addr, Regs& regs);
    void software_interrupt(int number, Regs& regs);
    Regs& regs() { return regs_; }
    RealAddr vector(int n) const;
    void set_vector(int n, RealAddr addr);
    // The interrupt point: time passes, due events happen, pending hardware
    // interrupts are delivered.
    void interrupt_point();
    void idle();

    // ---- ports
    uint8_t in(uint16_t port);
    void out(uint16_t port, uint8_t value);
    // `count` bytes to one port, each an interrupt point as out() is: where
    // none of them has anything to do, they are written in one go.
    void out_string(uint16_t port, const uint8_t* data, size_t count);

    // ---- clock: emulated time in PIT input cycles
    uint64_t now() const { return now_; }
    uint64_t now_ns() const;
    static uint64_t cycles_to_ns(uint64_t cycles);
    static uint64_t ns_to_cycles(uint64_t ns);
    void advance_to(uint64_t cycles);
    // Idles until emulated time reaches `cycles`, serving interrupts meanwhile.
    void wait_until(uint64_t cycles);
    // Real-time mode: the host held the machine still (a pause); emulated
    // time goes on from the host's present moment instead of catching up.
    void resume_host_clock();

    // ---- host input
    void key_event(uint8_t scan, uint8_t ch);
    // The host's mouse: position in the driver's coordinates, buttons held
    // (bit 0 left, bit 1 right, bit 2 middle). Ignored without a driver.
    void mouse_event(int x, int y, uint16_t buttons);
    void request_quit() { quit_requested_ = true; }
    // Inside long host work (a big folder, a chain of links), where no poll
    // comes: ends the program now when the host asked it to (throws
    // HostQuit), as an interrupt point would.
    void host_stop_point();
    bool quit_requested() const { return quit_requested_; }

    // ---- devices
    Pic& pic() { return *pic_; }
    Pit& pit() { return *pit_; }
    Keyboard& keyboard() { return *keyboard_; }
    Vga& vga() { return *vga_; }
    Dos& dos() { return *dos_; }
    CdExtension& cd() { return *cd_; }
    OplChip& opl() { return *opl_; }
    Xms& xms() { return *xms_; }
    // Null on a machine without a mouse driver.
    Mouse* mouse() { return mouse_.get(); }
    int audio_rate() const { return config_.audio_rate; }

    Screen screen();

    // The machine the program code on this thread talks to.
    static Machine& current();

private:
    struct Block {
        uint32_t start;   // paragraph
        uint32_t length;  // paragraphs
    };
    void deliver_interrupts();
    void run_due_events();
    // The port write itself, after its interrupt point.
    void write_port(uint16_t port, uint8_t value);
    // How many of the next `most` interrupt points (the calls after this
    // moment, one call's cost apart) find nothing to do: no event due, no
    // request to take, no interrupt to deliver, no pacing.
    size_t quiet_calls(size_t most);
    uint64_t next_event();
    // The emulated time of the host's next input at `ns`: the conversion
    // kept for as long as that input stays the next one.
    uint64_t input_cycles(uint64_t ns);
    uint64_t input_ns_ = kNever;
    uint64_t input_cycles_ = kNever;
    // Real-time mode: holds the program back until the host clock reaches
    // emulated time `cycles`; drops time lost beyond a small bound.
    void pace(uint64_t cycles);
    // Moves emulated time on to `cycles` (never back), paced in real-time mode.
    void move_to(uint64_t cycles);

    MachineConfig config_;
    Frontend default_frontend_;
    Frontend* frontend_;
    AddressSpace mem_;
    std::vector<Block> blocks_;  // allocated, sorted by start
    uint32_t arena_start_ = 0;   // paragraphs
    uint32_t arena_end_ = 0;
    struct StaticBuffer {
        const void* owner;
        uint32_t start;  // byte address
        uint32_t bytes;
    };
    std::vector<StaticBuffer> statics_;
    uint32_t statics_end_ = 0;  // byte address of the next free paragraph

    bool if_ = true;
    int hardware_depth_ = 0;  // hardware interrupt handlers running
    Regs regs_;
    std::vector<std::function<void(Regs&)>> procs_;
    std::map<FarProc, RealAddr> proc_addr_;

    uint64_t now_ = 0;
    HostClock* host_clock_ = nullptr;  // set in real-time mode only
    uint64_t host_epoch_ns_ = 0;       // host time of emulated time 0
    uint32_t calls_since_pace_ = 0;
    uint64_t limit_cycles_ = 0;
    bool quit_requested_ = false;
    bool ending_ = false;  // the program is being ended: its clean-up is not cut short again
    // Throws HostQuit when the host asked to end the program, once, outside
    // hardware interrupt handlers.
    void take_quit_request();
    bool in_events_ = false;
    uint64_t next_retrace_ = 0;
    uint64_t next_sound_ = 0;  // when the chip's sound is handed out next
    bool polling_status_ = false;
    uint8_t last_status_ = 0;

    std::unique_ptr<Pic> pic_;
    std::unique_ptr<Pit> pit_;
    std::unique_ptr<Keyboard> keyboard_;
    std::unique_ptr<Vga> vga_;
    std::unique_ptr<Dos> dos_;
    std::unique_ptr<CdExtension> cd_;
    std::unique_ptr<OplChip> opl_;
    std::unique_ptr<Xms> xms_;
    std::unique_ptr<Mouse> mouse_;

    Machine* previous_ = nullptr;
};

}  // namespace pc
