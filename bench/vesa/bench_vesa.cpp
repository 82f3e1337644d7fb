// Bank changes of the 640 x 480 screen on each way the window shows a bank
// (plain, keys): glyphs drawn across the boundary of banks 3 and 4, as on the
// progress box's source row, and bare selections of two banks in turn,
// straight, through the BIOS's window function and through INT 10h. The
// label names the way the machine took: a host without protection keys shows
// banks plainly when keys are asked for.
#include <benchmark/benchmark.h>

#include <cstring>

#include "pc/machine.h"
#include "pc/vga.h"
#include "vesa/vesa.h"

namespace {

pc::MachineConfig config(const benchmark::State& state) {
    pc::MachineConfig cfg;
    cfg.vesa.window = state.range(0) ? pc::WindowPath::Keys : pc::WindowPath::Plain;
    return cfg;
}

const char* way(pc::Vga& vga) { return vga.window_path() == pc::WindowPath::Keys ? "keys" : "plain"; }

void set_101() {
    pc::Regs r;
    r.ax = 0x4F02;
    r.bx = 0x101;
    pc::int86(0x10, r);
}

// Rows 404 to 418 from column 54 on: every 8 x 15 glyph there lies partly in
// bank 3 and partly in bank 4.
void BM_GlyphsAcrossBanks(benchmark::State& state) {
    pc::Machine machine(config(state));
    inst::reset_state();
    if (inst::set_640_480() != 1) {
        state.SkipWithError("no mode 0x101");
        return;
    }
    auto* glyph = static_cast<uint8_t*>(pc::farmalloc(4 + 8 * 15));
    glyph[0] = 8;
    glyph[2] = 15;
    for (int i = 0; i < 8 * 15; ++i) glyph[4 + i] = uint8_t(i % 3 ? 0 : 7);
    uint32_t selects = machine.vga().window_selects();
    for (auto _ : state) {
        for (int cell = 0; cell < 66; ++cell) inst::spic_vesa_as1(int16_t(54 + 8 * cell), 404, glyph, 6);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 66);
    state.counters["selects_per_glyph"] = double(machine.vga().window_selects() - selects) /
                                          double(state.iterations() * 66);
    state.SetLabel(way(machine.vga()));
    pc::farfree(glyph);
}
BENCHMARK(BM_GlyphsAcrossBanks)->ArgName("keys")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Two banks selected in turn, a byte written through the program's view of
// the segment in a page of each.
void BM_SelectTwoBanksInTurn(benchmark::State& state) {
    pc::Machine machine(config(state));
    set_101();
    pc::Vga& vga = machine.vga();
    pc::VideoWindow seg = pc::video_window();
    uint16_t bank = 3;
    for (auto _ : state) {
        vga.select_window(0, bank);
        seg[bank == 3 ? 0xF800 : 0x0800] = uint8_t(bank);
        bank = bank == 3 ? 4 : 3;
    }
    benchmark::DoNotOptimize(vga.vram()[3 * 0x10000 + 0xF800]);
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetLabel(way(vga));
}
BENCHMARK(BM_SelectTwoBanksInTurn)->ArgName("keys")->Arg(0)->Arg(1);

// The same through the window function, as the copy loops step banks.
void BM_WindowFunctionTwoBanksInTurn(benchmark::State& state) {
    pc::Machine machine(config(state));
    set_101();
    pc::Vga& vga = machine.vga();
    pc::VideoWindow seg = pc::video_window();
    const pc::RealAddr func = vga.window_function();
    uint16_t bank = 3;
    pc::Regs r;
    for (auto _ : state) {
        r.bx = 0;
        r.dx = bank;
        pc::call_far(func, r);
        seg[bank == 3 ? 0xF800 : 0x0800] = uint8_t(bank);
        bank = bank == 3 ? 4 : 3;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetLabel(way(vga));
}
BENCHMARK(BM_WindowFunctionTwoBanksInTurn)->ArgName("keys")->Arg(0)->Arg(1);

// The same through INT 10h 4F05h, as set_win selects at the start of each
// drawing operation (an interrupt point, then the BIOS).
void BM_Int10TwoBanksInTurn(benchmark::State& state) {
    pc::Machine machine(config(state));
    set_101();
    pc::Vga& vga = machine.vga();
    pc::VideoWindow seg = pc::video_window();
    uint16_t bank = 3;
    pc::Regs r;
    for (auto _ : state) {
        r.ax = 0x4F05;
        r.bx = 0;
        r.dx = bank;
        pc::int86(0x10, r);
        seg[bank == 3 ? 0xF800 : 0x0800] = uint8_t(bank);
        bank = bank == 3 ? 4 : 3;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetLabel(way(vga));
}
BENCHMARK(BM_Int10TwoBanksInTurn)->ArgName("keys")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
