// A virtual PC set up as the installer's start-up leaves it for its dialogs:
// mode 0x101 with a known backdrop, a resource sheet below the screen with a
// numbered font strip and a pointer image, the box store in XMS, the mouse
// driver with the event handler `xy`; keys and mouse events scheduled in
// emulated time, and the visible screen recorded whenever an input arrives.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "installer/font.h"
#include "installer/msgbox.h"
#include "installer/path.h"
#include "pcservices/admi.h"
#include "pcservices/xms.h"
#include "pictures/box.h"
#include "support/test_machine.h"
#include "vesa/vesa.h"

namespace uitest {

constexpr int16_t kBox = 200;     // B_COL
constexpr int16_t kCursor = 210;  // C_COL
constexpr uint64_t kMs = 1'000'000;

using Shot = std::vector<uint8_t>;  // the 640 x 480 visible pixels

inline uint8_t backdrop(int x, int y) { return uint8_t(1 + (x * 7 + y * 13) % 90); }
// Glyph z: every fourth pixel (by c + r + z) is background; the blank is all
// background.
inline uint8_t glyph_px(int z, int c, int r) {
    if (z == 40 || (c + r + z) % 4 == 0) return 0;
    return uint8_t(100 + z);
}
// The pointer: a wedge, 0 (transparent) right of it.
inline uint8_t pointer_px(int c, int r) { return c <= r / 2 ? uint8_t(160 + r % 8) : 0; }

class UiFrontend : public testsupport::RecordingFrontend {
public:
    struct Mouse {
        uint64_t ns;
        int x, y;
        uint16_t buttons;
    };
    std::vector<Mouse> mice;
    size_t next_mouse = 0;
    std::vector<Shot> shots;  // the screen as each input arrived

    uint64_t next_input_ns() override {
        uint64_t k = next_key < keys.size() ? keys[next_key].ns : pc::kNever;
        uint64_t m = next_mouse < mice.size() ? mice[next_mouse].ns : pc::kNever;
        return std::min(k, m);
    }
    void poll(pc::Machine& m, uint64_t now_ns) override {
        for (;;) {
            uint64_t k = next_key < keys.size() ? keys[next_key].ns : pc::kNever;
            uint64_t ms = next_mouse < mice.size() ? mice[next_mouse].ns : pc::kNever;
            if (std::min(k, ms) > now_ns) return;
            const auto& v = m.vga().vram();
            shots.emplace_back(v.begin(), v.begin() + 640 * 480);
            if (k <= ms) {
                m.key_event(keys[next_key].scan, keys[next_key].ch);
                ++next_key;
            } else {
                const Mouse& e = mice[next_mouse++];
                m.mouse_event(e.x, e.y, e.buttons);
            }
        }
    }
};

class UiTest : public testsupport::MachineTest {
protected:
    UiFrontend ui;
    uint64_t when = 300 * kMs;  // time of the next scheduled input
    Shot before;                // the screen after start()

    void SetUp() override {
        reset_modules();
        std::filesystem::create_directories(dir.path() / "c");
        cfg.drives['C'] = dir.path() / "c";
        cfg.drives['C'].free_mb = 100;
        cfg.drives['D'].free_mb = 100;
    }
    void TearDown() override { reset_modules(); }

    static void reset_modules() {
        inst::reset_state();
        inst::xms_reset_state();
        inst::box_reset_state();
        inst::admi_reset_state();
        inst::font_reset_state();
        inst::msgbox_reset_state();
        inst::path_reset_state();
    }

    void start(bool mouse = true) {
        cfg.mouse = mouse;
        machine.reset();
        reset_modules();  // pointers into the old machine's memory
        when = 300 * kMs;
        machine = std::make_unique<pc::Machine>(cfg, &ui);
        ASSERT_EQ(inst::set_640_480(), 1);
        ASSERT_GE(inst::test_xms(), 1000);
        inst::ehand = inst::alo_xms(inst::kBoxStoreKb);
        ASSERT_NE(inst::ehand, 0);
        inst::B_COL = kBox;
        inst::C_COL = kCursor;
        fill_video();
        inst::init_font();
        inst::init_mp();
        if (mouse) {
            inst::m_init();
            inst::m_horz(0, 2560);
            inst::m_vert(0, 1919);
            inst::m_user1(pc::far_proc(inst::xy), inst::kXyMask);
            inst::m_setpos(0, 0);
        }
        before = visible();
    }

    // The backdrop on rows 0..479, the sheet's font strip and pointer below,
    // written bank by bank through the segment.
    void fill_video() {
        pc::Vga& vga = machine->vga();
        std::vector<uint8_t> v(512 * 1024, 0);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) v[size_t(y * 640 + x)] = backdrop(x, y);
        for (int z = 0; z < 50; ++z)
            for (int r = 0; r < 15; ++r)
                for (int c = 0; c < 8; ++c) v[size_t((784 + r) * 640 + z * 8 + c)] = glyph_px(z, c, r);
        for (int r = 0; r < 21; ++r)
            for (int c = 0; c < 15; ++c) v[size_t((480 + r) * 640 + 579 + c)] = pointer_px(c, r);
        for (uint32_t bank = 0; bank < v.size() / 65536; ++bank) {
            vga.select_window(0, uint16_t(bank));
            std::memcpy(pc::ptr_of(pc::make_real(0xA000, 0)), v.data() + bank * 65536, 65536);
        }
        vga.select_window(0, 0);
    }

    Shot visible() {
        const auto& v = machine->vga().vram();
        return Shot(v.begin(), v.begin() + 640 * 480);
    }
    uint8_t px(int x, int y) { return machine->vga().vram().at(size_t(y * 640 + x)); }
    static uint8_t at(const Shot& s, int x, int y) { return s.at(size_t(y * 640 + x)); }

    // ---- input in emulated time
    void key(uint8_t scan, uint8_t ch) {
        ui.keys.push_back({when, scan, ch});
        when += 100 * kMs;
    }
    // Printable characters (scan code of a letter key; the editor goes by
    // the character for these).
    void type(const std::string& s) {
        for (char c : s) key(0x1E, uint8_t(c));
    }
    void enter() { key(0x1C, 0x0D); }
    void esc() { key(0x01, 0x1B); }
    // Mouse at screen pixel (x, y); driver coordinates are four times that.
    void mouse(int x, int y, uint16_t buttons) {
        ui.mice.push_back({when, x * 4, y * 4, buttons});
        when += 100 * kMs;
    }
    void click(int x, int y, uint16_t buttons = 1) {
        mouse(x, y, buttons);
        mouse(x, y, 0);
    }

    // ---- what the screen shows
    // Cell (x, y) shows glyph z on B_COL.
    static ::testing::AssertionResult cell_is(const Shot& s, int x, int y, int z) {
        for (int r = 0; r < 15; ++r)
            for (int c = 0; c < 8; ++c) {
                uint8_t g = glyph_px(z, c, r);
                uint8_t want = g ? g : uint8_t(kBox);
                if (at(s, x + c, y + r) != want)
                    return ::testing::AssertionFailure()
                           << "cell (" << x << "," << y << ") pixel (" << c << "," << r << ") is "
                           << int(at(s, x + c, y + r)) << ", glyph " << z << " wants " << int(want);
            }
        return ::testing::AssertionSuccess();
    }
    // The cells from (x, y) on show `text` (capitals, digits, font characters).
    static ::testing::AssertionResult text_is(const Shot& s, int x, int y, const std::string& text) {
        for (size_t i = 0; i < text.size(); ++i) {
            int z = inst::glyph_index(text[i]);
            if (z < 0) return ::testing::AssertionFailure() << "not in the font: " << text[i];
            auto r = cell_is(s, x + 8 * int(i), y, z);
            if (!r) return r << " (character " << i << " of \"" << text << "\")";
        }
        return ::testing::AssertionSuccess();
    }
    // The framed box (x, y, w, h): frame colour 0 on its outermost two
    // pixels, B_COL just inside, the backdrop just outside.
    static ::testing::AssertionResult box_at(const Shot& s, int x, int y, int w, int h) {
        struct P {
            int x, y;
            int want;  // -1: backdrop
        };
        const P probes[] = {
            {x, y, 0},
            {x + w - 1, y + h - 1, 0},
            {x + 1, y + h / 2, 0},
            {x + w - 2, y + h / 2, 0},
            {x + w / 2, y + 1, 0},
            {x + w / 2, y + h - 2, 0},
            {x + 2, y + 2, kBox},
            {x + w - 3, y + h - 3, kBox},
            {x + w, y + h / 2, -1},
            {x + w / 2, y + h, -1},
            {x - 1, y + h / 2, -1},
            {x + w / 2, y - 1, -1},
        };
        for (const P& p : probes) {
            if (p.x < 0 || p.y < 0 || p.x >= 640 || p.y >= 480) continue;
            int want = p.want < 0 ? backdrop(p.x, p.y) : p.want;
            if (at(s, p.x, p.y) != want)
                return ::testing::AssertionFailure()
                       << "pixel (" << p.x << "," << p.y << ") is " << int(at(s, p.x, p.y)) << ", want " << want;
        }
        return ::testing::AssertionSuccess();
    }
    // The pointer is drawn with its hot spot at (x, y) over the backdrop.
    static ::testing::AssertionResult pointer_at(const Shot& s, int x, int y) {
        for (int r = 0; r < 21; ++r)
            for (int c = 0; c < 15; ++c) {
                uint8_t p = pointer_px(c, r);
                if (p && at(s, x + c, y + r) != p)
                    return ::testing::AssertionFailure() << "pointer pixel (" << c << "," << r << ") missing";
            }
        return ::testing::AssertionSuccess();
    }
};

}  // namespace uitest
