// Cue sheets as CD drive discs: track numbers, their starts on the disc (the
// two-second lead-in included), data or audio, and the lead-out.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pc/disc/track.h"
#include "pc/machine.h"

namespace host {

// Reads a cue sheet. Files it names are looked up next to it (ignoring case
// when the exact name is missing); their sizes give the lengths that the sheet
// leaves open. With `data`, a first track that holds data is told there: its
// file and where its sectors lie in it (the sheet's other data tracks hold no
// file system a DOS drive can show). Throws host::Error, naming the sheet by
// `shown` (how the user named it; empty: its path) and a track file as the
// sheet names it. `track_files`, if given, gains the track files read.
pc::CdDisc load_cue(const std::filesystem::path& cue_file, std::optional<pc::disc::TrackLayout>* data = nullptr,
                    const std::string& shown = "", std::vector<std::filesystem::path>* track_files = nullptr);

}  // namespace host
