// A disc's data track as a DOS drive: the ISO 9660 file system of a Volume
// behind the drives' one interface, read-only as a CD is.
#pragma once

#include <memory>
#include <unordered_map>

#include "pc/disc/volume.h"
#include "pc/dos/filesystem.h"

namespace pc::disc {

class IsoFs : public FileSystem {
public:
    explicit IsoFs(std::shared_ptr<const Volume> volume);

    FsFolderPtr root() override;
    FsFolderPtr open_folder(const FsFolder& parent, const std::string& name, DosError* error) override;
    FolderStamp stamp(const FsFolder&) override { return {}; }  // a disc never changes
    std::vector<FsEntry> list(const FsFolder& folder) override;
    std::optional<FsStat> stat(const FsFolder& folder, const std::string& name) override;
    std::unique_ptr<FsFile> open(const FsFolder& folder, const std::string& name, FsOpenMode mode,
                                 DosError* error) override;
    DosError make_folder(const FsFolder&, const std::string&) override { return DosError::WriteProtect; }
    DosError rename(const FsFolder&, const std::string&, const FsFolder&, const std::string&) override {
        return DosError::WriteProtect;
    }
    DosError remove(const FsFolder&, const std::string&) override { return DosError::WriteProtect; }
    Space space() override;
    bool read_only() const override { return true; }

    class Folder;

private:
    std::shared_ptr<const Volume> volume_;
    // One handle per folder, so that the DOS layer keeps each folder's names.
    std::unordered_map<const Node*, std::shared_ptr<Folder>> folders_;
};

}  // namespace pc::disc
