// A virtual PC for the picture, box and palette library: a VESA card of a
// chosen profile with mode 0x101 switched on, an XMS driver, drive D: on a
// scratch folder, and ways to paint and read the video memory.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "installer/fit.h"
#include "pc/xms.h"
#include "pcservices/xms.h"
#include "pictures/box.h"
#include "pictures/pcx.h"
#include "support/card_profiles.h"
#include "support/test_machine.h"
#include "vesa/vesa.h"

namespace pictest {

using testsupport::Card;
using testsupport::card_name;
using testsupport::kNone;
using testsupport::kRO;
using testsupport::kRW;
using testsupport::kWO;

inline const std::vector<Card>& cards() {
    static const std::vector<Card> c = {
        {"A_64k", 64, kRW, kNone}, {"A_16k", 16, kRW, kNone},          {"A_4k", 4, kRW, kNone},
        {"A_1k", 1, kRW, kNone},   {"ARead_BWrite_64k", 64, kRO, kWO}, {"ARead_BWrite_4k", 4, kRO, kWO},
    };
    return c;
}

inline void reset_program() {
    inst::reset_state();
    inst::pcx_reset_state();
    inst::box_reset_state();
    inst::xms_reset_state();
    inst::fit_reset_state();
}

class PicturesTest : public testsupport::MachineTest {
protected:
    void SetUp() override { reset_program(); }
    void TearDown() override { reset_program(); }

    // Boots with `card` and switches the 640 x 480 mode on.
    void start(const Card& card = cards().front()) {
        cfg.vesa.granularity_kb = card.granularity_kb;
        cfg.vesa.win_a = card.a;
        cfg.vesa.win_b = card.b;
        boot();
        reset_program();
        ASSERT_EQ(inst::set_640_480(), 1);
    }

    // The box store as the start-up sets it up.
    void start_box_store() {
        ASSERT_GE(inst::test_xms(), 1000);
        inst::ehand = inst::alo_xms(inst::kBoxStoreKb);
        ASSERT_NE(inst::ehand, 0);
    }

    pc::VideoMemory vram() { return machine->vga().vram(); }
    uint8_t px(int x, int y) { return vram().at(size_t(640 * y + x)); }
    // Rows y0 .. y0 + rows - 1, whole.
    std::vector<uint8_t> rows(int y0, int n) {
        pc::VideoMemory v = vram();
        return std::vector<uint8_t>(v.begin() + 640 * y0, v.begin() + 640 * (y0 + n));
    }

    uint8_t* far(uint32_t bytes) {
        auto* p = static_cast<uint8_t*>(pc::farmalloc(bytes));
        EXPECT_NE(p, nullptr);
        return p;
    }

    // Paints rows y0 .. y0 + n - 1 through the program's own row transfer, with
    // colour f(x, y).
    template <class F>
    void paint(int y0, int n, F f) {
        uint8_t* row = far(644);
        row[0] = 0x80;
        row[1] = 0x02;  // 640
        row[2] = 1;
        row[3] = 0;
        for (int y = y0; y < y0 + n; ++y) {
            for (int x = 0; x < 640; ++x) row[4 + x] = uint8_t(f(x, y));
            inst::spic_vesa(0, int16_t(y), row);
        }
        pc::farfree(row);
    }
    void paint_pattern(int y0 = 0, int n = 480) {
        paint(y0, n, [](int x, int y) { return (x * 7 + y * 13 + (x ^ y)) & 0xFF; });
    }
};

}  // namespace pictest
