/*
 * Checks the machine's conventional memory, its software interrupts, the ways a program ends, and
 * the interrupt controller. The fixture tests set cfg first and then call boot(), after which free
 * functions such as farmalloc, setvect and int86 act on that machine. The test of reused memory
 * builds its machines directly, because their lifetimes are what it is about. The controller test
 * needs no machine and drives a bare Pic through raise, acknowledge and end of interrupt.
 */
#include <algorithm>
#include <cstring>

#include "pc/pic.h"
#include "pc/run_main.h"
#include "pc/vga.h"
#include "support/test_machine.h"

using namespace pc;
using testsupport::MachineTest;

class MemoryTest : public MachineTest {};

TEST_F(MemoryTest, BlocksAreParagraphAlignedAndRoundTripThroughRealAddresses) {
    boot();
    auto* a = static_cast<uint8_t*>(farmalloc(5000));
    auto* b = static_cast<uint8_t*>(farmalloc(67584));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(phys_of(a) % 16, 0u);
    EXPECT_EQ(phys_of(b) % 16, 0u);
    EXPECT_GE(phys_of(b), phys_of(a) + 5000);
    RealAddr r = real_of(b + 17);
    // The offset stays within 0 to 15, so real_of() puts as much of the address as it can into the
    // segment.
    EXPECT_EQ(real_off(r), (phys_of(b) + 17) & 15);
    EXPECT_EQ(ptr_of(r), b + 17);
    // A segment counts 16 bytes: 0xA000 * 16 + 0x10 is 0xA0010.
    EXPECT_EQ(real_phys(make_real(0xA000, 0x0010)), 0xA0010u);
}

TEST_F(MemoryTest, AllocationFailsPastTheConfiguredSizeAndFreedBlocksAreReused) {
    cfg.conventional_kb = 128;  // 80 KB left above DOS and the program
    boot();
    void* a = farmalloc(40000);
    void* b = farmalloc(40000);
    ASSERT_TRUE(a && b);
    // 80 KB are 81920 bytes, and the two blocks take 80000 of them, so less than 2000 remain.
    EXPECT_EQ(farmalloc(10000), nullptr);
    farfree(a);
    void* c = farmalloc(30000);
    // Only the hole that a left can hold 30000 bytes, so the new block must start at the same
    // address.
    EXPECT_EQ(c, a);
    EXPECT_EQ(farmalloc(0), nullptr);
}

// Static buffers lie in the program's data segment, inside its image: they
// have real-mode addresses below the memory farmalloc hands out and take
// nothing from it, even when that memory is used up.
TEST_F(MemoryTest, StaticBuffersComeFromTheProgramImageNotFromFreeMemory) {
    cfg.conventional_kb = 64;  // 16 KB above DOS and the program
    boot();
    uint32_t free_before = machine->free_paragraphs();
    // A paragraph is 16 bytes, so this one block takes everything that is free.
    void* all = farmalloc(free_before * 16);
    ASSERT_NE(all, nullptr);
    // Only the addresses of these variables matter: they tell static_data() whose buffer is asked
    // for.
    static int owner_a, owner_b;
    auto* a = static_cast<uint8_t*>(static_data(&owner_a, 350));
    auto* b = static_cast<uint8_t*>(static_data(&owner_b, 16));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(phys_of(a) % 16, 0u);
    EXPECT_GE(phys_of(b), phys_of(a) + 350) << "no overlap";
    EXPECT_LT(phys_of(b) + 16, phys_of(all)) << "below the free memory";
    EXPECT_TRUE(std::all_of(a, a + 350, [](uint8_t v) { return v == 0; }));
    a[0] = 7;
    EXPECT_EQ(static_data(&owner_a, 350), a) << "the same bytes for the same owner";
    EXPECT_EQ(a[0], 7);
    EXPECT_EQ(static_data(&owner_a, 351), nullptr) << "more than it took";
    static int big;
    EXPECT_EQ(static_data(&big, 64 * 1024), nullptr) << "larger than the data segment";
    farfree(all);
    EXPECT_EQ(machine->free_paragraphs(), free_before);
}

// A machine made after another one ran takes that one's memory again: it
// starts exactly as one on new memory, video memory included.
TEST_F(MemoryTest, ANewMachineStartsCleanAfterAnotherRan) {
    {
        Machine used(cfg, &fe);
        Regs r;
        r.ax = 0x4F02;
        r.bx = 0x101;
        int86(0x10, r);
        ASSERT_EQ(r.ax, 0x004F);
        // Bank 5 covers video memory from 0x50000 to 0x5FFFF. The fill of the address space below
        // writes it through the segment at A000, and the fill of video memory goes on from
        // 0x60000.
        ASSERT_TRUE(used.vga().select_window(0, 5));
        std::memset(used.mem(), 0xA5, AddressSpace::kBytes);  // the window included
        VideoMemory v = used.vga().vram_mut();
        std::memset(v.data() + 0x60000, 0x5A, v.size() - 0x60000);
    }
    // The block above has ended the life of `used`, which frees its memory for this machine. The
    // order of these two lines decides which of them gets the used memory.
    Machine again(cfg, &fe);  // on the memory `used` left
    Machine fresh(cfg, &fe);  // that memory is taken: new memory
    EXPECT_EQ(std::memcmp(again.mem(), fresh.mem(), AddressSpace::kBytes), 0);
    VideoMemory a = again.vga().vram();
    ASSERT_EQ(a.size(), fresh.vga().vram().size());
    EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(MemoryTest, SoftwareInterruptsReachInstalledHandlersWithTheirRegisters) {
    boot();
    // The handler becomes a plain procedure address and so cannot capture; the counter has to be
    // static.
    static int calls;
    calls = 0;
    FarProc handler = [] {
        ++calls;
        // The handler sees the caller's registers here, and what it leaves in them comes back in
        // r: 40 + 2 gives 42.
        Regs& r = cpu_regs();
        r.ax = uint16_t(r.bx + r.cx);
    };
    RealAddr old = getvect(0x60);
    setvect(0x60, far_proc(handler));
    EXPECT_EQ(far_proc(handler), getvect(0x60));  // one address per procedure
    EXPECT_NE(old, getvect(0x60));
    Regs r;
    r.bx = 40;
    r.cx = 2;
    int86(0x60, r);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(r.ax, 42);
    // The vector table is plain memory at 0000:0000.
    EXPECT_EQ(peekw(0, 0x60 * 4 + 2), real_seg(getvect(0x60)));
}

TEST_F(MemoryTest, ExitRunsAtexitFunctionsLastFirstAndUnwindsWithTheStatus) {
    boot();
    static std::string order;
    order.clear();
    dos_atexit([] { order += "a"; });
    dos_atexit([] { order += "b"; });
    try {
        // dos_exit leaves by throwing ProgramExit, so the order can only be checked after the
        // catch.
        dos_exit(7);
        FAIL() << "exit returned";
    } catch (const ProgramExit& e) {
        EXPECT_EQ(e.status, 7);
    }
    EXPECT_EQ(order, "ba");
}

TEST_F(MemoryTest, AMainRunsWithItsCommandLineAndEndsByReturnOrExitAsChosen) {
    static std::string order, seen;
    struct Case {
        const char* what;
        pc::DosMain main;
        OnReturn on_return;
        int status;
        const char* atexit_order;
    };
    auto returns_3 = [](int argc, char** argv) {
        dos_atexit([] { order += "a"; });
        for (int i = 0; i < argc; ++i) seen += std::string(argv[i]) + "|";
        // The argument list must end with a null pointer after its last entry, as C requires.
        if (argv[argc] != nullptr) seen += "unterminated";
        return 3;
    };
    auto exits_5 = [](int, char**) -> int {
        dos_atexit([] { order += "b"; });
        dos_exit(5);
    };
    const Case cases[] = {
        {"returning ends it as exit does", returns_3, OnReturn::Exit, 3, "a"},
        {"returning keeps the machine as main left it", returns_3, OnReturn::Keep, 3, ""},
        {"exit ends it whatever the choice", exits_5, OnReturn::Keep, 5, "b"},
    };
    for (const Case& c : cases) {
        // A new machine for each case drops the exit functions of the one before. The second case
        // leaves its "a" registered but not run, and it must not show up in the third.
        boot();
        order.clear();
        seen.clear();
        EXPECT_EQ(run_main(c.main, {"D:\\PROG.EXE", "ONE", "two words"}, c.on_return), c.status) << c.what;
        EXPECT_EQ(order, c.atexit_order) << c.what;
    }
    boot();
    seen.clear();
    // The last case above does not write to seen, so the arguments are checked in a run of their
    // own. "two words" must stay one argument.
    run_main(returns_3, {"D:\\PROG.EXE", "ONE", "two words"}, OnReturn::Keep);
    EXPECT_EQ(seen, "D:\\PROG.EXE|ONE|two words|");
}

TEST(Pic, DeliversTheHighestPriorityUnmaskedRequestUntilEndOfInterrupt) {
    Pic pic;
    // A set bit closes its line: 0xFE leaves only bit 0 clear.
    pic.set_mask(0xFE);  // only the timer open
    pic.raise(1);
    EXPECT_EQ(pic.pending(), -1);
    pic.raise(0);
    EXPECT_EQ(pic.pending(), 0);
    pic.acknowledge(0);
    pic.raise(0);
    EXPECT_EQ(pic.pending(), -1) << "a line in service blocks itself";
    pic.write_command(0x20);
    EXPECT_EQ(pic.pending(), 0);
    pic.set_mask(0x00);
    pic.acknowledge(0);
    pic.write_command(0x20);
    EXPECT_EQ(pic.pending(), 1) << "a masked request waits at the controller";
}
