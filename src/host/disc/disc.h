// The disc in a CD drive, from what the user names: an ISO image (one data
// track), a cue sheet with its track files (every track; the files of a
// data track 1), or a CD drive such as /dev/sr0 (its table of contents and
// the files of its data track).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "pc/machine.h"

namespace host {

// Reads the disc and checks its file system from end to end. `shown` is how
// the user named it, for messages. Throws host::Error naming the image and
// what is wrong with it.
// `read`, if given, gains the files the disc is read from (the image, a
// cue sheet and its track files).
pc::CdDisc load_disc(const std::filesystem::path& path, const std::string& shown,
                     std::vector<std::filesystem::path>* read = nullptr);

// Whether a host file is a disc image or a cue sheet, not a file for a DOS
// program: a ".cue" name or an ISO 9660 volume descriptor where an image has it.
bool is_disc_image(const std::filesystem::path& file);

}  // namespace host
