// One installer run on a small medium on D: with the destination drive C:,
// keys at whole seconds of emulated time, every module reset before.
#pragma once

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "installer/copy.h"
#include "installer/fit.h"
#include "installer/font.h"
#include "installer/install.h"
#include "installer/msgbox.h"
#include "installer/path.h"
#include "installer/startup.h"
#include "kit/kit.h"
#include "music/install_music.h"
#include "pc/keyboard.h"
#include "pcservices/admi.h"
#include "pcservices/timer.h"
#include "pcservices/xms.h"
#include "pictures/box.h"
#include "pictures/color.h"
#include "pictures/pcx.h"
#include "vesa/vesa.h"

namespace fuzz {

// An 8-bit PCX picture of one colour.
inline std::string one_colour_pcx(int w, int h, uint8_t colour) {
    std::string f(128, '\0');
    auto put16 = [&](size_t at, int v) {
        f[at] = char(v & 0xFF);
        f[at + 1] = char(v >> 8);
    };
    f[0] = 10;
    f[1] = 5;
    f[2] = 1;
    f[3] = 8;
    put16(8, w - 1);
    put16(10, h - 1);
    f[65] = 1;
    int bpl = w + (w & 1);
    put16(66, bpl);
    put16(68, 1);
    for (int y = 0; y < h; ++y) {
        for (int left = bpl; left > 0; left -= 63) {
            f += char(0xC0 | std::min(left, 63));
            f += char(colour);
        }
    }
    f += char(12);
    for (int i = 0; i < 256; ++i) {
        f += char(i);
        f += char(i);
        f += char(255 - i);
    }
    return f;
}

// Enter once a second: notice, destination, "create?", result box.
class KeyFrontend : public QuietFrontend {
public:
    int enters = 8;
    void poll(pc::Machine& m, uint64_t now_ns) override {
        while (sent_ < enters && now_ns >= uint64_t(sent_ + 1) * 1'000'000'000ull) {
            m.key_event(0x1C, 0x0D);
            ++sent_;
        }
    }
    uint64_t next_input_ns() override {
        return sent_ < enters ? uint64_t(sent_ + 1) * 1'000'000'000ull : pc::kNever;
    }

private:
    int sent_ = 0;
};

inline void reset_installer() {
    inst::install_reset_state();
    inst::startup_reset_state();
    inst::msgbox_reset_state();
    inst::font_reset_state();
    inst::admi_reset_state();
    inst::path_reset_state();
    inst::xms_reset_state();
    inst::box_reset_state();
    inst::pcx_reset_state();
    inst::fit_reset_state();
    inst::reset_state();
    install_mus::reset_state();
    kit::reset_state();
    timer_reset_state();
}

// Runs the installer with `args` after it; the caller has set up the drives.
inline void run_installer(const std::filesystem::path& medium, const std::filesystem::path& c_drive,
                          std::vector<std::string> args, int enters, double time_limit_s) {
    pc::MachineConfig cfg;
    cfg.drives['D'] = medium;
    cfg.drives['C'] = c_drive;
    cfg.start_drive = 'D';
    cfg.free_mb['C'] = 100;
    cfg.time_limit_s = time_limit_s;
    KeyFrontend fe;
    fe.enters = enters;
    pc::Machine machine(cfg, &fe);
    reset_installer();
    args.insert(args.begin(), "D:\\INSTALL.EXE");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    try {
        inst::install_main(int(args.size()), argv.data());
    } catch (const pc::ProgramExit&) {
    } catch (const pc::TimeLimitReached&) {
    }
}

}  // namespace fuzz
