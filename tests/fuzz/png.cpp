// PNG files through the reader the FLI encoder takes its frames with: an
// indexed picture of its stated size, or a one-line refusal. What it reads
// is written again and reads back the same.
#include <string>

#include "fuzz_support.h"
#include "host/record/png_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto dir = fuzz::fresh_folder("png");
    const auto file = dir / "frame.png";
    fuzz::write_file(file, data, size);
    host::IndexedImage image;
    std::string error;
    if (!host::read_indexed_png(file, image, &error)) {
        if (error.empty() || error.find('\n') != std::string::npos) __builtin_trap();
        return 0;
    }
    if (image.width <= 0 || image.height <= 0 || image.palette_size < 0 || image.palette_size > 256 ||
        image.pixels.size() != size_t(image.width) * size_t(image.height))
        __builtin_trap();
    const auto again = dir / "again.png";
    if (!host::write_indexed_png(again, image.width, image.height, image.pixels.data(), image.width,
                                 image.palette.data(), &error))
        __builtin_trap();
    host::IndexedImage back;
    if (!host::read_indexed_png(again, back, &error) || back.pixels != image.pixels || back.palette != image.palette)
        __builtin_trap();
    return 0;
}
