/*
 * Writes numbered PNG files of the graphics screen, one per changed picture. The tracker holds the
 * last picture written, and frame compares each new screen with it.
 */
#include "host/capture.h"

#include <cstdio>
#include <system_error>

#include "host/error.h"
#include "host/png_io.h"

namespace host {

Capture::Capture(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    // The folder itself decides, not the error code, which only adds detail to the message.
    if (!std::filesystem::is_directory(dir_))
        throw Error("cannot create capture folder " + dir_.string() + (ec ? ": " + ec.message() : ""));
}

std::filesystem::path Capture::file(int n) const {
    char name[32];
    std::snprintf(name, sizeof name, "%06d.png", n);
    return dir_ / name;
}

void Capture::frame(const pc::Screen& screen) {
    if (!screen.graphics) {
        // Coming back to graphics shows a new picture even if it repeats the old one.
        last_.forget();
        return;
    }
    if (!last_.changed(screen)) return;
    std::string error;
    std::filesystem::path path = file(written_ + 1);
    if (!write_indexed_png_dac(path, screen.width, screen.height, screen.pixels, screen.pitch, screen.dac, &error))
        throw Error("capture: " + error);
    // Counted and remembered only after a successful write, so a failure uses up no number.
    ++written_;
    last_.remember(screen);
}

}  // namespace host
