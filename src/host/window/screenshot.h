// The screenshot key: quarvel-0001.png, quarvel-0002.png, ... in a folder,
// never overwriting a file that is already there.
#pragma once

#include <filesystem>
#include <string>

#include "pc/frontend.h"

namespace host {

// Claims the first free name quarvel-NNNN.png in `dir` by creating it empty
// (so that two writers never pick the same one). Returns an empty path when
// none is free or the folder cannot be written.
std::filesystem::path claim_screenshot_name(const std::filesystem::path& dir);

// Writes the graphics picture of `screen` to a newly claimed file. Returns the
// file, or an empty path with the reason in `error`.
std::filesystem::path save_screenshot(const std::filesystem::path& dir, const pc::Screen& screen, std::string* error);

}  // namespace host
