// The drive the check's player plays from: a read-only file system of one
// file, CHECK.FLI, whose bytes are those of a host file read where they
// are, but for the frame speed, which reads as one tick a frame. Nothing is
// copied and nothing is written on the host.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/dos/filesystem.h"

namespace flicheck {

class PlayerDrive : public pc::FileSystem {
public:
    // The name the file has on the drive.
    static constexpr const char* kName = "CHECK.FLI";

    // Opens `fli`; throws std::runtime_error with the reason when it cannot.
    explicit PlayerDrive(const std::filesystem::path& fli);

    pc::FsFolderPtr root() override { return root_; }
    pc::FsFolderPtr open_folder(const pc::FsFolder&, const std::string&, pc::DosError* error) override;
    pc::FolderStamp stamp(const pc::FsFolder&) override { return {}; }  // its one entry stays
    std::vector<pc::FsEntry> list(const pc::FsFolder&) override;
    std::optional<pc::FsStat> stat(const pc::FsFolder&, const std::string& name) override;
    std::unique_ptr<pc::FsFile> open(const pc::FsFolder&, const std::string& name, pc::FsOpenMode mode,
                                     pc::DosError* error) override;
    pc::DosError make_folder(const pc::FsFolder&, const std::string&) override { return pc::DosError::WriteProtect; }
    pc::DosError rename(const pc::FsFolder&, const std::string&, const pc::FsFolder&, const std::string&) override {
        return pc::DosError::WriteProtect;
    }
    pc::DosError remove(const pc::FsFolder&, const std::string&) override { return pc::DosError::WriteProtect; }
    Space space() override { return {0, size_}; }
    bool read_only() const override { return true; }

    class Source;

private:
    std::shared_ptr<const Source> source_;
    pc::FsFolderPtr root_;
    uint64_t size_ = 0;
    int64_t mtime_ = 0;
};

}  // namespace flicheck
