// A virtual PC with a chosen VESA card for the screen primitives: the video
// memory filled with a known pattern, a plain model of it (640 bytes a row,
// linear), picture blocks in conventional memory and a log of every window
// selection the program makes, through INT 10h and through the window
// function. The card's window checks are on: an access through a window that
// does not allow it while the one that does sits at another bank fails the
// test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "support/card_profiles.h"
#include "support/test_machine.h"
#include "vesa/vesa.h"

namespace vesatest {

using testsupport::Card;
using testsupport::card_name;
using testsupport::kNone;
using testsupport::kRO;
using testsupport::kRW;
using testsupport::kWO;

// The card profiles the drawing tests run on.
inline const std::vector<Card>& drawing_cards() {
    static const std::vector<Card> cards = {
        {"A_64k", 64, kRW, kNone},          {"A_4k", 4, kRW, kNone},          {"A_1k", 1, kRW, kNone},
        {"ARead_BWrite_64k", 64, kRO, kWO}, {"ARead_BWrite_4k", 4, kRO, kWO}, {"AWrite_BRead_16k", 16, kWO, kRO},
        {"ABoth_4k", 4, kRW, kRW},
    };
    return cards;
}


// One window selection: through INT 10h 4F05h ('I') or the window function ('F').
struct Select {
    char via;
    int window;
    uint16_t position;
    bool operator==(const Select&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Select& s) {
    return os << s.via << "(" << s.window << "," << s.position << ")";
}
using Log = std::vector<Select>;

inline uint8_t pattern_at(uint32_t a) { return uint8_t((a * 0x9E3779B1u) >> 24); }

class VesaFixture : public testsupport::MachineTest {
protected:
    std::vector<uint8_t> model;  // what the video memory should hold
    Log log;

    void SetUp() override {
        inst::reset_state();
        cfg.vesa.check_windows = true;
    }
    void TearDown() override {
        if (machine) {
            for (const pc::WindowMisuse& m : machine->vga().take_window_misuses())
                ADD_FAILURE() << (m.write ? "write through read-only window " : "read through write-only window ")
                              << char('A' + m.window) << " at A000:" << m.offset << ", position " << m.position;
        }
        inst::reset_state();
    }

    // Boots a machine with the card, hooks the selection log in and sets the
    // mode; the video memory then holds the pattern, and so does the model.
    void start(const Card& card, bool pattern = true) {
        cfg.vesa.granularity_kb = card.granularity_kb;
        cfg.vesa.win_a = card.a;
        cfg.vesa.win_b = card.b;
        pc::Machine& m = boot();
        hook_log(m);
        ASSERT_EQ(inst::set_640_480(), 1);
        if (pattern) fill_pattern();
        else model.assign(vram().begin(), vram().end());
        log.clear();
    }

    void hook_log(pc::Machine& m) {
        pc::RealAddr bios = m.vector(0x10);
        m.set_vector(0x10, m.register_service([this, &m, bios](pc::Regs& r) {
            if (r.ax == 0x4F05 && r.bh() == 0) log.push_back({'I', r.bl(), r.dx});
            m.call_interrupt(bios);
        }));
        pc::RealAddr func = m.vga().window_function();
        if (func) {
            m.vga().set_window_function(m.register_service([this, &m, func](pc::Regs& r) {
                if (r.bh() == 0) log.push_back({'F', r.bl(), r.dx});
                pc::Regs inner = r;
                m.call_far(func, inner);
                r = inner;
            }));
        }
    }

    // Fills video memory with the pattern; the segment shows it at once.
    void fill_pattern() {
        pc::VideoMemory v = machine->vga().vram_mut();
        model.resize(v.size());
        for (uint32_t a = 0; a < v.size(); ++a) model[a] = pattern_at(a);
        std::memcpy(v.data(), model.data(), v.size());
        ASSERT_EQ(std::memcmp(pc::ptr_of(pc::make_real(0xA000, 0)), model.data(), 0x10000), 0);
    }

    pc::VideoMemory vram() { return machine->vga().vram(); }

    // The model's byte of pixel (x, y) in the linear 640-pitch layout.
    uint8_t& at(int x, int y) { return model.at(size_t(640 * y + x)); }
    uint8_t screen(int x, int y) { return vram().at(size_t(640 * y + x)); }

    // A picture block in conventional memory with the given pixels.
    uint8_t* block(int16_t w, int16_t h, const std::vector<uint8_t>& pixels) {
        uint8_t* b = static_cast<uint8_t*>(pc::farmalloc(4 + uint32_t(pixels.size())));
        EXPECT_NE(b, nullptr);
        b[0] = uint8_t(w);
        b[1] = uint8_t(uint16_t(w) >> 8);
        b[2] = uint8_t(h);
        b[3] = uint8_t(uint16_t(h) >> 8);
        std::memcpy(b + 4, pixels.data(), pixels.size());
        return b;
    }
    // Block pixels numbered so that every position is told apart; with
    // `holes`, every third pixel is 0.
    static std::vector<uint8_t> numbered(int w, int h, bool holes = false) {
        std::vector<uint8_t> p(size_t(w) * h);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                int k = j * w + i;
                p[size_t(k)] = holes && k % 3 == 0 ? 0 : uint8_t(1 + (i * 7 + j * 31) % 251);
            }
        return p;
    }

    // The model's copy of block columns bx.. and rows by.. (cols x rows) to
    // screen (sx, sy); `zero` says what a block 0 does: -1 nothing, else the
    // byte stored.
    void model_copy(int sx, int sy, const std::vector<uint8_t>& pix, int bw, int bx, int by, int cols, int rows,
                    int zero) {
        for (int j = 0; j < rows; ++j)
            for (int i = 0; i < cols; ++i) {
                uint8_t v = pix.at(size_t((by + j) * bw + bx + i));
                if (v == 0 && zero < 0) continue;
                at(sx + i, sy + j) = v == 0 ? uint8_t(zero) : v;
            }
    }

    // Positions the program selected for window `w` in `log`: in order.
    static std::vector<uint16_t> positions(const Log& l, int w) {
        std::vector<uint16_t> p;
        for (auto& s : l)
            if (s.window == w) p.push_back(s.position);
        return p;
    }
};

// Offsets in the video memory where it and the model differ (at most 8).
inline std::string differences(const pc::VideoMemory& got, const std::vector<uint8_t>& want) {
    std::string out;
    int n = 0;
    for (size_t a = 0; a < std::min(got.size(), want.size()) && n < 8; ++a) {
        if (got[a] != want[a]) {
            out += " (" + std::to_string(a % 640) + "," + std::to_string(a / 640) + "): " + std::to_string(got[a]) +
                   " want " + std::to_string(want[a]);
            ++n;
        }
    }
    return out.empty() ? "none" : out;
}

#define EXPECT_VRAM_IS_MODEL() EXPECT_TRUE(vram() == model) << "differences:" << vesatest::differences(vram(), model)

}  // namespace vesatest
