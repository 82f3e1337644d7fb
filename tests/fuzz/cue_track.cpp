// A cue sheet's track files: the bytes of the file a fixed sheet names, as
// a WAVE file of audio and as a raw image behind a data track, read into a
// disc and asked for its track table by the player.
#include <string>

#include "fuzz_support.h"
#include "host/disc/cue.h"
#include "host/base/error.h"
#include "pc/run_main.h"
#include "player/fli_dat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto dir = [] {
        auto d = fuzz::fresh_folder("cue_track");
        fuzz::write_file(d / "wave.cue", std::string("FILE \"track.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                                     "TRACK 02 AUDIO\nINDEX 01 00:00:10\n"));
        fuzz::write_file(d / "data.cue",
                         std::string("FILE \"track.wav\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
                                     "FILE \"track.wav\" WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n"));
        return d;
    }();
    fuzz::write_file(dir / "track.wav", data, size);
    for (const char* sheet : {"wave.cue", "data.cue"}) {
        pc::CdDriveConfig drive;
        drive.drive_number = 4;  // E:
        try {
            drive.disc = host::load_cue(dir / sheet);
        } catch (const host::Error&) {
            continue;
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
    }
    return 0;
}
