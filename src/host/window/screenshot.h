// The screenshot key: quarvel-0001.png, quarvel-0002.png, ... in the
// pictures folder (~/Pictures/Quarvel),
// never overwriting a file that is already there. Each is the picture as
// the window shows it (4:3, enlarged the sharp way), with the screen's own
// pixels beside it as an indexed PNG for tools (quarvel-0001-raw.png).
#pragma once

#include <filesystem>
#include <string>

#include "pc/frontend.h"

namespace host {

struct ScreenshotNames {
    std::filesystem::path shown, raw;
};

// Claims the first number whose two names are both free in `dir` (made
// when it is not there) by creating them empty, so that two writers never
// pick the same. Empty paths when none is free or the folder cannot be
// written, with the reason in `error` (the system's, such as "Permission
// denied").
ScreenshotNames claim_screenshot_names(const std::filesystem::path& dir, std::string* error = nullptr);

// Where screenshots go: Quarvel in the desktop's pictures folder
// (XDG_PICTURES_DIR of user-dirs.dirs in `config_home`, else ~/Pictures).
// Empty without a home folder.
std::filesystem::path screenshot_folder(const std::string& home, const std::string& config_home);

// Writes `picture` (a graphics screen) as shown at `shown_w` x `shown_h`
// and as it is. Returns the names, or empty paths with the reason in
// `error` (and no files left behind).
ScreenshotNames save_screenshot(const std::filesystem::path& dir, const pc::Screen& picture, int shown_w, int shown_h,
                                std::string* error);

}  // namespace host
