#include "host/window/screenshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "host/record/png_io.h"

namespace host {

namespace {
constexpr int kMaxScreenshots = 9999;
}

std::filesystem::path claim_screenshot_name(const std::filesystem::path& dir) {
    for (int n = 1; n <= kMaxScreenshots; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "quarvel-%04d.png", n);
        std::filesystem::path path = dir / name;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) return {};
    }
    return {};
}

std::filesystem::path save_screenshot(const std::filesystem::path& dir, const pc::Screen& screen, std::string* error) {
    if (!screen.graphics) {
        if (error) *error = "text mode has no picture to save";
        return {};
    }
    std::filesystem::path path = claim_screenshot_name(dir);
    if (path.empty()) {
        if (error) *error = "no free screenshot name in " + dir.string();
        return {};
    }
    if (!write_indexed_png_dac(path, screen.width, screen.height, screen.pixels, screen.pitch, screen.dac, error)) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return {};
    }
    return path;
}

}  // namespace host
