// songwav: renders a song file to a WAV file for listening.
//   songwav SONG WAV [SECONDS [DIVISOR]]
// The divisor sets the tick rate as the programs do: 17152 (4300h) for the
// animation player, 18688 (4900h) for the installer.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

#include "cli/tool_cli.h"
#include "render.h"

namespace {

// Turns one song file into one WAV file in a single pass. The arguments are checked first, then
// the whole song is read into memory, rendered, measured and written, each stage working on the
// result of the one before. Bad arguments end the run before the song is opened, and the summary
// appears only once the WAV is written.
const char kHelp[] =
    "Usage: songwav SONG WAV [SECONDS [DIVISOR]]\n"
    "Plays the song file SONG through the sound kit and the emulated FM chip for\n"
    "SECONDS (default 60, at most 3600) and writes the sound as the WAV file WAV.\n"
    "DIVISOR sets the timer as the programs do: 17152 (4300h, the default) for\n"
    "the animation player, 18688 (4900h) for the installer.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n";

}  // namespace

int main(int argc, char** argv) {
    if (auto status = toolcli::standard_options(argc, argv, "songwav", kHelp)) return *status;
    for (int i = 1; i < argc; ++i)
        if (toolcli::is_option(argv[i]))
            return toolcli::usage_error("songwav", std::string("unknown option ") + argv[i]);
    if (argc < 3 || argc > 5) return toolcli::usage_error("songwav", "a song and a WAV file to write are needed");
    if (auto status = toolcli::refuse_output_over_inputs("songwav", argv[2], {argv[1]})) return *status;
    // Text that is not a number gives 0 here, which the range check below refuses.
    double seconds = argc > 3 ? std::atof(argv[3]) : 60.0;
    // Base 0 takes decimal or C-style hex, so 18688 and 0x4900 are the same divisor.
    unsigned long divisor = argc > 4 ? std::strtoul(argv[4], nullptr, 0) : 0x4300;
    // The divisor must be checked while still an unsigned long: the cast to uint16_t at the render
    // call would turn 65536 into 0.
    if (seconds <= 0 || seconds > 3600 || divisor > 0xFFFF) {
        std::cerr << "songwav: seconds 0..3600 and a divisor 0..65535, please\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << argv[1] << ": cannot read the song\n";
        return 1;
    }
    std::vector<uint8_t> song((std::istreambuf_iterator<char>(in)), {});
    if (song.size() > 0xFFF0) {
        std::cerr << argv[1] << ": a song file has at most 65520 bytes\n";
        return 1;
    }
    songrender::Audio a = songrender::render(song, seconds, uint16_t(divisor));
    songrender::Levels l = songrender::levels(a);
    if (!songrender::write_wav(argv[2], a)) {
        std::cerr << argv[2] << ": cannot write the WAV file\n";
        return 1;
    }
    std::cout << a.count() << " frames, peak " << l.peak << ", rms " << l.rms << ", clipped " << l.clipped << "\n";
    return 0;
}
