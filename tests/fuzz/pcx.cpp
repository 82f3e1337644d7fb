// PCX and .TSM pictures through the installer's reader onto the VESA screen.
#include <string>

#include "fuzz_support.h"
#include "tsm2png/tsm2png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto dir = fuzz::fresh_folder("pcx");
    auto file = dir / "PICTURE.PCX";
    fuzz::write_file(file, data, size);
    tsm2png::Decoded decoded;
    std::string error;
    if (tsm2png::decode(file, decoded, &error)) {
        // What comes back stays within the screen it was drawn on.
        if (decoded.shown_width > 640 || decoded.shown_height > 480 ||
            decoded.pixels.size() != size_t(decoded.shown_width) * size_t(decoded.shown_height))
            __builtin_trap();
    }
    return 0;
}
