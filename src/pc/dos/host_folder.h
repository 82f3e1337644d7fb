// The host folder as a drive's file system. Everything is looked up relative
// to folders held open, so nothing named inside the drive can reach a host
// path outside it: the kernel never follows a link for us, a link's target
// is walked again from the root one name at a time, `..` stops at the root,
// and following one name has a budget of links and of steps, after which the
// name is not there.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/dos/filesystem.h"

namespace pc {

class HostFolderFs : public FileSystem {
public:
    // Links followed for one name, as the kernel allows for one path.
    static constexpr int kMaxLinks = 40;
    // Names walked for one name through all its links.
    static constexpr int kMaxSteps = 1024;

    HostFolderFs(const std::filesystem::path& folder, bool read_only);
    ~HostFolderFs() override;

    FsFolderPtr root() override;
    FsFolderPtr open_folder(const FsFolder& parent, const std::string& name, DosError* error) override;
    FolderStamp stamp(const FsFolder& folder) override;
    std::vector<FsEntry> list(const FsFolder& folder) override;
    std::optional<FsStat> stat(const FsFolder& folder, const std::string& name) override;
    std::unique_ptr<FsFile> open(const FsFolder& folder, const std::string& name, FsOpenMode mode,
                                 DosError* error) override;
    DosError make_folder(const FsFolder& folder, const std::string& name) override;
    DosError rename(const FsFolder& from, const std::string& from_name, const FsFolder& to,
                    const std::string& to_name) override;
    DosError remove(const FsFolder& folder, const std::string& name) override;
    Space space() override;
    bool read_only() const override { return read_only_; }
    std::optional<std::filesystem::path> host_path(const FsFolder& folder, const std::string& name) override;

    // The folder as the kernel names it (canonical), or as given when it
    // could not be opened.
    const std::filesystem::path& path() const { return path_; }

    struct Fd;
    struct Dir;
    struct Target;
    class Folder;

private:
    struct Budget {
        int links = kMaxLinks;
        int steps = kMaxSteps;
    };
    std::optional<Target> follow(const Dir& at, const std::string& name, Budget& budget);
    std::shared_ptr<Folder> enter(const Dir& parent, const std::string& name, const struct stat& st);
    static const Dir& dir_of(const FsFolder& folder);

    std::filesystem::path path_;
    bool read_only_;
    std::shared_ptr<Folder> root_;
    // Folders entered, by their path from the root, each checked against
    // the entry it was opened from whenever it is entered again.
    std::map<std::string, std::shared_ptr<Folder>> folders_;
};

}  // namespace pc
