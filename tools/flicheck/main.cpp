// quarvel-flicheck FILE.fli...: plays each file in the player and in ffmpeg's
// decoder and tells whether they show the same pictures.
#include <cstdio>
#include <cstring>

#include "flicheck/flicheck.h"

namespace {

const char kUsage[] =
    "Usage: quarvel-flicheck FILE.fli...\n"
    "Plays each FLI file in the player (on a headless virtual PC) and in\n"
    "ffmpeg's flic decoder and says whether both show the same pictures, frame\n"
    "for frame: colour indices, and palettes at the VGA DAC's 6-bit precision.\n"
    "Each side keeps at most 2000 pictures and runs at most 120 s; a side that\n"
    "reaches a limit makes the file STOPPED, with the limit named.\n"
    "Exit status: 0 all the same, 1 some differ, 2 a file is missing or not an\n"
    "FLI file, a check stopped at a limit, or bad arguments.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    bool different = false, unchecked = false;
    for (int i = 1; i < argc; ++i) {
        auto c = flicheck::compare(argv[i]);
        std::printf("%s: %s: %s\n", argv[i], flicheck::verdict_text(c.verdict), c.detail.c_str());
        different |= c.verdict == flicheck::Verdict::Different;
        unchecked |= c.verdict == flicheck::Verdict::NotFound || c.verdict == flicheck::Verdict::NotFli ||
                     c.verdict == flicheck::Verdict::Stopped;
    }
    return unchecked ? 2 : different ? 1 : 0;
}
