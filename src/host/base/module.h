// The programs' optional parts live in modules of their own, loaded on the
// first use: a run that neither records nor opens a window starts without
// the many libraries of FFmpeg and SDL.
#pragma once

#include <filesystem>
#include <string>

namespace host {

// The entry point `entry` of the module `file_name`, looked for beside the
// executable (in the build tree, a link the build makes), then in
// lib/quarvel beside the executable's folder (an installed program). Null
// with `failure` saying why.
void* module_entry(const char* file_name, const char* entry, std::string* failure);

// The folder `name` of the data installed with the programs: share/quarvel
// beside the executable's folder (in the build tree, links the build makes);
// empty when it does not exist.
std::filesystem::path installed_data(const char* name);

}  // namespace host
