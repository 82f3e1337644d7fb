// Which file a path names, however it is spelt: through links and "..",
// and by another name (a hard link). What tells an output that would
// replace a file the run reads, or another output, from one that would not.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace host {

struct FileIdentity {
    // An existing file or folder (reached through every link): its device
    // and inode. A name not there yet: the device and inode of the folder it
    // would be made in, and the name.
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;      // empty for an existing file or folder
    bool folder = false;   // an existing folder
    bool regular = false;  // an existing regular file
    bool pipe = false;     // an existing FIFO or pipe: its reader gets what every writer writes

    bool exists() const { return name.empty(); }
    bool same(const FileIdentity& other) const {
        return device == other.device && inode == other.inode && name == other.name;
    }
};

// Nothing when neither the path nor the folder it would be made in exists.
std::optional<FileIdentity> identity_of(const std::filesystem::path& path);

// The folder a file is in (or would be made in), by identity, and the
// name it has (or gets) there, links followed; nothing when that folder
// does not exist.
struct FilePlace {
    FileIdentity folder;
    std::string name;
};
std::optional<FilePlace> place_of_file(const std::filesystem::path& path);

// Whether `path` is the folder `folder` or lies below it at any depth (a
// file, a folder or a name not there yet), links and ".." resolved.
bool lies_in(const std::filesystem::path& path, const FileIdentity& folder);

}  // namespace host
