// What a file is, told by its first bytes: for the host's word on a file a
// program could not take ("an FLC animation (AF12h), not an FLI").
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace host {

// "" for an FLI animation (AF11h at byte 4), else what the header says the
// file is: "an FLC animation (AF12h)", "a PNG picture", "empty", ...
std::string file_kind_unless_fli(std::string_view header);
std::string file_kind_unless_fli(const std::filesystem::path& file);

}  // namespace host
