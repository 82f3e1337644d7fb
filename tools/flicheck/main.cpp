// quarvel-flicheck FILE.fli...: plays each file in the player and in ffmpeg's
// decoder and tells whether they show the same pictures.
#include <cstdio>
#include <cstring>

#include "cli/tool_cli.h"
#include "flicheck/flicheck.h"

namespace {

// Checks the command line first, then takes the named files one after another in a single pass.
// Each file gets its own check under the default limits, so a slow one takes no time from the
// next, and its result is printed before the next begins. Two flags gather the verdicts, and the
// exit status is worked out from them only after the last file.
const char kUsage[] =
    "Usage: quarvel-flicheck [OPTION] [--] FILE.fli...\n"
    "Plays each FLI file in the player (on a headless virtual PC) and in\n"
    "ffmpeg's flic decoder and says whether both show the same pictures, frame\n"
    "for frame: colour indices, and the colours they show at the VGA DAC's\n"
    "6-bit precision.\n"
    "The pictures are compared as they come, one held of each side, whatever\n"
    "the file's length. A check runs at most 120 s and lets ffmpeg read no\n"
    "frame of more than 16 MB; one that reaches a limit makes the file STOPPED,\n"
    "naming the side and the limit.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Exit status: 0 all the same, 1 some differ, 2 a file is missing or not an\n"
    "FLI file, a check stopped at a limit, or bad arguments.\n";

}  // namespace

int main(int argc, char** argv) {
    const char* me = "quarvel-flicheck";
    if (auto status = toolcli::standard_options(argc, argv, me, kUsage)) return *status;
    int first = 1;
    // With "-- -a.fli" this stops at index 2, so a name that starts with a dash can still be
    // checked.
    for (; first < argc; ++first) {
        if (std::strcmp(argv[first], "--") == 0) {
            ++first;
            break;
        }
        if (!toolcli::is_option(argv[first])) break;
        return toolcli::usage_error(me, std::string("unknown option ") + argv[first]);
    }
    // Also catches a lone "--", which leaves `first` equal to `argc`.
    if (first >= argc) return toolcli::usage_error(me, "an FLI file to check is needed");
    bool different = false, unchecked = false;
    for (int i = first; i < argc; ++i) {
        auto c = flicheck::compare(argv[i]);
        std::printf("%s: %s: %s\n", argv[i], flicheck::verdict_text(c.verdict), c.detail.c_str());
        different |= c.verdict == flicheck::Verdict::Different;
        unchecked |= c.verdict == flicheck::Verdict::NotFound || c.verdict == flicheck::Verdict::NotFli ||
                     c.verdict == flicheck::Verdict::Stopped;
    }
    // An unchecked file outweighs a differing one: one of each gives 2.
    return unchecked ? 2 : different ? 1 : 0;
}
