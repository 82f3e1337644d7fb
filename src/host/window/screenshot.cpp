/*
 * Saves the screen as two PNG files, one scaled to the size shown and one with the raw indexed
 * pixels. save_screenshot() first claims a free pair of names by creating both files empty, then
 * enlarges, filters and writes over them. Empty names in the result mean failure, and it then
 * tries to remove the files it had claimed.
 */
#include "host/window/screenshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "host/record/png_io.h"
#include "host/screen/scale.h"

namespace host {

namespace fs = std::filesystem;

namespace {
constexpr int kMaxScreenshots = 9999;

// 0: taken by us, EEXIST: there already, else the reason it failed.
int create_empty(const fs::path& path) {
    // O_EXCL makes the test and the creation one step, so two processes cannot both claim a name.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}
}  // namespace

ScreenshotNames claim_screenshot_names(const fs::path& dir) {
    for (int n = 1; n <= kMaxScreenshots; ++n) {
        char name[40], raw[40];
        std::snprintf(name, sizeof name, "quarvel-%04d.png", n);
        std::snprintf(raw, sizeof raw, "quarvel-%04d-raw.png", n);
        ScreenshotNames names{dir / name, dir / raw};
        int e = create_empty(names.shown);
        if (e == EEXIST) continue;
        if (e != 0) return {};
        e = create_empty(names.raw);
        if (e == 0) return names;
        std::error_code ec;
        // A number counts only if both names are free: with just quarvel-0001-raw.png there, the
        // new quarvel-0001.png is removed and 0002 is tried. Errors other than EEXIST end the
        // search.
        fs::remove(names.shown, ec);
        if (e != EEXIST) return {};
    }
    return {};
}

ScreenshotNames save_screenshot(const fs::path& dir, const pc::Screen& picture, int shown_w, int shown_h,
                                std::string* error) {
    // Tested before any name is claimed, so a refusal leaves no files.
    if (!picture.graphics || picture.width <= 0 || shown_w <= 0 || shown_h <= 0) {
        if (error) *error = "nothing on screen yet";
        return {};
    }
    ScreenshotNames names = claim_screenshot_names(dir);
    if (names.shown.empty()) {
        if (error) *error = "no free screenshot name in " + dir.string();
        return {};
    }
    std::vector<uint32_t> argb, big, shown;
    argb_of(picture, argb);
    int sx = 1, sy = 1;
    sharp_factors(picture.width, picture.height, shown_w, shown_h, sx, sy);
    enlarge(argb.data(), picture.width, picture.height, sx, sy, big);
    smooth_to(big.data(), picture.width * sx, picture.height * sy, shown_w, shown_h, shown);
    std::vector<uint8_t> rgb(shown.size() * 3);
    for (size_t i = 0; i < shown.size(); ++i) {
        rgb[3 * i] = uint8_t(shown[i] >> 16);
        rgb[3 * i + 1] = uint8_t(shown[i] >> 8);
        rgb[3 * i + 2] = uint8_t(shown[i]);
    }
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
