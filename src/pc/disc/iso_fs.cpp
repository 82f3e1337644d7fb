/*
 * Presents a disc image's volume as a read-only file system. Folders and open files refer to the
 * volume's own nodes instead of copying them, so those references hold only as long as the volume
 * does. A folder handle from root or open_folder is passed back in to list, stat or open, which
 * recover its node and ask the volume. Handles are cached by node address, so asking for a folder
 * again yields the same handle.
 */
#include "pc/disc/iso_fs.h"

#include <algorithm>

#include "pc/dos/names.h"

namespace pc::disc {

class IsoFs::Folder : public FsFolder {
public:
    explicit Folder(const Node& n) : node(n) {}
    const Node& node;
};

namespace {

constexpr uint64_t kMaxDosFileBytes = 0xFFFFFFFFu;

// The cast is unchecked: the folder must be one this class handed out, not one from another file
// system.
const Node& node_of(const FsFolder& folder) { return static_cast<const IsoFs::Folder&>(folder).node; }

// Shares ownership of the volume, which keeps node_ valid even if the IsoFs that opened the file
// is gone.
class IsoFile : public FsFile {
public:
    IsoFile(std::shared_ptr<const Volume> volume, const Node& node) : volume_(std::move(volume)), node_(node) {
        size_at_open = int64_t(node.size);
    }
    int64_t read(void* buf, size_t n) override {
        int64_t got = volume_->read(node_, pos_, buf, n);
        // The position moves by the bytes really read, so a failed read leaves it where it was.
        if (got > 0) pos_ += uint64_t(got);
        return got;
    }
    int64_t write(const void*, size_t) override { return -1; }
    // Counts from the start (0), the current position (1) or the end (2). In a 100-byte file, -30
    // from the end gives 70, while -101 is refused and leaves the position alone. Positions beyond
    // the end are accepted.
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

// The unseen test comes first, so an unseen folder counts as Hidden, not as Folder. This is
// separate from the node's hidden flag, which stat passes on by itself.
FsKind kind_of(const Node& n) { return n.unseen ? FsKind::Hidden : n.dir ? FsKind::Folder : FsKind::File; }

}  // namespace

IsoFs::IsoFs(std::shared_ptr<const Volume> volume) : volume_(std::move(volume)) {}

FsFolderPtr IsoFs::root() {
    auto& f = folders_[&volume_->root()];
    if (!f) f = std::make_shared<Folder>(volume_->root());
    return f;
}

// A missing name, a plain file and an unseen folder all give PathNotFound. `error` may be null.
FsFolderPtr IsoFs::open_folder(const FsFolder& parent, const std::string& name, DosError* error) {
    const Node* n = volume_->find(node_of(parent), name);
    if (!n || !n->dir || n->unseen) {
        if (error) *error = DosError::PathNotFound;
        return nullptr;
    }
    auto& f = folders_[n];
    if (!f) f = std::make_shared<Folder>(*n);
    return f;
}

// Unseen nodes are listed as well, marked Hidden, so callers must check the kind.
std::vector<FsEntry> IsoFs::list(const FsFolder& folder) {
    std::vector<FsEntry> out;
    for (const Node& n : volume_->entries(node_of(folder))) {
        FsEntry e;
        e.name = n.name;
        e.kind = kind_of(n);
        // A name of ISO 9660 levels 2 and 3, longer than 8.3: DOS lists it
        // but cannot name it.
        e.listed_as_is = e.kind != FsKind::Hidden && !n.name.empty() && own_dos_name(n.name).empty();
        out.push_back(std::move(e));
    }
    return out;
}

// An empty name asks about the folder itself. An unseen node still gets a result, of kind Hidden;
// only a name the volume cannot find gives nullopt.
std::optional<FsStat> IsoFs::stat(const FsFolder& folder, const std::string& name) {
    const Node* n = name.empty() ? &node_of(folder) : volume_->find(node_of(folder), name);
    if (!n) return std::nullopt;
    FsStat st;
    st.kind = kind_of(*n);
    st.size = n->size;
    st.mtime = n->mtime;
    st.recorded_time = true;
    st.read_only = true;
    st.hidden = n->hidden;
    return st;
}

std::unique_ptr<FsFile> IsoFs::open(const FsFolder& folder, const std::string& name, FsOpenMode mode, DosError* error) {
    // Checked before the lookup, so opening for writing reports WriteProtect even when the name
    // does not exist.
    if (mode.write || mode.append || mode.truncate || mode.create) {
        if (error) *error = DosError::WriteProtect;
        return nullptr;
    }
    const Node* n = volume_->find(node_of(folder), name);
    // DOS keeps a file's size in 32 bits: a larger file (of several extents)
    // cannot be read whole, and a part of it would be a copy cut short.
    if (!n || n->dir || n->unseen || n->size > kMaxDosFileBytes) {
        // FileNotFound is kept for names that are absent; a folder, an unseen node or an oversized
        // file exists but gives AccessDenied.
        if (error) *error = n ? DosError::AccessDenied : DosError::FileNotFound;
        return nullptr;
    }
    return std::make_unique<IsoFile>(volume_, *n);
}

// The sector count is widened before multiplying, so an image of 4 GB or more does not wrap at 32
// bits.
FileSystem::Space IsoFs::space() { return {0, uint64_t(volume_->sectors()) * kSectorBytes}; }

}  // namespace pc::disc
