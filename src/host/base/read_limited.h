// Files the host reads whole, named on its command line (input scripts, cue
// sheets). Reading stops past a limit, so that /dev/zero or a huge file
// named by mistake is an error, not all of the memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace host {

// What an input script or a cue sheet may hold at most.
constexpr size_t kMaxTextFileBytes = size_t(16) << 20;

// The whole of `file`: a file, a pipe, a device. `what` names it in the
// error ("input script"). Throws host::Error ("cannot read WHAT FILE:
// reason", or "WHAT FILE: larger than the limit of 16 MB"); with `shown`,
// that stands for "WHAT FILE" (how the user named the file).
std::string read_limited(const std::filesystem::path& file, const std::string& what, size_t limit = kMaxTextFileBytes,
                         const std::string& shown = "");

}  // namespace host
