// The ini file "c:\quarvel.ini": read at start to recognise an earlier
// installation. The medium has no logo, so each run ends right after.
#include "installer_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto medium = fuzz::fresh_folder("medium-no-logo");
    static const auto c_drive = [] {
        auto d = fuzz::fresh_folder("c");
        // An installation for the seeds that name it.
        for (const char* name : {"quarvel.exe", "belm.exe", "ostk.exe", "grf/ku.dax", "res/w_nest.tsm"})
            fuzz::write_file(d / "QUARVEL" / name, std::string("x"));
        return d;
    }();
    fuzz::write_file(c_drive / "QUARVEL.INI", data, size);
    fuzz::run_installer(medium, c_drive, {"WIN"}, 0, 10);
    fuzz::run_installer(medium, c_drive, {}, 0, 10);
    return 0;
}
