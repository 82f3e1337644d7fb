// A machine with the player's files on drive D:, in mode 13h, with the
// timer service running as the player runs it.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "fli_builder.h"
#include "pc/run_main.h"
#include "pcservices/timer.h"
#include "player/fli_dat.h"
#include "player/fli_un.h"
#include "support/test_machine.h"

class PlayerTest : public testsupport::MachineTest {
protected:
    // The bytes after the 64000 of the screen, watched for stray writes.
    static constexpr uint8_t kGuard = 0xA5;

    void start_playback_machine() {
        boot();
        player::reset_state();
        player::ppp = static_cast<uint8_t*>(pc::farmalloc(player::kFrameBufferSize));
        pc::Regs r;
        r.ax = 0x13;
        pc::int86(0x10, r);
        std::memset(player::screen_base() + player::kScreenBytes, kGuard, 65536 - player::kScreenBytes);
        inittimer(nullptr, player::kPlayerDivisor);
    }
    void TearDown() override {
        if (machine) deinittimer();
    }
    int16_t play(const flitest::Bytes& file, uint16_t mode = 0, const char* name = "t.fli") {
        dir.write(name, file);
        return player::play_fli(0, 0, name, mode);
    }
    uint8_t pixel(int x, int y) const { return player::screen_base()[y * 320 + x]; }
    bool guard_intact() const {
        const uint8_t* s = player::screen_base();
        for (int i = player::kScreenBytes; i < 65536; ++i) {
            if (s[i] != kGuard) return false;
        }
        return true;
    }
    const uint8_t* dac() { return machine->vga().dac(); }

    // Runs the player's main program with a DOS command line.
    int run_main(std::vector<std::string> args) {
        args.insert(args.begin(), "D:\\FLI.EXE");
        return pc::run_main(player::fli_main, args, pc::OnReturn::Keep);
    }
};
