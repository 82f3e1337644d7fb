// Mode 0x101 set-up: window choice, granularity, refusals, the line length,
// and the bank window operations themselves.
#include <functional>

#include "vesa_fixture.h"

using namespace vesatest;

namespace {

class ModeTest : public VesaFixture {
protected:
    pc::Machine& boot_card(uint16_t gran, pc::VesaWindow a, pc::VesaWindow b) {
        cfg.vesa.granularity_kb = gran;
        cfg.vesa.win_a = a;
        cfg.vesa.win_b = b;
        return boot();
    }
    // Lets `edit` change the BIOS's answers: called after every INT 10h with
    // the registers as they went in and as they came back.
    void filter_bios(pc::Machine& m, std::function<void(const pc::Regs& in, pc::Regs& out)> edit) {
        pc::RealAddr bios = m.vector(0x10);
        m.set_vector(0x10, m.register_service([&m, bios, edit](pc::Regs& r) {
            pc::Regs in = r;
            m.call_interrupt(bios);
            edit(in, r);
        }));
    }
    static void expect_untouched_state() {
        EXPECT_EQ(inst::VESA_RD_WIN, 2);
        EXPECT_EQ(inst::VESA_WR_WIN, 2);
        EXPECT_EQ(inst::VESA_GRAN, 1);
        EXPECT_EQ(inst::WIN_FUNC, 0u);
    }
};

struct WindowCase {
    pc::VesaWindow a, b;
    int16_t rd, wr;
};

TEST_F(ModeTest, ReadingPrefersWindowAAndWritingWindowB) {
    const WindowCase cases[] = {
        {kRW, kNone, 0, 0},                                          // one read/write window
        {kRO, kWO, 0, 1},                                            // A for reading, B for writing
        {kRW, kRW, 0, 1},                                            // both able: reading through A, writing through B
        {kWO, kRO, 1, 0},                                            // the other way round
        {kRW, kRO, 0, 0},   {kNone, kRW, 1, 1}, {kRO, kNone, 0, 2},  // nothing to write through
    };
    for (const auto& c : cases) {
        inst::reset_state();
        boot_card(64, c.a, c.b);
        ASSERT_EQ(inst::set_640_480(), 1);
        EXPECT_EQ(inst::VESA_RD_WIN, c.rd) << "A " << c.a.readable << c.a.writable << " B " << c.b.exists;
        EXPECT_EQ(inst::VESA_WR_WIN, c.wr) << "A " << c.a.readable << c.a.writable << " B " << c.b.exists;
    }
}

TEST_F(ModeTest, GranularityGivesPositionsPerBankAndTheModeIsOn) {
    const std::pair<uint16_t, int16_t> cases[] = {{64, 1}, {32, 2}, {16, 4}, {8, 8}, {4, 16}, {2, 32}, {1, 64}};
    for (auto [kb, gran] : cases) {
        inst::reset_state();
        pc::Machine& m = boot_card(kb, kRW, kNone);
        ASSERT_EQ(inst::set_640_480(), 1) << kb;
        EXPECT_EQ(inst::VESA_GRAN, gran) << kb;
        EXPECT_EQ(inst::WIN_FUNC, m.vga().window_function()) << kb;
        EXPECT_NE(inst::WIN_FUNC, 0u);
        EXPECT_EQ(m.vga().mode(), pc::Vga::kVesaMode);
        EXPECT_EQ(m.vga().bytes_per_line(), 640);
        // The mode information landed in VESA_BUF: width and height of the mode.
        EXPECT_EQ(inst::VESA_BUF[18] | inst::VESA_BUF[19] << 8, 640);
        EXPECT_EQ(inst::VESA_BUF[20] | inst::VESA_BUF[21] << 8, 480);
    }
}

TEST_F(ModeTest, NoUsableVesaBiosAnswersZeroAndChangesNothing) {
    struct Case {
        const char* what;
        bool present;
        uint16_t gran;
        uint32_t vram_kb;
    };
    const Case cases[] = {
        {"no VESA BIOS", false, 64, 1024},
        {"mode 0x101 not offered", true, 64, 256},
        {"granularity 0", true, 0, 1024},
        {"granularity not dividing 64 KB", true, 3, 1024},
        {"granularity above 64 KB", true, 128, 1024},
    };
    for (const auto& c : cases) {
        inst::reset_state();
        cfg.vesa.present = c.present;
        cfg.vesa.vram_kb = c.vram_kb;
        pc::Machine& m = boot_card(c.gran, kRW, kRW);
        EXPECT_EQ(inst::set_640_480(), 0) << c.what;
        expect_untouched_state();
        EXPECT_EQ(m.vga().mode(), 3) << c.what;
    }
}

TEST_F(ModeTest, RefusedModeSwitchAnswersZeroAfterTheWindowChoice) {
    pc::Machine& m = boot_card(64, kRO, kWO);
    filter_bios(m, [](const pc::Regs& in, pc::Regs& out) {
        if (in.ax == 0x4F02) out.ax = 0x014F;
    });
    EXPECT_EQ(inst::set_640_480(), 0);
    EXPECT_EQ(inst::VESA_RD_WIN, 0);
    EXPECT_EQ(inst::VESA_WR_WIN, 1);
}

TEST_F(ModeTest, LogicalLineLengthIsSetOnlyWhenNot640) {
    for (uint16_t pixels : {uint16_t(640), uint16_t(800), uint16_t(1024)}) {
        inst::reset_state();
        cfg.vesa.line_pixels = pixels;
        pc::Machine& m = boot_card(64, kRW, kNone);
        ASSERT_EQ(inst::set_640_480(), 1);
        EXPECT_EQ(m.vga().bytes_per_line(), 640) << pixels;
        EXPECT_EQ(m.vga().line_length_sets(), pixels == 640 ? 0u : 1u) << pixels;
    }
}

TEST_F(ModeTest, WindowOutsideSegmentA000IsNotUsed) {
    pc::Machine& m = boot_card(64, kRW, kRW);
    filter_bios(m, [&m](const pc::Regs& in, pc::Regs&) {
        if (in.ax != 0x4F01) return;
        uint8_t* info = m.phys(in.es * 16u + in.di);
        info[10] = 0x00;  // WinBSegment = B000h
        info[11] = 0xB0;
    });
    ASSERT_EQ(inst::set_640_480(), 1);
    EXPECT_EQ(inst::VESA_RD_WIN, 0);
    EXPECT_EQ(inst::VESA_WR_WIN, 0) << "window B at B000h is not written through";
}

TEST_F(ModeTest, WindowsSmallerThan64KbCountAsNoUsableVesa) {
    pc::Machine& m = boot_card(4, kRW, kNone);
    filter_bios(m, [&m](const pc::Regs& in, pc::Regs&) {
        if (in.ax == 0x4F01) m.phys(in.es * 16u + in.di)[6] = 32;
    });
    EXPECT_EQ(inst::set_640_480(), 0);
    expect_untouched_state();
    EXPECT_EQ(m.vga().mode(), 3);
}

// The bank operations: set_win and next_win through INT 10h on one window,
// inc_win through the window function on the write and then the read window.
TEST_F(ModeTest, BankOperationsSelectTheirWindows) {
    Card card{"split", 16, kRO, kWO};
    start(card, false);
    uint16_t pos = 8;
    inst::set_win(1, pos);
    inst::next_win(0, pos);
    EXPECT_EQ(pos, 12);
    inst::inc_win(pos);
    EXPECT_EQ(pos, 16);
    EXPECT_EQ(log, (Log{{'I', 1, 8}, {'I', 0, 12}, {'F', 1, 16}, {'F', 0, 16}}));
    EXPECT_EQ(machine->vga().window_position(0), 16);
    EXPECT_EQ(machine->vga().window_position(1), 16);
}

TEST_F(ModeTest, WithoutWindowFunctionBankStepsGoThroughInt10) {
    pc::Machine& m = boot_card(4, kRW, kNone);
    m.vga().set_window_function(0);
    hook_log(m);
    ASSERT_EQ(inst::set_640_480(), 1);
    EXPECT_EQ(inst::WIN_FUNC, 0u);
    model.assign(vram().begin(), vram().end());
    log.clear();
    // A screen row through the boundary of banks 0 and 1.
    auto pix = numbered(640, 1);
    inst::spic_vesa(0, 102, block(640, 1, pix));
    model_copy(0, 102, pix, 640, 0, 0, 640, 1, -1);
    EXPECT_VRAM_IS_MODEL();
    EXPECT_EQ(log, (Log{{'I', 0, 0}, {'I', 0, 16}, {'I', 0, 16}}));
}

// With granularity 4 KB the last visible pixel lies in bank 4 at offset
// 0xAFFF: window position 64.
TEST_F(ModeTest, LastVisiblePixelOnA4KbCard) {
    start({"A_4k", 4, kRW, kNone});
    inst::lineh_v(639, 479, 1, 0xC3);
    at(639, 479) = 0xC3;
    EXPECT_EQ(log, (Log{{'I', 0, 64}}));
    EXPECT_EQ(pc::ptr_of(pc::make_real(0xA000, 0))[0xAFFF], 0xC3);
    EXPECT_VRAM_IS_MODEL();
}

// On a card with a read-only and a write-only window, drawing code that
// takes the wrong window for one kind of access is reported by the window
// checks, though the segment still shows what it selected.
TEST_F(ModeTest, DrawingThroughTheWrongWindowIsReported) {
    struct Case {
        const char* what;
        bool read;  // gpic_vesa, else spic_vesa
        int16_t rd, wr;
        size_t reports;
    } cases[] = {
        {"reading through the read window", true, 0, 1, 0},
        {"reading through the write window", true, 1, 1, 1},
        {"writing through the write window", false, 0, 1, 0},
        {"writing through the read window", false, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start({"split", 64, kRO, kWO});
        inst::VESA_RD_WIN = c.rd;
        inst::VESA_WR_WIN = c.wr;
        auto pix = numbered(8, 8);
        // Rows 150 to 157 lie in bank 1; the other window stays at bank 0.
        if (c.read) inst::gpic_vesa(16, 150, 8, 8, block(8, 8, pix));
        else inst::spic_vesa(16, 150, block(8, 8, pix));
        std::vector<pc::WindowMisuse> got = machine->vga().take_window_misuses();
        ASSERT_EQ(got.size(), c.reports);
        if (c.reports) {
            EXPECT_EQ(got[0].write, !c.read);
            EXPECT_EQ(got[0].window, c.read ? c.rd : c.wr);
            EXPECT_EQ(got[0].position, 1);
            EXPECT_EQ(got[0].offset, uint16_t(640 * 150 + 16 - 0x10000));
        }
    }
}

TEST_F(ModeTest, CardWithoutWritableWindowDrawsNothing) {
    start({"read_only", 64, kRO, kNone});
    auto pix = numbered(8, 8);
    inst::spic_vesa(10, 10, block(8, 8, pix));
    inst::ppic_vesa(10, 10, block(8, 8, pix));
    inst::spic_vesa_as1(10, 10, block(8, 8, pix), 5);
    inst::lineh_v(0, 102, 640, 7);
    inst::line_v(0, 0, 100, 100, 7);
    EXPECT_VRAM_IS_MODEL();
    EXPECT_TRUE(log.empty());
    // Reading still works.
    uint8_t* got = block(1, 1, {0});
    inst::gpic_vesa(300, 300, 1, 1, got);
    EXPECT_EQ(got[4], at(300, 300));
}

}  // namespace
