/*
 * Turns a disc's ISO 9660 file system into flat arrays of nodes and extents, with libiso9660
 * decoding only structures that were measured first. Volume::open has a Builder read the
 * descriptors, copy them and each folder into an in-memory file, let the library name what the
 * copies hold, and compare the tree with the path table. A disagreement throws BadImage, so no
 * half-built Volume gets out. Afterwards the Volume is constant: lookups search the sorted nodes,
 * and file data comes straight from the track, not through the library.
 */
#include "pc/disc/volume.h"

#include <cdio/iso9660.h>
#include <cdio/logging.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>

#include "pc/disc/records.h"

namespace pc::disc {

namespace {

// ISO 9660 leaves sectors 0 to 15 to the system. With the limit below, the search for the
// terminator covers sectors 16 to 79.
constexpr uint32_t kFirstDescriptor = 16;
constexpr uint32_t kMaxDescriptors = 64;
// This limit and the next bound what a single size field on the disc can make the reader allocate.
constexpr uint32_t kMaxFolderBytes = 16u << 20;
constexpr uint32_t kMaxPathTableBytes = 4u << 20;

// Rounds up: 2048 bytes take one sector, 2049 take two. The 64-bit argument keeps the addition
// from wrapping for sizes near 4 GiB.
uint32_t sectors_for(uint64_t bytes) { return uint32_t((bytes + kSectorBytes - 1) / kSectorBytes); }

}  // namespace

// The log handler and level belong to the whole process, so they are set once however many volumes
// are opened. Messages are dropped, except that a failed assertion ends the process instead of
// returning into the library.
void quiet_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        cdio_log_set_handler([](cdio_log_level_t level, const char*) {
            if (level == CDIO_LOG_ASSERT) std::abort();
        });
        cdio_loglevel_default = CDIO_LOG_ASSERT;
    });
}

namespace {

// With these deleters the library's objects are released even when fail() throws halfway through a
// step.
struct IsoCloser {
    void operator()(iso9660_t* p) const { iso9660_close(p); }
};
struct StatFree {
    void operator()(iso9660_stat_t* p) const { iso9660_stat_free(p); }
};
struct ListFree {
    void operator()(CdioList_t* p) const { iso9660_filelist_free(p); }
};

// What the library reads of the disc, copied here once checked: the volume
// descriptors and the folders. The rest stays a hole, so it costs nothing,
// and the library never sees bytes the checks have not measured.
class Shadow {
public:
    Shadow(uint32_t sectors, const std::string& shown) {
        fd_ = ::memfd_create("quarvel-disc", MFD_CLOEXEC);
        // Setting the length reserves no memory; a page takes up space once it is written, and
        // unwritten sectors read as zeros.
        if (fd_ < 0 || ::ftruncate(fd_, off_t(sectors) * kSectorBytes) != 0)
            throw BadImage(shown + ": no memory to read its file system");
        // The library opens images by path, and this path leads to the file only while fd_ is
        // open.
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~Shadow() {
        if (fd_ >= 0) ::close(fd_);
    }
    Shadow(const Shadow&) = delete;
    Shadow& operator=(const Shadow&) = delete;
    bool put(uint32_t sector, const uint8_t* data, size_t bytes) {
        off_t at = off_t(sector) * kSectorBytes;
        // A write may take fewer bytes than asked, so it goes on from where the last one stopped.
        while (bytes > 0) {
            ssize_t n = ::pwrite(fd_, data, bytes, at);
            if (n <= 0) return false;
            data += n;
            bytes -= size_t(n);
            at += n;
        }
        return true;
    }
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

// Seconds since 1970 of the time the library gives in local time.
int64_t seconds_of(const std::tm& local) {
    // A copy, because mktime normalises the structure it is given. It takes the fields as time in
    // the host's zone.
    std::tm t = local;
    return int64_t(std::mktime(&t));
}

// The name of a record as messages show it before the library has read the
// folder: the recorded bytes without their version, Joliet's UCS-2 as UTF-8.
std::string recorded_name(const std::string& raw, bool joliet) {
    std::string out;
    if (joliet) {
        // Joliet stores each character with the high byte first; an odd byte at the end is
        // ignored.
        for (size_t i = 0; i + 1 < raw.size(); i += 2) {
            unsigned c = unsigned(uint8_t(raw[i])) << 8 | uint8_t(raw[i + 1]);
            // Surrogates are no characters on their own and have no valid UTF-8 form.
            if (c >= 0xD800 && c < 0xE000) c = '?';
            if (c < 0x80) {
                out += char(c);
            } else if (c < 0x800) {
                out += char(0xC0 | c >> 6);
                out += char(0x80 | (c & 0x3F));
            } else {
                out += char(0xE0 | c >> 12);
                out += char(0x80 | (c >> 6 & 0x3F));
                out += char(0x80 | (c & 0x3F));
            }
        }
    } else {
        out = raw;
    }
    // "README.TXT;1" is cut to "README.TXT".
    size_t semi = out.rfind(';');
    if (semi != std::string::npos) out.resize(semi);
    return out;
}

}  // namespace

// Reads a disc's file system in two rounds: first every folder's records
// are measured and copied for the library, then the library reads the
// copies and names what they hold. The library reads ahead and keeps what
// it read, so it may look at the copies only once they are complete.
class Volume::Builder {
public:
    Builder(Volume& v, const std::string& shown) : v_(v), shown_(shown) {}
    void build();

private:
    // A folder of the disc: the path shown in messages, where it lies, the
    // sectors of its ancestors, its records; then its node and the path the
    // library finds it by.
    struct Folder {
        std::string shown_path;
        uint32_t extent = 0;
        uint32_t size = 0;
        std::vector<std::pair<uint32_t, std::string>> ancestors;  // from the root, this folder last
        // Kept from measuring to naming, where each record is matched with the library's entry at
        // the same position.
        std::vector<RawRecord> records;
        // Index into the volume's nodes. The default 0 is right for the root, whose node is added
        // first.
        uint32_t node = 0;
        // Stays empty until the parent has been named; name_folder skips a folder that still has
        // none.
        std::string lib_path;
    };
    [[noreturn]] void fail(const std::string& what) const { throw BadImage(shown_ + ": " + what); }
    void read_descriptors();
    void open_library();
    void take_folder(const Folder* parent, const std::string& path, uint32_t extent, uint32_t size);
    void measure_folder(size_t index);
    void name_folder(size_t index);
    void check_extent(const std::string& path, uint32_t extent, uint64_t size) const;
    void compare_path_table();
    std::string disc_name(const iso9660_stat_t& s, const RawRecord& raw) const;
    // The root already ends in a slash, so "/" and "A" give "/A", while "/A" and "B" give "/A/B".
    static std::string child_path(const std::string& parent, const std::string& name) {
        return (parent == "/" ? "/" : parent + "/") + name;
    }

    Volume& v_;
    const std::string& shown_;
    uint32_t limit_ = 0;  // sectors of the file system
    std::vector<Descriptor> descriptors_;
    // Declared before iso_, so that the library's handle is closed before the file it reads goes
    // away.
    std::unique_ptr<Shadow> shadow_;
    std::unique_ptr<iso9660_t, IsoCloser> iso_;
    // The Joliet level of the tree being read; 0 means the names are not Joliet's.
    uint8_t joliet_ = 0;
    // A deque keeps its elements in place when it grows at the end. The references and parent
    // pointers held while take_folder appends depend on that.
    std::deque<Folder> folders_;                    // level by level, the root first
    // Sorted by first sector, so that an overlap can be found by looking at the two neighbours.
    std::map<uint32_t, uint32_t> folder_extents_;  // first sector -> sectors, of every folder
    std::map<uint32_t, size_t> folder_at_;         // first sector -> index in folders_
};

// Leaves normally only at the terminator. Trouble at the first descriptor breaks out to the
// messages for files that are no ISO image; trouble later means a damaged one and fails on the
// spot.
void Volume::Builder::read_descriptors() {
    uint8_t sector[kSectorBytes];
    for (uint32_t i = 0; i < kMaxDescriptors; ++i) {
        uint32_t at = kFirstDescriptor + i;
        if (!v_.track_->read(uint64_t(at) * kSectorBytes, kSectorBytes, sector)) {
            if (i == 0) break;
            fail("truncated: it ends among its volume descriptors");
        }
        auto d = read_descriptor(sector);
        if (!d) {
            if (i == 0) break;
            fail("volume descriptor " + std::to_string(at) + " is damaged");
        }
        // The first descriptor must be the primary one, so build() can take the front of
        // descriptors_ as primary.
        if (i == 0 && d->type != 1) break;
        if (d->type == 255) return;
        if (d->type == 1 || d->type == 2) {
            if (d->block_bytes != kSectorBytes)
                fail("its file system has blocks of " + std::to_string(d->block_bytes) + " bytes, not 2048");
            descriptors_.push_back(*d);
        }
    }
    // Nothing was collected, so this is no ISO 9660 image. The sync pattern that opens each raw CD
    // frame tells an image that merely needs a cue sheet from an unrelated file.
    if (descriptors_.empty()) {
        uint8_t head[12];
        static const uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
        if (v_.track_->read(0, sizeof head, head) && std::memcmp(head, kSync, sizeof head) == 0)
            fail("it holds raw 2352-byte CD sectors: name it by a cue sheet that says so (MODE1/2352 or MODE2/2352)");
        fail("not a CD image (no ISO 9660 file system)");
    }
    fail("no end to its volume descriptors");
}

void Volume::Builder::open_library() {
    // Also closes the handle of an earlier call, together with whatever the library had kept from
    // it.
    iso_.reset(iso9660_open_ext(shadow_->path().c_str(), ISO_EXTENSION_ALL));
    if (!iso_) fail("cannot read its file system");
}

void Volume::Builder::check_extent(const std::string& path, uint32_t extent, uint64_t size) const {
    // An empty file occupies no sectors, so whatever extent it records is accepted.
    if (size == 0) return;
    // Computed in 64 bits so that it cannot wrap. With a limit of 1000, 5000 bytes at sector 998
    // need 3 sectors and end at 1001, which is refused.
    uint64_t end = uint64_t(extent) + sectors_for(size);
    if (end > limit_)
        fail("the directory record of " + path + " points past the end (sectors " + std::to_string(extent) + " to " +
             std::to_string(end - 1) + " of " + std::to_string(limit_) + ")");
}

// Checks a folder's place on the disc and queues it in folders_ for measuring. Its records have
// not been read yet at this point.
void Volume::Builder::take_folder(const Folder* parent, const std::string& path, uint32_t extent, uint32_t size) {
    if (size == 0) fail("the directory record of " + path + " gives it no size");
    if (size > kMaxFolderBytes) fail("the folder " + path + " claims " + std::to_string(size) + " bytes");
    check_extent(path, extent, size);
    if (parent) {
        // Tested before the overlap, which would catch a loop as well but could not say where it
        // leads back to.
        for (const auto& [sector, ancestor] : parent->ancestors) {
            if (sector == extent) fail("a loop in the directory tree: " + path + " leads back to " + ancestor);
        }
    }
    uint32_t secs = sectors_for(size);
    // The folders taken so far do not overlap, so only the nearest one on each side can collide.
    // With 3 sectors taken at 100, a folder at 102 is refused (100 + 3 > 102) and one at 103 is
    // not.
    auto next = folder_extents_.lower_bound(extent);
    bool overlaps = (next != folder_extents_.end() && next->first < extent + secs) ||
                    (next != folder_extents_.begin() && std::prev(next)->first + std::prev(next)->second > extent);
    if (overlaps) fail("the folder " + path + " shares its sectors with another folder");
    folder_extents_[extent] = secs;
    Folder f;
    f.shown_path = path;
    f.extent = extent;
    f.size = size;
    if (parent) f.ancestors = parent->ancestors;
    // The list includes the folder itself, so the root has one entry and a folder n levels below
    // it has n + 1.
    f.ancestors.emplace_back(extent, path);
    folder_at_[extent] = folders_.size();
    folders_.push_back(std::move(f));
}

void Volume::Builder::measure_folder(size_t index) {
    Folder& f = folders_[index];
    // Rounded up to whole sectors, so that the bytes checked are exactly the bytes copied for the
    // library.
    std::vector<uint8_t> bytes(size_t(sectors_for(f.size)) * kSectorBytes);
    if (!v_.track_->read(uint64_t(f.extent) * kSectorBytes, bytes.size(), bytes.data()))
        fail("cannot read the folder " + f.shown_path + " (sector " + std::to_string(f.extent) + ")");
    if (!shadow_->put(f.extent, bytes.data(), bytes.size())) fail("no memory to read its file system");
    std::string bad = check_directory(bytes.data(), bytes.size(), f.records);
    if (!bad.empty()) fail("a damaged directory record in " + f.shown_path + ": " + bad);
    // The list counts the root, so this folder lies kMaxDepth levels below it. It is still
    // measured, but its subfolders are not queued; name_folder leaves them out by the same test.
    if (f.ancestors.size() > size_t(kMaxDepth)) return;  // its folders are beyond what a DOS path reaches
    for (const RawRecord& r : f.records) {
        // The folder's own record and its parent's point back up the tree and would be reported as
        // loops.
        if (r.self || r.parent || !(r.flags & kFlagDirectory)) continue;
        std::string path = child_path(f.shown_path, recorded_name(r.name, joliet_ != 0));
        if (r.flags & kFlagMultiExtent) fail("the folder " + path + " has more than one extent");
        take_folder(&folders_[index], path, r.extent, r.size);
    }
}

// Without Joliet, a library name that differs from the recorded bytes is taken as a Rock Ridge
// name and kept. If both are "README.TXT;1", the name is translated and loses its version.
std::string Volume::Builder::disc_name(const iso9660_stat_t& s, const RawRecord& raw) const {
    std::string name = s.filename;
    // A Rock Ridge name is the file's own; an ISO 9660 or Joliet name loses
    // its ";1" (the library lower-cases only where it thinks there is no
    // Joliet, so it is told there is).
    bool rock_name = joliet_ ? s.rr.b3_rock == yep : name != raw.name;
    if (rock_name) return name;
    std::vector<char> out(name.size() + 1);
    iso9660_name_translate_ext(name.c_str(), out.data(), joliet_ ? joliet_ : 1);
    return out.data();
}

void Volume::Builder::name_folder(size_t index) {
    Folder& f = folders_[index];
    if (f.lib_path.empty()) return;  // a second folder of its parent's name: not shown
    const std::vector<RawRecord>& raw = f.records;
    // The pointers collected from this list belong to it, so it must live until the function ends.
    std::unique_ptr<CdioList_t, ListFree> list(iso9660_ifs_readdir(iso_.get(), f.lib_path.c_str()));
    if (!list) fail("cannot read the folder " + f.shown_path);
    std::vector<const iso9660_stat_t*> stats;
    CdioListNode_t* n;
    _CDIO_LIST_FOREACH(n, list.get()) stats.push_back(static_cast<const iso9660_stat_t*>(_cdio_list_node_data(n)));
    // The library found the folder by its path: it must be the one measured.
    bool same = stats.size() == raw.size();
    // Everything below pairs stats[i] with raw[i], so the count, the order, the sectors and the
    // sizes all have to agree.
    for (size_t i = 0; same && i < raw.size(); ++i)
        same = stats[i]->lsn == lsn_t(raw[i].extent) && stats[i]->size == raw[i].size;
    if (!same) fail("the folder " + f.shown_path + " cannot be found by its name");

    struct Pending {
        Node node;
        std::string lib_name;
        uint32_t extent = 0;
        std::vector<Extent> extents;
    };
    std::vector<Pending> pending;
    // Folders listed here were never queued by measure_folder, so looking them up in folder_at_
    // would throw.
    bool deepest = f.ancestors.size() > size_t(kMaxDepth);
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i].self || raw[i].parent) continue;
        const iso9660_stat_t& s = *stats[i];
        Pending p;
        p.node.name = disc_name(s, raw[i]);
        p.lib_name = s.filename;
        p.node.mtime = seconds_of(s.tm);
        std::string path = child_path(f.shown_path, p.node.name);
        if (raw[i].flags & kFlagDirectory) {
            if (deepest) continue;
            p.node.dir = true;
            p.extent = raw[i].extent;
        } else {
            // An associated file is an extra part of another file, not an entry of its own.
            if (raw[i].flags & kFlagAssociated) continue;
            // A file of several extents: every record but the last says more follow.
            for (;;) {
                // Records flagged 80h, 80h and 0 become one node with three extents and the sum of
                // their sizes. The inner ++i uses up the continuation records, so the outer loop
                // does not list them again.
                check_extent(path, raw[i].extent, raw[i].size);
                p.extents.push_back({raw[i].extent, raw[i].size});
                p.node.size += raw[i].size;
                if (!(raw[i].flags & kFlagMultiExtent)) break;
                if (i + 1 >= raw.size() || raw[i + 1].name != raw[i].name || (raw[i + 1].flags & kFlagDirectory))
                    fail("the file " + path + " says more extents follow, but none does");
                ++i;
            }
        }
        pending.push_back(std::move(p));
    }
    // By name, each name once: a second entry of a name no lookup could tell
    // from the first is not shown.
    std::stable_sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) { return a.node.name < b.node.name; });
    // The sort is stable, so of equal names the one recorded first survives. Volume::find's binary
    // search relies on this order and on the byte-wise comparison.
    pending.erase(std::unique(pending.begin(), pending.end(),
                              [](const Pending& a, const Pending& b) { return a.node.name == b.node.name; }),
                  pending.end());
    // The children go in as one unbroken run from here, so nothing else may be added to nodes_
    // before the loop below ends. The folder is reached by index because growing the vector can
    // move its nodes.
    v_.nodes_[f.node].first = uint32_t(v_.nodes_.size());
    v_.nodes_[f.node].count = uint32_t(pending.size());
    for (Pending& p : pending) {
        uint32_t node = uint32_t(v_.nodes_.size());
        if (p.node.dir) {
            // The lookup succeeds because measure_folder queued each subfolder at this depth. A
            // folder dropped as a duplicate gets no path here, so its whole subtree stays out.
            Folder& sub = folders_[folder_at_.at(p.extent)];
            sub.node = node;
            // Built from the library's own name, version and all, because the library must find
            // the folder by it.
            sub.lib_path = f.lib_path + p.lib_name + "/";
        } else {
            // A file's first and count refer to extents_, a folder's to nodes_.
            p.node.first = uint32_t(v_.extents_.size());
            p.node.count = uint32_t(p.extents.size());
            v_.extents_.insert(v_.extents_.end(), p.extents.begin(), p.extents.end());
        }
        v_.nodes_.push_back(std::move(p.node));
    }
}

void Volume::Builder::compare_path_table() {
    const Descriptor* used = nullptr;
    for (const Descriptor& d : descriptors_) {
        // Selects the descriptor whose root the library chose. A supplementary one that is not
        // Joliet is passed over even if its root matches.
        if (d.root_extent == folders_.front().extent && (d.type == 1 || d.joliet)) {
            used = &d;
            break;
        }
    }
    if (!used) fail("its root folder is not the one its volume descriptors name");
    if (used->path_table_bytes == 0 || used->path_table_bytes > kMaxPathTableBytes)
        fail("its path table claims " + std::to_string(used->path_table_bytes) + " bytes");
    if (uint64_t(used->path_table) + sectors_for(used->path_table_bytes) > limit_) fail("its path table points past the end");
    std::vector<uint8_t> bytes(used->path_table_bytes);
    if (!v_.track_->read(uint64_t(used->path_table) * kSectorBytes, bytes.size(), bytes.data()))
        fail("cannot read its path table");
    std::vector<PathRecord> table;
    std::string bad = check_path_table(bytes.data(), bytes.size(), table);
    if (!bad.empty()) fail("a damaged path table: " + bad);
    // Each folder the tree shows, under the same parent, and no other.
    std::map<uint32_t, uint32_t> parent_of;
    for (const Folder& f : folders_) {
        // The entry before the last is the parent. The root is its own parent, as it is in the
        // path table.
        parent_of[f.extent] = f.ancestors.size() > 1 ? f.ancestors[f.ancestors.size() - 2].first : f.extent;
    }
    std::vector<int> depth(table.size(), 0);
    std::map<uint32_t, size_t> seen;
    size_t listed = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        // Record numbers start at 1, and check_path_table has made sure this one lies within the
        // table.
        uint32_t parent_extent = table[table[i].parent - 1].extent;
        // The parent's depth is already known because parents come first. Record 1 stays at 0.
        if (i > 0) depth[i] = depth[table[i].parent - 1] + 1;
        // Folders this deep were never queued, so they are neither looked up nor counted.
        if (depth[i] > kMaxDepth) continue;
        ++listed;
        if (!seen.emplace(table[i].extent, i).second)
            fail("the path table disagrees with the directory tree: it lists the folder at sector " +
                 std::to_string(table[i].extent) + " twice");
        auto it = parent_of.find(table[i].extent);
        if (it == parent_of.end())
            fail("the path table disagrees with the directory tree: it lists a folder at sector " +
                 std::to_string(table[i].extent) + " that the tree lacks");
        if (it->second != parent_extent)
            fail("the path table disagrees with the directory tree: the folder at sector " +
                 std::to_string(table[i].extent) + " has another parent there");
    }
    // Each listed folder is distinct and present in the tree, so equal counts mean that both hold
    // the same folders.
    if (listed != parent_of.size())
        fail("the path table disagrees with the directory tree: it lists " + std::to_string(listed) +
             " folders, the tree has " + std::to_string(parent_of.size()));
}

// The order of the steps matters: the descriptors set the limit for each extent, the library is
// first opened only to learn which root it uses, and it is opened again once the copies are
// complete.
void Volume::Builder::build() {
    quiet_library();
    if (v_.track_->sectors() == 0) {
        // Leftover bytes mean a file too short for one sector; without any, the source is empty or
        // its size could not be had.
        if (v_.track_->bytes() > 0) fail("not a CD image (it is smaller than one sector)");
        fail("the image holds no sectors");
    }
    read_descriptors();
    const Descriptor& primary = descriptors_.front();
    if (primary.volume_sectors == 0) fail("its file system claims zero sectors");
    // A track longer than its file system is accepted; the extra sectors lie beyond limit_ and are
    // not used.
    if (primary.volume_sectors > v_.track_->sectors())
        fail("truncated: its file system has " + std::to_string(primary.volume_sectors) + " sectors, the image " +
             std::to_string(v_.track_->sectors()));
    limit_ = primary.volume_sectors;

    shadow_ = std::make_unique<Shadow>(limit_, shown_);
    uint8_t sector[kSectorBytes];
    for (uint32_t at = kFirstDescriptor; at < kFirstDescriptor + kMaxDescriptors; ++at) {
        if (!v_.track_->read(uint64_t(at) * kSectorBytes, kSectorBytes, sector) || !shadow_->put(at, sector, sizeof sector))
            fail("cannot read its volume descriptors");
        // read_descriptors has already found a terminator in this range, so the copy ends with it.
        if (sector[0] == 255) break;
    }
    // Which tree the library reads (Joliet's where there is one) and its root.
    open_library();
    joliet_ = iso9660_ifs_get_joliet_level(iso_.get());
    std::unique_ptr<iso9660_stat_t, StatFree> root(iso9660_ifs_stat(iso_.get(), "/"));
    if (!root || root->type != iso9660_stat_s::_STAT_DIR || root->lsn < 0) fail("its root directory record is damaged");
    Node top;
    top.dir = true;
    top.mtime = seconds_of(root->tm);
    // The root must be node 0, the index its Folder starts out with.
    v_.nodes_.push_back(top);
    take_folder(nullptr, "/", uint32_t(root->lsn), root->size);
    iso_.reset();

    // measure_folder appends to folders_, so the size is read again on each turn and the tree is
    // walked level by level.
    for (size_t i = 0; i < folders_.size(); ++i) measure_folder(i);
    open_library();
    folders_.front().lib_path = "/";
    // A parent stands before its children in folders_, so it has given them their paths by the
    // time they are reached.
    for (size_t i = 0; i < folders_.size(); ++i) name_folder(i);
    compare_path_table();
}

// The Volume can be changed only while the Builder fills it here; callers get it as const. If
// building throws, the pointer releases it along with its track.
std::shared_ptr<const Volume> Volume::open(const TrackLayout& layout, const std::string& shown) {
    std::shared_ptr<Volume> v(new Volume());
    v->track_ = std::make_unique<Track>(layout, shown);
    Builder(*v, shown).build();
    return v;
}

Volume::~Volume() = default;

std::span<const Node> Volume::entries(const Node& folder) const {
    // A file's first and count index extents, so reading them as nodes would return unrelated
    // entries.
    if (!folder.dir) return {};
    return std::span<const Node>(nodes_).subspan(folder.first, folder.count);
}

// Matches the name byte for byte, case included. The result points into the volume and is valid as
// long as it is.
const Node* Volume::find(const Node& folder, std::string_view name) const {
    auto list = entries(folder);
    auto it = std::lower_bound(list.begin(), list.end(), name, [](const Node& n, std::string_view s) { return n.name < s; });
    return it != list.end() && it->name == name ? &*it : nullptr;
}

int64_t Volume::read(const Node& file, uint64_t offset, void* out, size_t n) const {
    if (file.dir || offset >= file.size) return 0;
    // A read that passes the end is shortened rather than refused.
    n = size_t(std::min<uint64_t>(n, file.size - offset));
    auto* p = static_cast<uint8_t*>(out);
    size_t done = 0;
    for (uint32_t i = 0; i < file.count && done < n; ++i) {
        const Extent& e = extents_[file.first + i];
        // Skips whole extents until the offset falls inside one. With extents of 4096 and 3000
        // bytes, offset 5000 passes the first and becomes 904 in the second, where 2096 bytes
        // remain.
        if (offset >= e.bytes) {
            offset -= e.bytes;
            continue;
        }
        size_t take = size_t(std::min<uint64_t>(n - done, e.bytes - offset));
        // A failure here returns -1 even if earlier extents were already copied to `out`.
        if (!track_->read(uint64_t(e.sector) * kSectorBytes + offset, take, p + done)) return -1;
        done += take;
        // Each further extent is read from its own start.
        offset = 0;
    }
    return int64_t(done);
}

}  // namespace pc::disc
