// Cue sheets: the host reads them into a disc, and the player asks the CD
// driver for its track table and plays a track from it.
#include <string>

#include "fuzz_support.h"
#include "host/disc/cue.h"
#include "host/base/error.h"
#include "pc/run_main.h"
#include "player/fli_dat.h"

namespace {

std::string wave_file(uint32_t data_bytes) {
    auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    std::string fmt = "fmt " + u32(16) + std::string("\x01\x00\x02\x00", 4) + u32(44100) + u32(176400) +
                      std::string("\x04\x00\x10\x00", 4);
    std::string body = "WAVE" + fmt + "data" + u32(data_bytes) + std::string(data_bytes, '\0');
    return "RIFF" + u32(uint32_t(body.size())) + body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto dir = [] {
        auto d = fuzz::fresh_folder("cue");
        // Files a sheet may name: one of a data track's length, one of audio.
        fuzz::write_file(d / "track01.bin", std::string(2352 * 300, '\0'));
        fuzz::write_file(d / "Track02.wav", wave_file(2352 * 75 * 4));
        return d;
    }();
    fuzz::write_file(dir / "disc.cue", data, size);
    pc::CdDriveConfig drive;
    drive.drive_number = 4;  // E:
    try {
        drive.disc = host::load_cue(dir / "disc.cue");
    } catch (const host::Error&) {
        return 0;
    }
    pc::MachineConfig cfg = fuzz::small_machine(5);
    cfg.drives['D'] = dir;
    cfg.start_drive = 'D';
    cfg.cd_drives.push_back(drive);
    fuzz::QuietFrontend fe;
    pc::Machine machine(cfg, &fe);
    try {
        pc::run_main(player::fli_main, {"D:\\FLI.EXE", "MAD", "CD:2", "none.fli"}, pc::OnReturn::Keep);
    } catch (const pc::TimeLimitReached&) {
    }
    return 0;
}
