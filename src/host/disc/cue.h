// Cue sheets as CD drive discs: track numbers, their starts on the disc (the
// two-second lead-in included), data or audio, and the lead-out.
#pragma once

#include <filesystem>

#include "pc/machine.h"

namespace host {

// Reads a cue sheet. Files it names are looked up next to it (ignoring case
// when the exact name is missing); their sizes give the lengths that the sheet
// leaves open. Throws host::Error.
pc::CdDisc load_cue(const std::filesystem::path& cue_file);

}  // namespace host
