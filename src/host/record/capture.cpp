#include "host/record/capture.h"

#include <cstdio>
#include <system_error>

#include "host/run/error.h"
#include "host/record/png_io.h"

namespace host {

Capture::Capture(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (!std::filesystem::is_directory(dir_))
        throw Error("cannot create capture folder " + dir_.string() + (ec ? ": " + ec.message() : ""));
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
        const std::string name = entry.path().filename().string();
        const bool numbered = name.size() == 10 && name.substr(6) == ".png" &&
                              name.find_first_not_of("0123456789") == 6;
        if (numbered)
            throw Error("capture folder " + dir_.string() + " already holds pictures of another run (" + name +
                        "): name an empty or new folder");
    }
    timing_.open(dir_ / "timing.tsv", std::ios::trunc);
    timing_ << "picture\tms\n";
    if (!timing_) throw Error("cannot write " + (dir_ / "timing.tsv").string());
}

std::filesystem::path Capture::file(int n) const {
    char name[32];
    std::snprintf(name, sizeof name, "%06d.png", n);
    return dir_ / name;
}

void Capture::frame(const pc::Screen& shown, uint64_t now_ns) {
    const pc::Screen screen = picture_of(shown, text_);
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
    ++written_;
    last_.remember(screen);
    char line[64];
    std::snprintf(line, sizeof line, "%d\t%.3f\n", written_, double(now_ns) / 1e6);
    timing_ << line << std::flush;
    if (!timing_) throw Error("capture: cannot write " + (dir_ / "timing.tsv").string());
}

}  // namespace host
