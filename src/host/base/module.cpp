/*
 * Locates loadable modules and installed data relative to the running executable rather than the
 * current folder. Both lookups start from the same executable path and have nothing to search when
 * it cannot be read.
 */
#include "host/base/module.h"

#include <dlfcn.h>

#include <filesystem>
#include <vector>

namespace host {

namespace fs = std::filesystem;

namespace {

fs::path executable() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe;
}

}  // namespace

void* module_entry(const char* file_name, const char* entry, std::string* failure) {
    std::vector<fs::path> places;
    std::error_code ec;
    fs::path exe = executable();
    if (!exe.empty()) {
        places.push_back(exe.parent_path() / file_name);
        // For /usr/bin/player this is /usr/lib/quarvel/ plus the file name.
        places.push_back(exe.parent_path().parent_path() / "lib" / "quarvel" / file_name);
    }
    // Emptied first, because text left in it after the loop means that a module was found but
    // could not be used.
    failure->clear();
    for (const fs::path& p : places) {
        if (!fs::exists(p, ec)) continue;
        void* handle = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            *failure = dlerror();
            continue;
        }
        // The handle stays open, which keeps the module loaded and the returned address valid.
        if (void* found = dlsym(handle, entry)) return found;
        *failure = p.string() + " is not the module it is named as";
    }
    if (failure->empty()) *failure = std::string(file_name) + " was not found";
    return nullptr;
}

fs::path installed_data(const char* name) {
    std::error_code ec;
    fs::path exe = executable();
    if (!exe.empty()) {
        fs::path installed = exe.parent_path().parent_path() / "share" / "quarvel" / name;
        if (fs::is_directory(installed, ec)) return installed;
    }
    return {};
}

}  // namespace host
