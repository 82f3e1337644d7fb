// The install list: every line through the copy run, from a small medium to
// a fresh drive C:, with Enter for each dialog.
#include "installer/installer_texts.h"
#include "installer_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto medium = [] {
        auto d = fuzz::fresh_folder("medium");
        fuzz::write_file(d / "res" / "tessmar.tsm", installtest::pcx(64, 48, 3));
        fuzz::write_file(d / "res" / "ver_res.tsm", installtest::pcx(640, 320, 7));
        for (const char* name : {"quarvel.exe", "belm.exe", "ostk.exe", "read.me", "grf/ku.dax", "grf/land.dax",
                                 "res/w_nest.tsm", "mus/a.dat", "ani/akt1.fli", "ani/folge.txt"})
            fuzz::write_file(d / name, std::string(100 + std::string(name).size() * 37, 'q'));
        return d;
    }();
    fuzz::write_file(medium / "tarvent.ins", data, size);
    auto c_drive = fuzz::fresh_folder("c");
    fuzz::run_installer(medium, c_drive, {}, 8, 30);
    return 0;
}
