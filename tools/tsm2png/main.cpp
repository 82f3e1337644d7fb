// quarvel-tsm2png IN OUT.png: decodes a PCX or .TSM picture as the installer
// does and writes the decoded area (at most 640 x 480) as an indexed PNG.
#include <cstdio>
#include <string>

#include "host/record/png_io.h"
#include "tsm2png/tsm2png.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: quarvel-tsm2png IN OUT.png\n");
        return 2;
    }
    tsm2png::Decoded d;
    std::string error;
    if (!tsm2png::decode(argv[1], d, &error)) {
        std::fprintf(stderr, "quarvel-tsm2png: %s\n", error.c_str());
        return 1;
    }
    if (!host::write_indexed_png_dac(argv[2], d.shown_width, d.shown_height, d.pixels.data(), d.shown_width,
                                     d.dac.data(), &error)) {
        std::fprintf(stderr, "quarvel-tsm2png: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s: %d x %d\n", argv[1], d.width, d.height);
    return 0;
}
