// Bank changes of the 640 x 480 screen: glyphs drawn across the boundary of
// banks 3 and 4, as on the progress box's source row, and bare selections of
// two banks in turn, by protection keys and by remapping the window.
#include <benchmark/benchmark.h>

#include <cstring>

#include "pc/machine.h"
#include "pc/vga.h"
#include "vesa/vesa.h"

namespace {

pc::MachineConfig config(bool keys) {
    pc::MachineConfig cfg;
    cfg.vesa.window_keys = keys;
    return cfg;
}

const char* mechanism(pc::Vga& vga) { return vga.window_keyed() ? "keys" : "remapping"; }

// Rows 404 to 418 from column 54 on: every 8 x 15 glyph there lies partly in
// bank 3 and partly in bank 4.
void BM_GlyphsAcrossBanks(benchmark::State& state) {
    pc::Machine machine(config(state.range(0) != 0));
    inst::reset_state();
    if (inst::set_640_480() != 1) {
        state.SkipWithError("no mode 0x101");
        return;
    }
    auto* glyph = static_cast<uint8_t*>(pc::farmalloc(4 + 8 * 15));
    glyph[0] = 8;
    glyph[2] = 15;
    for (int i = 0; i < 8 * 15; ++i) glyph[4 + i] = uint8_t(i % 3 ? 0 : 7);
    for (auto _ : state) {
        for (int cell = 0; cell < 66; ++cell) inst::spic_vesa_as1(int16_t(54 + 8 * cell), 404, glyph, 6);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 66);
    state.SetLabel(mechanism(machine.vga()));
    pc::farfree(glyph);
}
BENCHMARK(BM_GlyphsAcrossBanks)->ArgName("keys")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// Two banks selected in turn, a byte written in a page of each.
void BM_SelectTwoBanksInTurn(benchmark::State& state) {
    pc::Machine machine(config(state.range(0) != 0));
    pc::Regs r;
    r.ax = 0x4F02;
    r.bx = 0x101;
    pc::int86(0x10, r);
    pc::Vga& vga = machine.vga();
    volatile uint8_t* seg = machine.phys(0xA0000);
    uint16_t bank = 3;
    for (auto _ : state) {
        vga.select_window(0, bank);
        seg[bank == 3 ? 0xF800 : 0x0800] = uint8_t(bank);
        bank = bank == 3 ? 4 : 3;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetLabel(mechanism(vga));
}
BENCHMARK(BM_SelectTwoBanksInTurn)->ArgName("keys")->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
