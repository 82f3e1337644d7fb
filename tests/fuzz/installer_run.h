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
#include "pc/run_main.h"
#include "pcservices/admi.h"
#include "pcservices/timer.h"
#include "pcservices/xms.h"
#include "pictures/box.h"
#include "pictures/color.h"
#include "pictures/pcx.h"
#include "vesa/vesa.h"

namespace fuzz {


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
    uint64_t next_input_ns() override { return sent_ < enters ? uint64_t(sent_ + 1) * 1'000'000'000ull : pc::kNever; }

private:
    int sent_ = 0;
};


// Runs the installer with `args` after it; the caller has set up the drives.
inline void run_installer(const std::filesystem::path& medium, const std::filesystem::path& c_drive,
                          std::vector<std::string> args, int enters, double time_limit_s) {
    pc::MachineConfig cfg;
    cfg.drives['D'] = medium;
    cfg.drives['C'] = c_drive;
    cfg.start_drive = 'D';
    cfg.drives['C'].free_mb = 100;
    cfg.time_limit_s = time_limit_s;
    KeyFrontend fe;
    fe.enters = enters;
    pc::Machine machine(cfg, &fe);
    inst::program_start();
    args.insert(args.begin(), "D:\\INSTALL.EXE");
    try {
        pc::run_main(inst::install_main, args, pc::OnReturn::Keep);
    } catch (const pc::TimeLimitReached&) {
    }
}

}  // namespace fuzz
