// FLI files as the player plays them once (MAD): header, frame records and
// every chunk decoder, straight into video memory.
#include <vector>

#include "fuzz_support.h"
#include "pc/run_main.h"
#include "player/fli_dat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    // A long frame speed only costs time; zero or one tick a frame reach the same code.
    if (bytes.size() >= 18) {
        bytes[16] &= 1;
        bytes[17] = 0;
    }
    static const auto dir = fuzz::fresh_folder("fli");
    fuzz::write_file(dir / "F.FLI", bytes.data(), bytes.size());
    pc::MachineConfig cfg = fuzz::small_machine(20);
    cfg.drives['D'] = dir;
    cfg.start_drive = 'D';
    fuzz::QuietFrontend fe;
    pc::Machine machine(cfg, &fe);
    try {
        pc::run_main(player::fli_main, {"D:\\FLI.EXE", "MAD", "f.fli"}, pc::OnReturn::Keep);
    } catch (const pc::TimeLimitReached&) {
    }
    return 0;
}
