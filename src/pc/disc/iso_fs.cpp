#include "pc/disc/iso_fs.h"

#include <algorithm>

namespace pc::disc {

class IsoFs::Folder : public FsFolder {
public:
    explicit Folder(const Node& n) : node(n) {}
    const Node& node;
};

namespace {

const Node& node_of(const FsFolder& folder) { return static_cast<const IsoFs::Folder&>(folder).node; }

class IsoFile : public FsFile {
public:
    IsoFile(std::shared_ptr<const Volume> volume, const Node& node) : volume_(std::move(volume)), node_(node) {
        size_at_open = int64_t(node.size);
    }
    int64_t read(void* buf, size_t n) override {
        int64_t got = volume_->read(node_, pos_, buf, n);
        if (got > 0) pos_ += uint64_t(got);
        return got;
    }
    int64_t write(const void*, size_t) override { return -1; }
    int64_t seek(int64_t offset, int whence) override {
        int64_t base = whence == 1 ? int64_t(pos_) : whence == 2 ? int64_t(node_.size) : 0;
        if (whence < 0 || whence > 2 || (offset < 0 && -offset > base)) return -1;
        pos_ = uint64_t(base + offset);
        return int64_t(pos_);
    }
    int64_t size() override { return int64_t(node_.size); }
    // The disc's file is as it was while the image is.
    bool changed() override { return volume_->changed(); }
    bool close() override { return true; }

private:
    std::shared_ptr<const Volume> volume_;
    const Node& node_;
    uint64_t pos_ = 0;
};

}  // namespace

IsoFs::IsoFs(std::shared_ptr<const Volume> volume) : volume_(std::move(volume)) {}

FsFolderPtr IsoFs::root() {
    auto& f = folders_[&volume_->root()];
    if (!f) f = std::make_shared<Folder>(volume_->root());
    return f;
}

FsFolderPtr IsoFs::open_folder(const FsFolder& parent, const std::string& name, DosError* error) {
    const Node* n = volume_->find(node_of(parent), name);
    if (!n || !n->dir) {
        if (error) *error = DosError::PathNotFound;
        return nullptr;
    }
    auto& f = folders_[n];
    if (!f) f = std::make_shared<Folder>(*n);
    return f;
}

std::vector<FsEntry> IsoFs::list(const FsFolder& folder) {
    std::vector<FsEntry> out;
    for (const Node& n : volume_->entries(node_of(folder))) {
        FsEntry e;
        e.name = n.name;
        e.kind = n.dir ? FsKind::Folder : FsKind::File;
        out.push_back(std::move(e));
    }
    return out;
}

std::optional<FsStat> IsoFs::stat(const FsFolder& folder, const std::string& name) {
    const Node* n = volume_->find(node_of(folder), name);
    if (!n) return std::nullopt;
    FsStat st;
    st.kind = n->dir ? FsKind::Folder : FsKind::File;
    st.size = n->size;
    st.mtime = n->mtime;
    st.read_only = true;
    return st;
}

std::unique_ptr<FsFile> IsoFs::open(const FsFolder& folder, const std::string& name, FsOpenMode mode, DosError* error) {
    if (mode.write || mode.append || mode.truncate || mode.create) {
        if (error) *error = DosError::WriteProtect;
        return nullptr;
    }
    const Node* n = volume_->find(node_of(folder), name);
    if (!n || n->dir) {
        if (error) *error = n ? DosError::AccessDenied : DosError::FileNotFound;
        return nullptr;
    }
    return std::make_unique<IsoFile>(volume_, *n);
}

FileSystem::Space IsoFs::space() { return {0, uint64_t(volume_->sectors()) * kSectorBytes}; }

}  // namespace pc::disc
