#include "pc/machine.h"

#if QUARVEL_VIDEO_MAPPING
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstring>

#include "pc/cdrom.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/mouse.h"
#include "pc/opl.h"
#include "pc/pages.h"
#include "pc/pic.h"
#include "pc/pit.h"
#include "pc/vga.h"
#include "pc/xms.h"

namespace pc {

namespace {

thread_local Machine* g_current = nullptr;

// Where host code lives in the real-mode space: one registry slot every four
// bytes from F000:1000h.
constexpr uint16_t kProcSeg = 0xF000;
constexpr uint16_t kProcBase = 0x1000;
// DOS and the program image take the start of conventional memory; far
// blocks come from above. The image ends in the program's data segment, whose
// static buffers a driver or BIOS service may reach by real-mode address.
constexpr uint32_t kArenaStartPara = 0x0C00;
constexpr uint32_t kStaticDataStart = 0x8000;  // byte address, up to the arena

// Real-time mode lets emulated time fall this far behind the host before it
// drops the rest, as a PC drops timer requests it had no time to take.
constexpr uint64_t kMaxLagNs = 50'000'000;
// Shorter waits than this are not slept: emulated time runs that much ahead
// at most, and the next sleep takes it back.
constexpr uint64_t kMinSleepNs = 500'000;
// The chip's sound goes out in pieces this long (200 a second), so a sound
// device can be kept only a little ahead.
constexpr uint64_t kSoundStep = kPitHz / 200;

// Keeps the interrupt flag and nesting depth right whichever way a handler ends.
struct InterruptFrame {
    Machine& m;
    bool saved_if;
    InterruptFrame(Machine& machine) : m(machine), saved_if(machine.interrupts_enabled()) { m.set_interrupts(false); }
    ~InterruptFrame() { m.set_interrupts(saved_if); }
};

// Counts a hardware interrupt's handler as running for as long as it runs,
// however it ends.
struct HardwareHandler {
    int& depth;
    explicit HardwareHandler(int& d) : depth(d) { ++depth; }
    ~HardwareHandler() { --depth; }
};

}  // namespace

void Frontend::console(std::string_view utf8) {
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fflush(stdout);
}

Machine& Machine::current() { return *g_current; }

const CdDriveConfig* disc_drive_at(const MachineConfig& config, char letter) {
    for (const CdDriveConfig& cd : config.cd_drives) {
        if (cd.drive_number < 26 && char('A' + cd.drive_number) == letter && cd.disc && cd.disc->files) return &cd;
    }
    return nullptr;
}

Machine::Machine(MachineConfig config, Frontend* frontend)
    : config_(std::move(config)), frontend_(frontend ? frontend : &default_frontend_) {
    previous_ = g_current;
    g_current = this;
    arena_start_ = kArenaStartPara;
    arena_end_ = std::min<uint32_t>(config_.conventional_kb, 640) * 64;
    if (arena_end_ < arena_start_) arena_end_ = arena_start_;
    // BIOS data area: 640 KB base memory, video mode 3.
    phys(0x413)[0] = uint8_t(config_.conventional_kb);
    phys(0x414)[0] = uint8_t(config_.conventional_kb >> 8);

    pic_ = std::make_unique<Pic>();
    pit_ = std::make_unique<Pit>(0);
    keyboard_ = std::make_unique<Keyboard>(*this);
    vga_ = std::make_unique<Vga>(*this);
    dos_ = std::make_unique<Dos>(*this);
    cd_ = std::make_unique<CdExtension>(*this, config_.cd_drives);
    opl_ = std::make_unique<OplChip>(*this, config_.audio_rate);
    xms_ = std::make_unique<Xms>(*this, config_.xms_kb, config_.xms_handles);
    if (config_.mouse) mouse_ = std::make_unique<Mouse>(*this);
    if (config_.vesa.present) {
        // The window function selects as INT 10h 4F05h does, without the interrupt.
        RealAddr window_function = register_service([this](Regs& r) {
            if (r.bh() == 0) vga_->select_window(r.bl(), r.dx);
            else if (r.bh() == 1) r.dx = vga_->window_position(r.bl());
            r.ax = 0x004F;
        });
        vga_->set_window_function(window_function);
    }

    // Every vector starts at a plain return; the BIOS and DOS take theirs.
    RealAddr iret = register_service([](Regs&) {});
    for (int n = 0; n < 256; ++n) set_vector(n, iret);
    auto hook = [this](int n, std::function<void(Regs&)> service) {
        set_vector(n, register_service(std::move(service)));
    };
    hook(0x08, [this](Regs&) {
        // The BIOS clock: ticks since midnight at 0040:006Ch, wrapping after 24 hours.
        uint8_t* t = phys(0x46C);
        uint32_t ticks = uint32_t(t[0] | t[1] << 8 | t[2] << 16 | uint32_t(t[3]) << 24) + 1;
        if (ticks >= 0x1800B0) {
            ticks = 0;
            phys(0x470)[0] = 1;
        }
        for (int i = 0; i < 4; ++i) t[i] = uint8_t(ticks >> (8 * i));
        Regs r;
        software_interrupt(0x1C, r);
        out(0x20, 0x20);
    });
    hook(0x09, [this](Regs&) { keyboard_->irq_handler(); });
    hook(0x10, [this](Regs& r) { vga_->int10(r); });
    hook(0x16, [this](Regs& r) { keyboard_->int16(r); });
    hook(0x13, [this](Regs& r) {
        if (r.ah() != 0x01) return;
        // Status of the last operation: fine for a drive that exists (DL 1
        // = A:, 3 = C:, or 80h = C: as hard disks count), an error otherwise.
        uint8_t dl = r.dl();
        char letter = dl >= 0x80 ? char('C' + (dl - 0x80)) : char('A' + (dl == 0 ? 0 : dl - 1));
        bool ok = dl < 0x80 + 24 && dos_->drive_mapped(letter);
        uint8_t status = ok ? 0x00 : 0x01;
        r.set_ah(status);
        r.set_al(status);
        r.set_carry(!ok);
    });
    hook(0x21, [this](Regs& r) { dos_->int21(r); });
    if (mouse_) hook(0x33, [this](Regs& r) { mouse_->int33(r); });
    hook(0x2F, [this](Regs& r) {
        if (r.ah() == 0x15 && cd_->int2f(r)) return;
        if (r.ah() == 0x43 && xms_->int2f(r)) return;
        // Nothing else answers the multiplex interrupt: AL stays as it was.
    });
    // The first retrace falls on the first frame start after power-on.
    next_retrace_ = vga_->frame_start(1);
    next_sound_ = kSoundStep;
    if (config_.time_limit_s > 0) limit_cycles_ = uint64_t(config_.time_limit_s * kPitHz);
    if (config_.clock == ClockMode::RealTime) {
        host_clock_ = config_.host_clock ? config_.host_clock : &system_clock();
        host_epoch_ns_ = host_clock_->now_ns();
    }
}

Machine::~Machine() {
    opl_.reset();
    dos_.reset();
    g_current = previous_;
}

// ---- memory --------------------------------------------------------------

AddressSpace::AddressSpace() : base_(pages::take(pages::Kind::Private, kBytes)) {}

AddressSpace::~AddressSpace() {
#if QUARVEL_VIDEO_MAPPING
    // Plain memory again where the video window may have lain.
    if (mmap(base_ + 0xA0000, 0x10000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
        MAP_FAILED) {
        munmap(base_, kBytes);
        return;
    }
#endif
    pages::give(pages::Kind::Private, base_, kBytes);
}

bool Machine::in_memory(const void* p, size_t len) const {
    auto* b = static_cast<const uint8_t*>(p);
    return b >= mem_.data() && b + len <= mem_.data() + 0x100000 && len <= 0x100000;
}

uint8_t* Machine::program_ptr(uint32_t addr) {
    addr &= 0xFFFFF;
    if (addr - 0xA0000 < Window::kSegment) return vga_->window().segment() + (addr - 0xA0000);
    return mem_.data() + addr;
}

uint32_t Machine::program_phys(const void* p) {
    const Window& w = vga_->window();
    if (w.holds(p)) return 0xA0000 + uint32_t(static_cast<const uint8_t*>(p) - w.segment());
    return uint32_t(static_cast<const uint8_t*>(p) - mem_.data());
}

size_t Machine::program_room(const void* p) {
    size_t room = vga_->window().room_from(p);
    if (room) return room;
    auto* b = static_cast<const uint8_t*>(p);
    return b >= mem_.data() && b < mem_.data() + 0x100000 ? size_t(mem_.data() + 0x100000 - b) : 0;
}

void* Machine::alloc(uint32_t bytes) {
    interrupt_point();
    if (bytes == 0 || bytes > 0xFFFF0) return nullptr;
    uint32_t paras = (bytes + 15) / 16;
    uint32_t start = arena_start_;
    size_t i = 0;
    for (; i < blocks_.size(); ++i) {
        if (blocks_[i].start - start >= paras) break;
        start = blocks_[i].start + blocks_[i].length;
    }
    if (start + paras > arena_end_) return nullptr;
    blocks_.insert(blocks_.begin() + long(i), Block{start, paras});
    uint8_t* p = mem_.data() + start * 16;
    std::memset(p, 0, paras * 16);
    return p;
}

void Machine::free(void* block) {
    interrupt_point();
    if (!block) return;
    uint32_t off = uint32_t(static_cast<uint8_t*>(block) - mem_.data());
    for (size_t i = 0; i < blocks_.size(); ++i) {
        if (blocks_[i].start * 16 == off) {
            blocks_.erase(blocks_.begin() + long(i));
            return;
        }
    }
}

void* Machine::static_data(const void* owner, uint32_t bytes) {
    interrupt_point();
    for (const StaticBuffer& b : statics_) {
        if (b.owner == owner) return bytes <= b.bytes ? mem_.data() + b.start : nullptr;
    }
    if (statics_end_ == 0) statics_end_ = kStaticDataStart;
    uint32_t size = (bytes + 15) / 16 * 16;
    if (bytes == 0 || size > kArenaStartPara * 16 - statics_end_) return nullptr;
    statics_.push_back({owner, statics_end_, bytes});
    uint8_t* p = mem_.data() + statics_end_;
    statics_end_ += size;
    std::memset(p, 0, size);
    return p;
}

uint32_t Machine::free_paragraphs() const {
    uint32_t used = 0;
    for (auto& b : blocks_) used += b.length;
    return arena_end_ - arena_start_ - used;
}

// ---- processor -----------------------------------------------------------

void Machine::set_interrupts(bool on) { if_ = on; }

RealAddr Machine::register_service(std::function<void(Regs&)> service) {
    procs_.push_back(std::move(service));
    return make_real(kProcSeg, uint16_t(kProcBase + 4 * (procs_.size() - 1)));
}

RealAddr Machine::register_proc(FarProc proc) {
    auto it = proc_addr_.find(proc);
    if (it != proc_addr_.end()) return it->second;
    RealAddr a = register_service([proc](Regs&) { proc(); });
    proc_addr_[proc] = a;
    return a;
}

namespace {
bool registry_index(RealAddr addr, size_t count, size_t& index) {
    if (real_seg(addr) != kProcSeg || real_off(addr) < kProcBase) return false;
    uint32_t rel = real_off(addr) - kProcBase;
    if (rel % 4) return false;
    index = rel / 4;
    return index < count;
}
}  // namespace

void Machine::call_interrupt(RealAddr addr) {
    size_t index;
    if (!registry_index(addr, procs_.size(), index)) return;  // nothing there: as an IRET
    InterruptFrame frame(*this);
    procs_[index](regs_);
}

void Machine::call_far(RealAddr addr, Regs& regs) {
    size_t index;
    if (!registry_index(addr, procs_.size(), index)) return;
    Regs saved = regs_;
    regs_ = regs;
    procs_[index](regs_);
    regs = regs_;
    regs_ = saved;
}

void Machine::software_interrupt(int number, Regs& regs) {
    Regs saved = regs_;
    regs_ = regs;
    call_interrupt(vector(number & 0xFF));
    regs = regs_;
    regs_ = saved;
}

RealAddr Machine::vector(int n) const {
    const uint8_t* p = mem_.data() + (n & 0xFF) * 4;
    return make_real(uint16_t(p[2] | p[3] << 8), uint16_t(p[0] | p[1] << 8));
}

void Machine::set_vector(int n, RealAddr addr) {
    uint8_t* p = mem_.data() + (n & 0xFF) * 4;
    p[0] = uint8_t(real_off(addr));
    p[1] = uint8_t(real_off(addr) >> 8);
    p[2] = uint8_t(real_seg(addr));
    p[3] = uint8_t(real_seg(addr) >> 8);
}

// ---- ports ---------------------------------------------------------------

uint8_t Machine::in(uint16_t port) {
    bool was_polling = polling_status_;
    interrupt_point();
    switch (port) {
    case 0x20: return pic_->read_command();
    case 0x21: return pic_->mask();
    case 0x40: return pit_->read_data(now_);
    case 0x60: return keyboard_->last_scan();
    case 0x388:
    case 0x389: return opl_->read(port);
    case 0x3C7: return 0;  // DAC state: write mode
    case 0x3C8: return vga_->dac_write_index();
    case 0x3C9: return vga_->read_dac_data();
    case 0x3DA: {
        uint8_t v = vga_->status(now_);
        // A program polling the retrace bit would spin: when a read finds it
        // as the previous one did, the machine halts until it changes.
        if (was_polling && v == last_status_) {
            wait_until(vga_->next_status_change(now_));
            v = vga_->status(now_);
        }
        polling_status_ = true;
        last_status_ = v;
        return v;
    }
    default: return 0xFF;
    }
}

void Machine::out(uint16_t port, uint8_t value) {
    interrupt_point();
    write_port(port, value);
    // A request the write let through is taken before the next instruction.
    if (port == 0x20 || port == 0x21) deliver_interrupts();
}

void Machine::out_string(uint16_t port, const uint8_t* data, size_t count) {
    // Only a write to the DAC leaves the next interrupt point as it was; the
    // controller's, the timer's and the chip's ports take every byte alone.
    const bool dac = port == 0x3C7 || port == 0x3C8 || port == 0x3C9;
    size_t i = 0;
    while (i < count) {
        out(port, data[i++]);
        if (!dac) continue;
        const size_t run = quiet_calls(count - i);
        now_ += uint64_t(run) * config_.call_cost;
        if (host_clock_) calls_since_pace_ += uint32_t(run);
        if (port == 0x3C9) vga_->write_dac_data(data + i, run);
        else
            for (size_t k = i; k < i + run; ++k) write_port(port, data[k]);
        i += run;
    }
}

size_t Machine::quiet_calls(size_t most) {
    if (most == 0 || in_events_ || quit_requested_) return 0;
    if (keyboard_->wants_interrupt() && !(pic_->requests() & 2) && !(pic_->in_service() & 2)) return 0;
    if (if_ && (pic_->pending() >= 0 || (mouse_ && mouse_->has_pending() && hardware_depth_ == 0))) return 0;
    // The first moment something is due: the calls before it are quiet.
    uint64_t due = std::min({pit_->next_expiry(), next_retrace_, next_sound_});
    if (limit_cycles_) due = std::min(due, limit_cycles_);
    const uint64_t input = frontend_->next_input_ns();
    if (input != kNever) due = std::min(due, input_cycles(input));
    if (mouse_) due = std::min(due, mouse_->next_take());
    if (due <= now_) return 0;
    size_t run = most;
    if (config_.call_cost) run = size_t(std::min<uint64_t>(run, (due - now_ - 1) / config_.call_cost));
    // Real-time mode paces every 1024th call: that one is not quiet.
    if (host_clock_) run = std::min<size_t>(run, 1023 - (calls_since_pace_ & 1023));
    return run;
}

void Machine::write_port(uint16_t port, uint8_t value) {
    switch (port) {
    case 0x20: pic_->write_command(value); break;
    case 0x21: pic_->set_mask(value); break;
    case 0x40: pit_->write_data(value, now_); break;
    case 0x43: pit_->write_control(value, now_); break;
    case 0x388:
    case 0x389: opl_->write(port, value); break;
    case 0x3C7: vga_->write_dac_read_index(value); break;
    case 0x3C8: vga_->write_dac_index(value); break;
    case 0x3C9: vga_->write_dac_data(value); break;
    default: break;
    }
}

// ---- clock and events ----------------------------------------------------

uint64_t Machine::cycles_to_ns(uint64_t cycles) { return uint64_t((unsigned __int128)cycles * 1000000000u / kPitHz); }

uint64_t Machine::ns_to_cycles(uint64_t ns) {
    return uint64_t(((unsigned __int128)ns * kPitHz + 999999999u) / 1000000000u);
}

uint64_t Machine::now_ns() const { return cycles_to_ns(now_); }

uint64_t Machine::input_cycles(uint64_t ns) {
    if (ns != input_ns_) {
        input_ns_ = ns;
        input_cycles_ = ns_to_cycles(ns);
    }
    return input_cycles_;
}

uint64_t Machine::next_event() {
    uint64_t t = std::min({pit_->next_expiry(), next_retrace_, next_sound_});
    if (limit_cycles_) t = std::min(t, limit_cycles_);
    uint64_t input = frontend_->next_input_ns();
    if (input != kNever) t = std::min(t, std::max(now_, input_cycles(input)));
    if (mouse_) t = std::min(t, std::max(now_, mouse_->next_take()));
    return t;
}

void Machine::run_due_events() {
    if (in_events_) return;
    in_events_ = true;
    struct Reset {
        bool& b;
        ~Reset() { b = false; }
    } reset{in_events_};
    // Timer periods that ended: each raises request line 0 (a request still
    // pending when the next comes is one request, as on the controller).
    uint64_t expiry = pit_->next_expiry();
    if (expiry <= now_) {
        uint64_t p = pit_->period();
        uint64_t periods = (now_ - expiry) / p + 1;
        for (uint64_t i = 0; i < periods; ++i) pit_->expire();
        pic_->raise(0);
    }
    if (next_retrace_ <= now_) {
        uint64_t k = vga_->frame_at(now_);
        opl_->render_until(now_);
        frontend_->retrace(screen(), now_ns());
        frontend_->poll(*this, now_ns());
        next_retrace_ = vga_->frame_start(k + 1);
    }
    if (next_sound_ <= now_) {
        opl_->render_until(now_);
        next_sound_ = now_ - now_ % kSoundStep + kSoundStep;
    }
    uint64_t input = frontend_->next_input_ns();
    if (input != kNever && input_cycles(input) <= now_) frontend_->poll(*this, now_ns());
    if (mouse_) mouse_->take(now_);
    if (keyboard_->wants_interrupt() && !(pic_->requests() & 2) && !(pic_->in_service() & 2)) {
        pic_->raise(1);
    }
    if (limit_cycles_ && now_ >= limit_cycles_) {
        // Once: the program's own clean-up still runs while it unwinds.
        limit_cycles_ = 0;
        if (!ending_) {
            ending_ = true;
            throw TimeLimitReached{};
        }
    }
}

void Machine::deliver_interrupts() {
    // The host's request to end is taken anywhere but inside a hardware
    // interrupt's handler, whose unwinding would leave the controller busy.
    take_quit_request();
    while (if_) {
        if (keyboard_->wants_interrupt() && !(pic_->requests() & 2) && !(pic_->in_service() & 2)) {
            pic_->raise(1);
        }
        int line = pic_->pending();
        if (line < 0) {
            // The mouse driver's event handler runs as its interrupt would.
            if (mouse_ && mouse_->has_pending() && hardware_depth_ == 0) {
                HardwareHandler running(hardware_depth_);
                mouse_->deliver();
                continue;
            }
            break;
        }
        pic_->acknowledge(line);
        HardwareHandler running(hardware_depth_);
        call_interrupt(vector(8 + line));
    }
}

void Machine::pace(uint64_t cycles) {
    if (!host_clock_) return;
    uint64_t target = host_epoch_ns_ + cycles_to_ns(cycles);
    uint64_t host = host_clock_->now_ns();
    if (host > target + kMaxLagNs) {
        // Behind (a slow host, or the process was stopped): the time beyond
        // the bound is lost, not played out as a burst of ticks.
        host_epoch_ns_ += host - target - kMaxLagNs;
    } else if (target > host + kMinSleepNs) {
        host_clock_->sleep_until(target);
    }
}

void Machine::resume_host_clock() {
    if (!host_clock_) return;
    uint64_t host = host_clock_->now_ns();
    uint64_t emulated = cycles_to_ns(now_);
    host_epoch_ns_ = host > emulated ? host - emulated : 0;
}

void Machine::move_to(uint64_t cycles) {
    if (cycles <= now_) return;
    pace(cycles);
    now_ = cycles;
}

void Machine::advance_to(uint64_t cycles) {
    if (cycles > now_) now_ = cycles;
    run_due_events();
}

void Machine::take_quit_request() {
    if (!quit_requested_ || hardware_depth_ != 0) return;
    quit_requested_ = false;
    // A program is ended once: a second request (another Ctrl-C, the window
    // closed again) would cut short the clean-up that runs while it unwinds.
    if (ending_) return;
    ending_ = true;
    throw HostQuit{};
}

void Machine::host_stop_point() {
    if (frontend_->interrupted()) quit_requested_ = true;
    take_quit_request();
}

void Machine::interrupt_point() {
    polling_status_ = false;
    now_ += config_.call_cost;
    // A program that keeps calling without ever waiting is held to the
    // host's pace too, now and then.
    if (host_clock_ && (++calls_since_pace_ & 1023) == 0) pace(now_);
    run_due_events();
    deliver_interrupts();
}

void Machine::idle() {
    polling_status_ = false;
    frontend_->waiting(*this);
    move_to(next_event());
    frontend_->poll(*this, now_ns());
    run_due_events();
    deliver_interrupts();
}

void Machine::wait_until(uint64_t cycles) {
    while (now_ < cycles) {
        move_to(std::min(next_event(), cycles));
        run_due_events();
        deliver_interrupts();
    }
}

void Machine::key_event(uint8_t scan, uint8_t ch) { keyboard_->host_key(scan, ch); }

void Machine::mouse_event(int x, int y, uint16_t buttons) {
    if (mouse_) mouse_->host_event(x, y, buttons);
}

Screen Machine::screen() {
    Screen s;
    s.mode = vga_->mode();
    s.dac = vga_->dac();
    if (s.mode == Vga::kVesaMode) {
        VideoMemory vram = vga_->vram_for_display();
        s.graphics = true;
        s.width = 640;
        s.height = 480;
        s.pitch = vga_->bytes_per_line();
        s.pixels = vram.data();
    } else if (s.mode == 0x13) {
        s.graphics = true;
        s.width = 320;
        s.height = 200;
        s.pitch = 320;
        s.pixels = vga_->vram_for_display().data();
    } else {
        vga_->describe_text(s);
    }
    return s;
}

}  // namespace pc
