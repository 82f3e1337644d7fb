// quarvel-tsm2png IN OUT.png: decodes a PCX or .TSM picture as the installer
// does and writes the decoded area (at most 640 x 480) as an indexed PNG.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/tool_cli.h"
#include "host/record/png_io.h"
#include "tsm2png/tsm2png.h"

namespace {

// Parses the command line into exactly two paths, has the picture decoded into a Decoded, and
// passes its pixels and palette on to the PNG writer. Decoding and writing report through the same
// error string, and either failure ends the run with status 1.
const char kHelp[] =
    "Usage: quarvel-tsm2png [OPTION] [--] IN OUT.png\n"
    "Decodes the PCX or .TSM picture IN with the installer's own picture reader\n"
    "and writes the area it shows (at most 640 x 480) as an indexed PNG, its\n"
    "palette at the VGA DAC's 6-bit precision. Prints the picture's size.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Exit status: 0 written, 1 IN cannot be read or decoded or OUT.png cannot be\n"
    "written, 2 bad arguments.\n";

}  // namespace

int main(int argc, char** argv) {
    const char* me = "quarvel-tsm2png";
    if (auto status = toolcli::standard_options(argc, argv, me, kHelp)) return *status;
    std::vector<const char*> paths;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        // This test comes before the option test so that the first "--" is consumed as the end of
        // options. After it, each argument counts as a path, even one that looks like an option or
        // a second "--".
        if (options && std::string(argv[i]) == "--") {
            options = false;
        } else if (options && toolcli::is_option(argv[i])) {
            return toolcli::usage_error(me, std::string("unknown option ") + argv[i]);
        } else {
            paths.push_back(argv[i]);
        }
    }
    if (paths.size() != 2) return toolcli::usage_error(me, "a picture and a PNG file to write are needed");
    if (auto status = toolcli::refuse_output_over_inputs(me, paths[1], {paths[0]})) return *status;
    tsm2png::Decoded d;
    std::string error;
    if (!tsm2png::decode(paths[0], d, &error)) {
        std::fprintf(stderr, "quarvel-tsm2png: %s\n", error.c_str());
        return 1;
    }
    // Size and pixels both describe the shown area, since the buffer holds only shown_width x
    // shown_height indices.
    if (!host::write_indexed_png_dac(paths[1], d.shown_width, d.shown_height, d.pixels.data(), d.shown_width,
                                     d.dac.data(), &error)) {
        std::fprintf(stderr, "quarvel-tsm2png: %s\n", error.c_str());
        return 1;
    }
    // This is the size from the picture's header, which can exceed the PNG's: an 800 x 600 picture
    // prints as such, though at most 640 x 480 is written.
    std::printf("%s: %d x %d\n", paths[0], d.width, d.height);
    return 0;
}
