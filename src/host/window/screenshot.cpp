/*
 * Finds where screenshots go and writes each as a pair of PNG files. Saving first claims a free
 * number by creating both files empty, then scales the picture to its shown size, and last writes
 * the real contents over the claimed files. A failure while writing removes both again, so a
 * claimed pair is either filled or gone.
 */
#include "host/window/screenshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "host/record/png_io.h"
#include "host/screen/scale.h"

namespace host {

namespace fs = std::filesystem;

namespace {
constexpr int kMaxScreenshots = 9999;

// 0: taken by us, EEXIST: there already, else the reason it failed.
int create_empty(const fs::path& path) {
    // O_EXCL makes the test for an existing file and its creation one step; a separate test would
    // let two writers take the same name.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}
}  // namespace

ScreenshotNames claim_screenshot_names(const fs::path& dir, std::string* error) {
    auto failed = [&](int e) {
        if (error) *error = "cannot write in " + dir.string() + " (" + std::strerror(e) + ")";
        return ScreenshotNames{};
    };
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        if (error) *error = "cannot create the folder " + dir.string() + " (" + ec.message() + ")";
        return {};
    }
    // The search starts at 1 each time, so a number whose files were deleted is used again.
    for (int n = 1; n <= kMaxScreenshots; ++n) {
        char name[40], raw[40];
        std::snprintf(name, sizeof name, "quarvel-%04d.png", n);
        std::snprintf(raw, sizeof raw, "quarvel-%04d-raw.png", n);
        ScreenshotNames names{dir / name, dir / raw};
        int e = create_empty(names.shown);
        if (e == EEXIST) continue;
        if (e != 0) return failed(e);
        e = create_empty(names.raw);
        if (e == 0) return names;
        // The first name is given back when its partner cannot be had. If only
        // quarvel-0003-raw.png exists, quarvel-0003.png is created, removed again, and 0004 is
        // tried. The removal reports into `ec`, so `e` still holds the reason tested next.
        fs::remove(names.shown, ec);
        if (e != EEXIST) return failed(e);
    }
    if (error) *error = "no free screenshot name in " + dir.string() + " (quarvel-0001 to quarvel-9999 are taken)";
    return {};
}

fs::path screenshot_folder(const std::string& home, const std::string& config_home) {
    // The pictures folder of the desktop's user folders, as xdg-user-dirs
    // writes it: XDG_PICTURES_DIR="$HOME/Pictures" (or an absolute path).
    fs::path pictures;
    std::string dirs_file;
    // The file in `config_home` is the only one tried when that is set, even if it cannot be
    // opened; the default folder then applies.
    if (!config_home.empty()) dirs_file = (fs::path(config_home) / "user-dirs.dirs").string();
    else if (!home.empty()) dirs_file = (fs::path(home) / ".config" / "user-dirs.dirs").string();
    if (std::ifstream in{dirs_file}) {
        std::string line;
        while (std::getline(in, line)) {
            const std::string key = "XDG_PICTURES_DIR=\"";
            // The key must start the line, which skips lines commented out with '#'. Reading goes
            // on after a match, so the last usable entry wins.
            if (line.rfind(key, 0) != 0) continue;
            size_t end = line.find('"', key.size());
            if (end == std::string::npos) continue;
            std::string value = line.substr(key.size(), end - key.size());
            // With home /home/u, "$HOME/Bilder" becomes "/home/u/Bilder". Without a home the value
            // stays relative and is turned down below.
            if (value.rfind("$HOME", 0) == 0 && !home.empty()) value = home + value.substr(5);
            while (value.size() > 1 && value.back() == '/') value.pop_back();
            // "$HOME/" alone means no such folder: the fallback takes over.
            if (fs::path(value).is_absolute() &&
                fs::path(value).lexically_normal() != fs::path(home).lexically_normal())
                pictures = value;
        }
    }
    if (pictures.empty()) {
        if (home.empty()) return {};
        pictures = fs::path(home) / "Pictures";
    }
    return (pictures / "Quarvel").lexically_normal();
}

ScreenshotNames save_screenshot(const fs::path& dir, const pc::Screen& picture, int shown_w, int shown_h,
                                std::string* error) {
    if (!picture.graphics || picture.width <= 0 || shown_w <= 0 || shown_h <= 0) {
        if (error) *error = "nothing on screen yet";
        return {};
    }
    if (dir.empty()) {
        if (error) *error = "no pictures folder (HOME is not set)";
        return {};
    }
    // Claimed only after the checks above, so a refused picture leaves no empty files.
    ScreenshotNames names = claim_screenshot_names(dir, error);
    if (names.shown.empty()) return {};
    std::vector<uint32_t> argb, big, shown;
    argb_of(picture, argb);
    int sx = 1, sy = 1;
    sharp_factors(picture.width, picture.height, shown_w, shown_h, sx, sy);
    enlarge(argb.data(), picture.width, picture.height, sx, sy, big);
    smooth_to(big.data(), picture.width * sx, picture.height * sy, shown_w, shown_h, shown);
    std::vector<uint8_t> rgb(shown.size() * 3);
    // Drops the alpha byte and orders the rest red, green, blue: 0xFF123456 gives 0x12, 0x34,
    // 0x56.
    for (size_t i = 0; i < shown.size(); ++i) {
        rgb[3 * i] = uint8_t(shown[i] >> 16);
        rgb[3 * i + 1] = uint8_t(shown[i] >> 8);
        rgb[3 * i + 2] = uint8_t(shown[i]);
    }
    // The raw file gets the picture's own pixels and palette, not the scaled copy. If the first
    // write fails the second is not tried, but its empty claimed file still has to go.
    if (!write_rgb_png(names.shown, shown_w, shown_h, rgb.data(), error) ||
        !write_indexed_png_dac(names.raw, picture.width, picture.height, picture.pixels, picture.pitch, picture.dac,
                               error)) {
        std::error_code ec;
        fs::remove(names.shown, ec);
        fs::remove(names.raw, ec);
        return {};
    }
    return names;
}

}  // namespace host
