#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pc/vga.h"
#include "pc/xms.h"
#include "support/test_machine.h"

using namespace pc;
using testsupport::MachineTest;

namespace {

// Every way the segment can show a bank; on a host without protection keys
// the second is shown plainly too.
constexpr WindowPath kPaths[] = {WindowPath::Plain, WindowPath::Keys};
const char* path_name(WindowPath p) { return p == WindowPath::Keys ? "keys" : "plain"; }

// Whether this host gives out protection keys.
bool host_has_keys() {
#if QUARVEL_VIDEO_MAPPING
    int key = pkey_alloc(0, 0);
    if (key < 0) return false;
    pkey_free(key);
    return true;
#else
    return false;
#endif
}

}  // namespace

// Helpers for VESA mode 101h, 640 x 480 with one byte per pixel. They hand back the registers
// instead of checking them, so that tests of a refused call can use them too.
class VesaBiosTest : public MachineTest {
protected:
    // The block filled by the latest mode_info() call, null before the first one. Its bytes mean
    // something only when that call returned AX = 004Fh.
    uint8_t* info = nullptr;
    // Asks function 4F01h about mode 101h. ES:DI must be a real-mode address, so the 256-byte
    // block comes from the far heap and its pointer is split into segment and offset. Each call
    // allocates a new block and moves info to it.
    Regs mode_info() {
        info = static_cast<uint8_t*>(farmalloc(256));
        Regs r;
        r.ax = 0x4F01;
        r.cx = 0x101;
        r.es = real_seg(real_of(info));
        r.di = real_off(real_of(info));
        int86(0x10, r);
        return r;
    }
    // Returns AX as the BIOS left it: AL = 4Fh says the function exists, AH = 0 that it worked.
    // 004Fh is therefore success and 014Fh a known function that failed.
    uint16_t set_101() {
        Regs r;
        r.ax = 0x4F02;
        r.bx = 0x101;
        int86(0x10, r);
        return r.ax;
    }
    uint8_t* window() { return ptr_of(make_real(0xA000, 0)); }
};

TEST_F(VesaBiosTest, NoVesaBiosLeavesTheCallUnanswered) {
    cfg.vesa.present = false;
    boot();
    // Only AL is tested here, since without a VESA BIOS nothing answers and 4Fh in AL is the sign
    // of an answer. The later mode check shows that the set call had no effect either.
    EXPECT_NE(mode_info().al(), 0x4F);
    EXPECT_NE(set_101(), 0x004F);
    EXPECT_EQ(machine->vga().mode(), 3);
}

TEST_F(VesaBiosTest, ModeInformationDescribesTheCardProfile) {
    struct Case {
        uint16_t gran;
        VesaWindow a, b;
        // The attribute byte has bit 0 for a window that exists, bit 1 for readable and bit 2 for
        // writable, in the order of the VesaWindow fields. {true, true, false} gives 1 + 2 = 3,
        // and {true, false, true} gives 1 + 4 = 5.
        uint8_t attr_a, attr_b;
    } cases[] = {
        {64, {true, true, true}, {false, false, false}, 7, 0},
        {4, {true, true, false}, {true, false, true}, 3, 5},
        {1, {true, true, true}, {true, true, true}, 7, 7},
    };
    for (auto& c : cases) {
        cfg.vesa.granularity_kb = c.gran;
        cfg.vesa.win_a = c.a;
        cfg.vesa.win_b = c.b;
        boot();
        Regs r = mode_info();
        EXPECT_EQ(r.ax, 0x004F);
        EXPECT_EQ(info[2], c.attr_a);
        EXPECT_EQ(info[3], c.attr_b);
        EXPECT_EQ(info[4] | info[5] << 8, c.gran);
        // The far pointer at byte 12 is stored offset first, then segment, each low byte first,
        // while make_real() takes the segment first.
        RealAddr fn = make_real(uint16_t(info[14] | info[15] << 8), uint16_t(info[12] | info[13] << 8));
        EXPECT_EQ(fn, machine->vga().window_function());
        EXPECT_EQ(info[18] | info[19] << 8, 640);
        EXPECT_EQ(info[20] | info[21] << 8, 480);
    }
}

TEST_F(VesaBiosTest, SmallVideoMemoryDoesNotOfferTheMode) {
    // Mode 101h needs 640 * 480 = 307200 bytes, and 256 KB are only 262144. Both the query and the
    // set must then fail with 014Fh, not stay unanswered.
    cfg.vesa.vram_kb = 256;
    boot();
    EXPECT_EQ(mode_info().ax, 0x014F);
    EXPECT_EQ(set_101(), 0x014F);
}

TEST_F(VesaBiosTest, WindowsShowVideoMemoryAtTheirPositions) {
    cfg.vesa.granularity_kb = 4;
    boot();
    auto& vga = machine->vga();
    // Put there before the mode is set, so that the zero read afterwards comes from the mode set
    // and not from fresh memory.
    vga.vram_mut()[5] = 9;
    ASSERT_EQ(set_101(), 0x004F);
    EXPECT_EQ(vga.vram()[5], 0) << "setting the mode clears video memory";
    window()[0xFFFF] = 1;  // last byte of bank 0
    Regs r;
    r.ax = 0x4F05;
    r.bx = 0;
    r.dx = 16;  // 64 KB in 4 KB steps: bank 1
    int86(0x10, r);
    EXPECT_EQ(r.ax, 0x004F);
    window()[0] = 2;
    r.ax = 0x4F05;
    r.bx = 0;
    r.dx = 1;  // 4 KB into the memory
    int86(0x10, r);
    // The window now starts at 1000h, so the byte written at FFFFh of video memory appears 4096
    // lower in the segment, at EFFFh.
    EXPECT_EQ(window()[0xFFFF - 4096], 1) << "the window moved by one granule";
    window()[0] = 3;
    // The window function does what 4F05h does.
    Regs w;
    w.bx = 0;
    // Position 64 at 4 KB is 40000h. The last pixel is byte 639 + 479 * 640 = 307199 = 4AFFFh,
    // which leaves AFFFh within the window.
    w.dx = 64;
    call_far(vga.window_function(), w);
    window()[0xAFFF] = 4;  // pixel (639, 479)
    EXPECT_EQ(vga.vram()[0xFFFF], 1);
    EXPECT_EQ(vga.vram()[0x10000], 2);
    EXPECT_EQ(vga.vram()[0x1000], 3);
    EXPECT_EQ(vga.vram()[639 + 479 * 640], 4);
    // Two INT 10h calls and one far call: both routes count, and setting the mode adds nothing.
    EXPECT_EQ(vga.window_selects(), 3u);
    Screen s = machine->screen();
    EXPECT_EQ(s.width, 640);
    EXPECT_EQ(s.pixels[639 + 479 * 640], 4);
}

// The segment and video memory are one memory on every way: what is written
// through the one is in the other at once, with no machine call in between,
// whatever the granularity and position.
TEST_F(VesaBiosTest, WindowShowsTheSelectedBankAtOnce) {
    struct Case {
        uint16_t gran;
        uint16_t position;
    } cases[] = {
        {64, 0}, {64, 3}, {64, 7}, {16, 13}, {4, 64}, {4, 1}, {1, 64}, {1, 257}, {2, 3},
    };
    for (WindowPath path : kPaths)
        for (const Case& c : cases) {
            SCOPED_TRACE("granularity " + std::to_string(c.gran) + " KB, position " + std::to_string(c.position) +
                         ", " + path_name(path));
            cfg.vesa.granularity_kb = c.gran;
            cfg.vesa.window = path;
            boot();
            ASSERT_EQ(set_101(), 0x004F);
            auto& vga = machine->vga();
            VideoMemory v = vga.vram_mut();
            uint32_t base = uint32_t(c.position) * c.gran * 1024;
            for (uint32_t a = 0; a < 0x10000; ++a) v[base + a] = uint8_t(a * 7 + 1);
            ASSERT_TRUE(vga.select_window(0, c.position));
            // Keys show only positions that are whole pages.
            EXPECT_EQ(vga.window_keyed(), vga.window_path() == WindowPath::Keys && base % 4096 == 0);
            EXPECT_EQ(std::memcmp(window(), v.data() + base, 0x10000), 0) << "the segment shows the bank";
            window()[0x1234] = 0xA5;
            EXPECT_EQ(v[base + 0x1234], 0xA5);
            v[base + 0xFFFF] = 0x5A;
            EXPECT_EQ(window()[0xFFFF], 0x5A);
            VideoWindow program = video_window();
            program[0x4321] = 0x3C;
            EXPECT_EQ(v[base + 0x4321], 0x3C) << "through the program's view";
            EXPECT_EQ(std::as_const(program)[0xFFFF], 0x5A);
            // Another bank and back: nothing written is lost.
            ASSERT_TRUE(vga.select_window(0, 0));
            EXPECT_EQ(v[base + 0x1234], 0xA5);
            EXPECT_EQ(std::as_const(program)[0x10], v[0x10]) << "the same view follows the bank";
            ASSERT_TRUE(vga.select_window(0, c.position));
            EXPECT_EQ(window()[0x1234], 0xA5);
            EXPECT_EQ(ptr_of(make_real(0xA000, 0x1234)), window() + 0x1234);
            EXPECT_EQ(phys_of(window() + 0x1234), 0xA1234u) << "a pointer into the segment has its real-mode address";
        }
}

// The way a machine takes: the one asked for, keys only where the host has
// them, and the environment's choice (else plain) when the machine asks for none.
TEST_F(VesaBiosTest, WindowPathFallsBackToPlainWithoutKeys) {
    const bool keys = QUARVEL_VIDEO_MAPPING && host_has_keys();
    const WindowPath keys_or_plain = keys ? WindowPath::Keys : WindowPath::Plain;
    const char* saved = std::getenv("QUARVEL_VIDEO_WINDOW");
    std::string before = saved ? saved : "";
    struct Case {
        WindowPath asked;
        const char* env;  // null: unset
        WindowPath taken;
    } cases[] = {
        {WindowPath::Plain, nullptr, WindowPath::Plain}, {WindowPath::Plain, "keys", WindowPath::Plain},
        {WindowPath::Keys, nullptr, keys_or_plain},      {WindowPath::Keys, "plain", keys_or_plain},
        {WindowPath::Auto, nullptr, WindowPath::Plain},  {WindowPath::Auto, "plain", WindowPath::Plain},
        {WindowPath::Auto, "keys", keys_or_plain},       {WindowPath::Auto, "other", WindowPath::Plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(path_name(c.asked)) + (c.asked == WindowPath::Auto ? " (auto)" : "") + ", env " +
                     (c.env ? c.env : "unset"));
        if (c.env) setenv("QUARVEL_VIDEO_WINDOW", c.env, 1);
        else unsetenv("QUARVEL_VIDEO_WINDOW");
        cfg.vesa.window = c.asked;
        boot();
        EXPECT_EQ(machine->vga().window_path(), c.taken);
        ASSERT_EQ(set_101(), 0x004F);
        ASSERT_TRUE(machine->vga().select_window(0, 2));
        EXPECT_EQ(machine->vga().window_keyed(), c.taken == WindowPath::Keys);
        window()[5] = 0x99;
        EXPECT_EQ(machine->vga().vram()[2 * 0x10000 + 5], 0x99);
    }
    if (saved) setenv("QUARVEL_VIDEO_WINDOW", before.c_str(), 1);
    else unsetenv("QUARVEL_VIDEO_WINDOW");
}

// Banks selected in turn, more of them than the machine keeps at hand, some
// overlapping at 4 KB granularity: every byte of the segment always shows the
// selected position, whatever was touched there under another one.
TEST_F(VesaBiosTest, EveryPageShowsTheSelectedPositionAfterManyChanges) {
    struct Case {
        uint16_t gran;
        std::vector<uint16_t> positions;
    } cases[] = {
        {64, {3, 4, 3, 4, 3, 4, 0, 1, 2, 5, 6, 7, 8, 9, 3, 4, 15, 3}},
        {4, {48, 64, 49, 63, 48, 0, 1, 2, 3, 4, 5, 6, 7, 8, 64, 48, 240}},
    };
    for (WindowPath path : kPaths)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.gran) + " KB, " + path_name(path));
            cfg.vesa.granularity_kb = c.gran;
            cfg.vesa.window = path;
            boot();
            ASSERT_EQ(set_101(), 0x004F);
            auto& vga = machine->vga();
            VideoMemory v = vga.vram();
            uint8_t stamp = 1;
            for (uint16_t pos : c.positions) {
                ASSERT_TRUE(vga.select_window(0, pos));
                uint32_t base = uint32_t(pos) * c.gran * 1024;
                // Each page: what is there must be video memory's byte; then one more byte written.
                for (uint32_t page = 0; page < 16; ++page) {
                    uint32_t at = page * 4096 + (pos * 37u + page * 101u) % 4096;
                    ASSERT_EQ(window()[page * 4096 + 17], v[base + page * 4096 + 17]) << "position " << pos;
                    window()[at] = stamp;
                    ASSERT_EQ(v[base + at], stamp);
                    ++stamp;
                    if (stamp == 0) stamp = 1;
                }
            }
            // What every position's writes left is in video memory, and the segment
            // shows the last position exactly.
            uint32_t base = uint32_t(c.positions.back()) * c.gran * 1024;
            EXPECT_EQ(std::memcmp(window(), v.data() + base, 0x10000), 0);
        }
}

// Machines alive at the same time share the host's few protection keys: the
// ones that get none show banks plainly, and every one shows its own video
// memory.
TEST_F(VesaBiosTest, ManyMachinesAtOnceEachShowTheirOwnBanks) {
    std::vector<std::unique_ptr<Machine>> machines;
    for (int n = 0; n < 5; ++n) {
        machines.push_back(std::make_unique<Machine>(cfg, &fe));
        Regs r;
        r.ax = 0x4F02;
        r.bx = 0x101;
        int86(0x10, r);
        ASSERT_EQ(r.ax, 0x004F);
    }
    for (int round = 0; round < 3; ++round) {
        for (size_t n = 0; n < machines.size(); ++n) {
            Vga& vga = machines[n]->vga();
            uint16_t bank = uint16_t((n + round) % 8);
            ASSERT_TRUE(vga.select_window(0, bank));
            machines[n]->program_ptr(0xA0000)[0x4321 + round] = uint8_t(0x40 + n * 8 + bank);
        }
    }
    for (size_t n = 0; n < machines.size(); ++n) {
        SCOPED_TRACE("machine " + std::to_string(n));
        VideoMemory v = machines[n]->vga().vram();
        for (int round = 0; round < 3; ++round) {
            uint16_t bank = uint16_t((n + round) % 8);
            EXPECT_EQ(v[bank * 0x10000u + 0x4321 + round], 0x40 + n * 8 + bank);
        }
    }
    while (!machines.empty()) machines.pop_back();  // the newest first, as they nest
}

// The machine's own file reads and writes reach the segment as the program
// does: a page the program has not touched since a bank change is no obstacle.
TEST_F(VesaBiosTest, FilesReadIntoAndWrittenFromTheWindow) {
    std::string bytes(40000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 13 + 5);
    dir.write("pic.raw", bytes);
    for (WindowPath path : kPaths) {
        SCOPED_TRACE(path_name(path));
        cfg.vesa.window = path;
        boot();
        ASSERT_EQ(set_101(), 0x004F);
        auto& vga = machine->vga();
        ASSERT_TRUE(vga.select_window(0, 2));
        window()[0] = 1;
        ASSERT_TRUE(vga.select_window(0, 1));
        DosFile* f = dos_fopen("pic.raw", "rb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(dos_fread(window() + 0x100, 1, bytes.size(), f), bytes.size());
        dos_fclose(f);
        EXPECT_EQ(std::memcmp(vga.vram().data() + 0x10100, bytes.data(), bytes.size()), 0);
        ASSERT_TRUE(vga.select_window(0, 2));
        ASSERT_TRUE(vga.select_window(0, 1));
        f = dos_fopen("copy.raw", "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(dos_fwrite(window() + 0x100, 1, bytes.size(), f), bytes.size());
        dos_fclose(f);
        EXPECT_EQ(testsupport::read_file(dir.path() / "COPY.RAW"), bytes);
    }
}

// A file read into the segment, or written from it, stops at the segment's
// end: the bank after it is not the program's memory there.
TEST_F(VesaBiosTest, FilesInTheWindowStopAtItsEnd) {
    dir.write("big.raw", std::string(0x3000, '\x5A'));
    for (WindowPath path : kPaths) {
        SCOPED_TRACE(path_name(path));
        cfg.vesa.window = path;
        boot();
        ASSERT_EQ(set_101(), 0x004F);
        auto& vga = machine->vga();
        ASSERT_TRUE(vga.select_window(0, 1));
        DosFile* f = dos_fopen("big.raw", "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(dos_fread(window() + 0xF000, 1, 0x3000, f), 0x1000u);
        dos_fclose(f);
        EXPECT_EQ(vga.vram()[0x1FFFF], 0x5A);
        EXPECT_EQ(vga.vram()[0x20000], 0) << "the next bank is untouched";
        EXPECT_EQ(machine->phys(0xB0000)[0], 0) << "and so is the memory after the segment";
        f = dos_fopen("out.raw", "wb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(dos_fwrite(window() + 0xF800, 1, 0x1000, f), 0x800u);
        dos_fclose(f);
        EXPECT_EQ(testsupport::read_file(dir.path() / "OUT.RAW"), std::string(0x800, '\x5A'));
    }
}

// A system call cannot fault the window's pages in for the program: once
// exposed, a plain read() into the segment and a write() from it work.
TEST_F(VesaBiosTest, ExposedWindowTakesSystemCalls) {
    std::string bytes(0xF000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + 3);
    auto path = dir.write("raw.bin", bytes);
    for (WindowPath way : kPaths) {
        SCOPED_TRACE(path_name(way));
        cfg.vesa.window = way;
        boot();
        ASSERT_EQ(set_101(), 0x004F);
        auto& vga = machine->vga();
        ASSERT_TRUE(vga.select_window(0, 3));
        window()[0x2000] = 1;  // some pages in place for bank 3
        ASSERT_TRUE(vga.select_window(0, 2));
        window()[0x5000] = 2;  // and some for bank 2
        ASSERT_TRUE(vga.select_window(0, 3));
        vga.expose(window() + 0x800, bytes.size());
        int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::read(fd, window() + 0x800, bytes.size()), ssize_t(bytes.size()));
        ::close(fd);
        EXPECT_EQ(std::memcmp(vga.vram().data() + 3 * 0x10000 + 0x800, bytes.data(), bytes.size()), 0);
        EXPECT_EQ(vga.vram()[2 * 0x10000 + 0x5000], 2);
        ASSERT_TRUE(vga.select_window(0, 2));
        ASSERT_TRUE(vga.select_window(0, 3));
        vga.expose(window() + 0x800, bytes.size());
        fd = ::open((dir.path() / "out.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::write(fd, window() + 0x800, bytes.size()), ssize_t(bytes.size()));
        ::close(fd);
        EXPECT_EQ(testsupport::read_file(dir.path() / "out.bin"), bytes);
    }
}

TEST_F(VesaBiosTest, WindowPastTheCardsMemoryReadsZeroAndKeepsNothing) {
    cfg.vesa.vram_kb = 1024;
    for (WindowPath path : kPaths) {
        SCOPED_TRACE(path_name(path));
        cfg.vesa.window = path;
        boot();
        ASSERT_EQ(set_101(), 0x004F);
        auto& vga = machine->vga();
        ASSERT_TRUE(vga.select_window(0, 15));  // the last 64 KB
        window()[0xFFFF] = 9;
        ASSERT_TRUE(vga.select_window(0, 16));  // past the end
        EXPECT_EQ(window()[0], 0);
        window()[0] = 3;
        ASSERT_TRUE(vga.select_window(0, 15));
        EXPECT_EQ(window()[0xFFFF], 9);
        ASSERT_TRUE(vga.select_window(0, 16));
        EXPECT_EQ(window()[0], 0);
        EXPECT_EQ(vga.vram().size(), 1024u * 1024u);
    }
    // At 4 KB granularity a window can run past the end: its first part is
    // the card's memory, the rest reads 0 and forgets what was written.
    cfg.vesa.granularity_kb = 4;
    for (WindowPath path : kPaths) {
        SCOPED_TRACE(std::string("4 KB, ") + path_name(path));
        cfg.vesa.window = path;
        boot();
        ASSERT_EQ(set_101(), 0x004F);
        auto& vga = machine->vga();
        vga.vram_mut()[1024 * 1024 - 1] = 0x44;
        ASSERT_TRUE(vga.select_window(0, 255));  // the last 4 KB of the card, then 60 KB beyond
        EXPECT_EQ(window()[0xFFF], 0x44);
        EXPECT_EQ(window()[0x1000], 0);
        window()[0x1000] = 7;
        window()[0xFFFF] = 8;
        ASSERT_TRUE(vga.select_window(0, 254));
        EXPECT_EQ(window()[0x1FFF], 0x44);
        EXPECT_EQ(window()[0x2000], 0) << "written past the end, gone";
        ASSERT_TRUE(vga.select_window(0, 255));
        EXPECT_EQ(window()[0x1000], 0);
        EXPECT_EQ(window()[0xFFFF], 0);
    }
}

// A card with a read-only window A and a write-only window B: the segment
// shows the window selected last, so an access of the other kind while the
// other window sits at another bank would be served from the wrong bank. With
// the checks on, such an access through the program's view is recorded; the
// access still goes to the bank shown.
TEST_F(VesaBiosTest, GuardedCardRecordsAccessesThroughTheWrongWindow) {
    struct Case {
        const char* what;
        bool check;
        uint16_t pos_a, pos_b;
        char last;
        bool write;
        bool recorded;
    } cases[] = {
        {"write through B, A elsewhere", true, 0, 1, 'B', true, false},
        {"read through B, A elsewhere", true, 0, 1, 'B', false, true},
        {"write through A, B elsewhere", true, 1, 2, 'A', true, true},
        {"read through A, B elsewhere", true, 1, 2, 'A', false, false},
        {"read with both at one bank", true, 3, 3, 'B', false, false},
        {"write with both at one bank", true, 3, 3, 'A', true, false},
        {"read through B without checks", false, 0, 1, 'B', false, false},
    };
    for (WindowPath path : kPaths)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + path_name(path));
            cfg.vesa.window = path;
            cfg.vesa.check_windows = c.check;
            cfg.vesa.win_a = {true, true, false};
            cfg.vesa.win_b = {true, false, true};
            boot();
            ASSERT_EQ(set_101(), 0x004F);
            auto& vga = machine->vga();
            VideoMemory v = vga.vram_mut();
            for (int bank = 0; bank < 4; ++bank) v[bank * 0x10000u + 0x100] = uint8_t(0x10 + bank);
            int first = c.last == 'A' ? 1 : 0;
            ASSERT_TRUE(vga.select_window(first, first ? c.pos_b : c.pos_a));
            ASSERT_TRUE(vga.select_window(1 - first, first ? c.pos_a : c.pos_b));
            uint16_t shown = c.last == 'A' ? c.pos_a : c.pos_b;
            VideoWindow seg = video_window();
            if (c.write) {
                seg[0x100] = 0x77;
                EXPECT_EQ(v[shown * 0x10000u + 0x100], 0x77);
            } else {
                EXPECT_EQ(std::as_const(seg)[0x100], 0x10 + shown);
            }
            std::vector<WindowMisuse> got = vga.take_window_misuses();
            ASSERT_EQ(got.size(), c.recorded ? 1u : 0u);
            if (c.recorded) {
                EXPECT_EQ(got[0].write, c.write);
                EXPECT_EQ(got[0].window, c.last == 'A' ? 0 : 1);
                EXPECT_EQ(got[0].offset, 0x100);
                EXPECT_EQ(got[0].position, shown);
                // Until the next selection every access goes straight on, unrecorded.
                seg[0x101] = 0x78;
                EXPECT_EQ(std::as_const(seg)[0x101], 0x78);
            }
            EXPECT_TRUE(vga.take_window_misuses().empty());
        }
}

#if QUARVEL_VIDEO_MAPPING
// The keys' fault handler takes only faults of its segments.
TEST_F(VesaBiosTest, FaultsOutsideAKeyedWindowStillEndTheProgram) {
    cfg.vesa.window = WindowPath::Keys;
    boot();
    if (machine->vga().window_path() != WindowPath::Keys) GTEST_SKIP() << "the host has no protection keys";
    ASSERT_EQ(set_101(), 0x004F);
    ASSERT_TRUE(machine->vga().select_window(0, 1));
    window()[0] = 1;
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    EXPECT_DEATH(*static_cast<volatile uint8_t*>(page) = 1, "");
    munmap(page, 4096);
}
#endif

TEST_F(VesaBiosTest, MissingWindowCannotBeSelected) {
    boot();
    set_101();
    Regs r;
    r.ax = 0x4F05;
    // The default card has window A alone, so the call is known but fails, with AH = 1.
    r.bx = 1;  // window B
    r.dx = 1;
    int86(0x10, r);
    EXPECT_EQ(r.ax, 0x014F);
}

TEST_F(VesaBiosTest, LogicalLineLength) {
    cfg.vesa.line_pixels = 1024;
    boot();
    set_101();
    Regs r;
    r.ax = 0x4F06;
    // BL = 1 reads the line length and BL = 0 sets it, in pixels in CX. Only the set is counted,
    // which is why one is expected after two calls.
    r.bx = 1;
    int86(0x10, r);
    EXPECT_EQ(r.cx, 1024);
    r.ax = 0x4F06;
    r.bx = 0;
    r.cx = 640;
    int86(0x10, r);
    EXPECT_EQ(r.ax, 0x004F);
    EXPECT_EQ(machine->vga().bytes_per_line(), 640);
    EXPECT_EQ(machine->vga().line_length_sets(), 1u);
}

// Calls the XMS driver as a program does: find_driver() must run after boot() and before call() or
// move(), since both go through entry.
class XmsTest : public MachineTest {
protected:
    RealAddr entry = 0;
    // INT 2Fh function 4300h answers AL = 80h when a driver is present; only then does 4310h
    // return its entry point in ES:BX.
    void find_driver() {
        Regs r;
        r.ax = 0x4300;
        int86(0x2F, r);
        ASSERT_EQ(r.al(), 0x80);
        r.ax = 0x4310;
        int86(0x2F, r);
        entry = make_real(r.es, r.bx);
    }
    Regs call(uint16_t ax, uint16_t dx = 0, uint16_t ds = 0, uint16_t si = 0) {
        Regs r;
        r.ax = ax;
        r.dx = dx;
        r.ds = ds;
        r.si = si;
        call_far(entry, r);
        return r;
    }
    // Builds the 16-byte move record byte by byte, because the offsets at 6 and the handle at 10
    // follow a 4-byte length and a 2-byte handle without padding. Handle 0 means conventional
    // memory, and its offset is then a segment:offset address. The record is freed after the call,
    // so only the registers come back.
    Regs move(uint32_t len, uint16_t sh, uint32_t so, uint16_t dh, uint32_t doff) {
        auto* rec = static_cast<uint8_t*>(farmalloc(16));
        auto p32 = [&](int at, uint32_t v) {
            for (int i = 0; i < 4; ++i) rec[at + i] = uint8_t(v >> (8 * i));
        };
        p32(0, len);
        rec[4] = uint8_t(sh);
        rec[5] = uint8_t(sh >> 8);
        p32(6, so);
        rec[10] = uint8_t(dh);
        rec[11] = uint8_t(dh >> 8);
        p32(12, doff);
        Regs r = call(0x0B00, 0, real_seg(real_of(rec)), real_off(real_of(rec)));
        farfree(rec);
        return r;
    }
};

TEST_F(XmsTest, NoDriverWhenThereIsNoExtendedMemory) {
    cfg.xms_kb = 0;
    boot();
    Regs r;
    r.ax = 0x4300;
    int86(0x2F, r);
    EXPECT_NE(r.al(), 0x80);
}

TEST_F(XmsTest, AllocateMoveAndFree) {
    cfg.xms_kb = 2048;
    boot();
    find_driver();
    // Function 08h returns the total free KB in DX and the largest free block in AX. After 1000 KB
    // are taken, 1048 remain, so the request for 1100 must fail.
    EXPECT_EQ(call(0x0800).dx, 2048);
    Regs a = call(0x0900, 1000);
    ASSERT_EQ(a.ax, 1);
    uint16_t h = a.dx;
    EXPECT_EQ(call(0x0800).ax, 1048);
    EXPECT_EQ(call(0x0900, 1100).bl(), uint8_t(XmsError::OutOfMemory));

    auto* buf = static_cast<uint8_t*>(farmalloc(64));
    for (int i = 0; i < 64; ++i) buf[i] = uint8_t(i + 1);
    uint32_t conv = real_of(buf);
    // Ends exactly at the block's last byte, the highest offset allowed for 64 bytes. The refused
    // case with - 62 runs 2 bytes past the end.
    EXPECT_EQ(move(64, 0, conv, h, 1000 * 1024 - 64).ax, 1);
    // Cleared first, so that the 64 in the last byte can only have come back from extended memory.
    std::fill(buf, buf + 64, 0);
    EXPECT_EQ(move(64, h, 1000 * 1024 - 64, 0, conv).ax, 1);
    EXPECT_EQ(buf[63], 64);

    struct Refused {
        const char* what;
        uint32_t len;
        uint16_t sh;
        uint32_t so;
        uint16_t dh;
        uint32_t doff;
        XmsError error;
    } refused[] = {
        {"odd length", 63, 0, conv, h, 0, XmsError::InvalidLength},
        {"past the block's end", 64, 0, conv, h, 1000 * 1024 - 62, XmsError::InvalidDestOffset},
        {"unknown source handle", 64, 77, 0, 0, conv, XmsError::InvalidSourceHandle},
        {"source past the end", 64, h, 1000 * 1024, 0, conv, XmsError::InvalidSourceOffset},
    };
    // Copies of both sides, taken before the refused moves, to show that a move is checked
    // completely before a byte is written.
    std::vector<uint8_t> before = *machine->xms().block(h);
    std::vector<uint8_t> conv_before(buf, buf + 64);
    for (auto& c : refused) {
        Regs r = move(c.len, c.sh, c.so, c.dh, c.doff);
        EXPECT_EQ(r.ax, 0) << c.what;
        EXPECT_EQ(r.bl(), uint8_t(c.error)) << c.what;
    }
    EXPECT_EQ(*machine->xms().block(h), before) << "a refused move changes nothing";
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 64), conv_before);
    EXPECT_EQ(call(0x0A00, h).ax, 1);
    // The handle is dead after the first free, so a second one is refused, and the full 2048 KB
    // are available again.
    EXPECT_EQ(call(0x0A00, h).bl(), uint8_t(XmsError::InvalidHandle));
    EXPECT_EQ(call(0x0800).dx, 2048);
}
