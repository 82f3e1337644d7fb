#include "pc/disc/volume.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "pc/disc/records.h"

namespace pc::disc {

namespace {

constexpr uint32_t kFirstDescriptor = 16;
constexpr uint32_t kMaxDescriptors = 64;
constexpr uint32_t kMaxFolderBytes = 16u << 20;
constexpr uint32_t kMaxPathTableBytes = 4u << 20;
// Rock Ridge entries a record may continue elsewhere, and how far.
constexpr int kMaxContinuations = 16;
constexpr uint32_t kMaxContinuationBytes = kSectorBytes;
// And all of them together, so that records that share one area cannot make
// the disc's reads many times its size.
constexpr uint64_t kMaxContinuationsRead = 64u << 20;
// A Rock Ridge name longer than this is not taken (links cannot name it).
constexpr size_t kMaxRockName = 255;
// Links a path may pass through on its way, as a host allows.
constexpr int kMaxLinkHops = 8;

// Rounds up: 2048 bytes take one sector, 2049 take two. The 64-bit argument keeps the addition
// from wrapping for sizes near 4 GiB.
uint32_t sectors_for(uint64_t bytes) { return uint32_t((bytes + kSectorBytes - 1) / kSectorBytes); }

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

// A record's date and time as recorded, read as UTC: its zone byte is not
// applied, as DOS shows a disc's times. An impossible date reads as 1970.
int64_t recorded_time(const uint8_t d[7]) {
    if (d[1] < 1 || d[1] > 12 || d[2] < 1 || d[2] > 31 || d[3] > 23 || d[4] > 59 || d[5] > 59) return 0;
    return days_from_civil(1900 + d[0], d[1], d[2]) * 86400 + d[3] * 3600 + d[4] * 60 + d[5];
}

// The primary volume's name of a record: the recorded bytes without the
// version (";1") and without the dot of a name that has no extension.
std::string primary_name(const std::string& raw) {
    std::string out = raw.substr(0, raw.find(';'));
    if (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

}  // namespace

// Reads a disc's file system folder by folder, each once, in the order the
// tree shows them (a relocated folder where its CL entry stands), then
// follows the links. What it keeps besides the nodes is a few words a
// folder and, while links are resolved, a word and a name a node.
class Volume::Builder {
public:
    Builder(Volume& v, const std::string& shown) : v_(v), shown_(shown) {}
    void build();

private:
    struct Folder {
        uint32_t extent = 0;
        uint32_t size = 0;
        uint32_t node = 0;
        int depth = 0;      // the root 0
        size_t parent = 0;  // in folders_, the root its own
    };
    // A link of the disc: its node and where it points.
    struct Link {
        uint32_t node = 0;
        std::string target;
        uint8_t state = 0;  // 1 while it is followed, 2 once done
        uint32_t target_node = UINT32_MAX;
    };

    [[noreturn]] void fail(const std::string& what) const { throw BadImage(shown_ + ": " + what); }
    void read_descriptors();
    std::string path_of(uint32_t node) const;
    std::string child_path(uint32_t parent, const std::string& name) const {
        std::string p = path_of(parent);
        return (p == "/" ? "/" : p + "/") + name;
    }
    void check_extent(const std::function<std::string()>& path, uint32_t extent, uint64_t size) const;
    void take_folder(uint32_t parent_folder, uint32_t node, uint32_t extent, uint32_t size);
    void read_folder(size_t index);
    void read_more(RockRidge& rock, const std::function<std::string()>& where);
    uint32_t relocated_size(uint32_t extent, const std::string& path);
    void add_node(Node n, uint32_t parent) {
        if (v_.nodes_.size() >= kMaxEntries)
            fail("it holds more than " + std::to_string(kMaxEntries) + " files and folders, the most a disc may hold");
        v_.nodes_.push_back(std::move(n));
        parent_.push_back(parent);
    }
    static constexpr uint32_t kNone = UINT32_MAX;
    uint32_t rock_entry(uint32_t folder, const std::string& name);
    uint32_t follow(uint32_t node, int hops);
    void resolve_links();
    void compare_path_table();

    Volume& v_;
    const std::string& shown_;
    uint32_t limit_ = 0;  // sectors of the file system
    bool rock_ridge_ = false;
    uint64_t continued_ = 0;  // bytes of continuation areas read
    Descriptor primary_;
    std::vector<Folder> folders_;                     // in the order they are read, the root first
    std::map<uint32_t, uint32_t> folder_extents_;     // first sector -> sectors, of every folder read
    std::unordered_map<uint32_t, size_t> folder_at_;  // first sector -> index in folders_
    std::vector<uint32_t> parent_;                    // of each node, the root its own
    // The folder whose records name a folder (by first sector), relocated
    // folders included; and the folders named but not read (too deep).
    std::unordered_map<uint32_t, uint32_t> named_in_;
    std::unordered_set<uint32_t> not_read_;
    std::vector<Link> links_;
    std::vector<std::string> rock_names_;                          // of each node, while links are resolved
    std::unordered_map<uint32_t, std::vector<uint32_t>> by_rock_;  // a folder's entries by those names
};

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
        if (i == 0 && d->type != 1) break;
        if (d->type == 255) return;
        if (d->type == 1 && i == 0) {
            if (d->block_bytes != kSectorBytes)
                fail("its file system has blocks of " + std::to_string(d->block_bytes) + " bytes, not 2048");
            primary_ = *d;
        }
    }
    if (primary_.type != 1) {
        uint8_t head[12];
        static const uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
        if (v_.track_->read(0, sizeof head, head) && std::memcmp(head, kSync, sizeof head) == 0)
            fail("it holds raw 2352-byte CD sectors: name it by a cue sheet that says so (MODE1/2352 or MODE2/2352)");
        fail("not a CD image (no ISO 9660 file system)");
    }
    fail("no end to its volume descriptors");
}

std::string Volume::Builder::path_of(uint32_t node) const {
    if (node == 0) return "/";
    std::vector<uint32_t> chain;
    for (uint32_t n = node; n != 0 && chain.size() <= size_t(kMaxDepth) + 1; n = parent_[n]) chain.push_back(n);
    std::string out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) out += "/" + v_.nodes_[*it].name;
    return out;
}

void Volume::Builder::check_extent(const std::function<std::string()>& path, uint32_t extent, uint64_t size) const {
    if (size == 0) return;
    uint64_t end = uint64_t(extent) + sectors_for(size);
    if (end > limit_)
        fail("the directory record of " + path() + " points past the end (sectors " + std::to_string(extent) + " to " +
             std::to_string(end - 1) + " of " + std::to_string(limit_) + ")");
}

void Volume::Builder::take_folder(uint32_t parent_folder, uint32_t node, uint32_t extent, uint32_t size) {
    std::string path = path_of(node);
    if (size == 0) fail("the directory record of " + path + " gives it no size");
    if (size > kMaxFolderBytes) fail("the folder " + path + " claims " + std::to_string(size) + " bytes");
    check_extent([&] { return path; }, extent, size);
    uint32_t secs = sectors_for(size);
    auto next = folder_extents_.lower_bound(extent);
    bool overlaps = (next != folder_extents_.end() && next->first < extent + secs) ||
                    (next != folder_extents_.begin() && std::prev(next)->first + std::prev(next)->second > extent);
    if (overlaps) {
        for (size_t k = parent_folder; !folders_.empty(); k = folders_[k].parent) {
            if (folders_[k].extent == extent)
                fail("a loop in the directory tree: " + path + " leads back to " + path_of(folders_[k].node));
            if (k == 0) break;
        }
        fail("the folder " + path + " shares its sectors with another folder");
    }
    folder_extents_[extent] = secs;
    Folder f;
    f.extent = extent;
    f.size = size;
    f.node = node;
    f.depth = folders_.empty() ? 0 : folders_[parent_folder].depth + 1;
    f.parent = folders_.empty() ? 0 : parent_folder;
    folder_at_[extent] = folders_.size();
    folders_.push_back(f);
}

// The entries a record continues in other sectors, read into its own.
void Volume::Builder::read_more(RockRidge& rock, const std::function<std::string()>& where) {
    if (!rock.more) return;
    const std::string path = where();
    for (int hop = 0; rock.more; ++hop) {
        if (hop >= kMaxContinuations) fail("the Rock Ridge entries of " + path + " continue too often");
        uint64_t at = uint64_t(rock.more_sector) * kSectorBytes + rock.more_offset;
        uint32_t bytes = rock.more_bytes;
        if (bytes > kMaxContinuationBytes || rock.more_offset >= kSectorBytes ||
            at + bytes > uint64_t(limit_) * kSectorBytes)
            fail("the Rock Ridge entries of " + path + " continue outside the disc");
        continued_ += bytes;
        if (continued_ > kMaxContinuationsRead)
            fail("its Rock Ridge entries continue in more than " + std::to_string(kMaxContinuationsRead >> 20) +
                 " MB of other sectors");
        std::vector<uint8_t> area(bytes);
        if (!v_.track_->read(at, bytes, area.data()))
            fail("cannot read the Rock Ridge entries of " + path + " (sector " + std::to_string(rock.more_sector) +
                 ")");
        std::string bad = read_continuation(area.data(), area.size(), rock);
        if (!bad.empty()) fail("a damaged Rock Ridge entry of " + path + ": " + bad);
    }
}

// A relocated folder's size, from its own "." record.
uint32_t Volume::Builder::relocated_size(uint32_t extent, const std::string& path) {
    uint8_t sector[kSectorBytes];
    if (uint64_t(extent) >= limit_ || !v_.track_->read(uint64_t(extent) * kSectorBytes, kSectorBytes, sector))
        fail("cannot read the relocated folder " + path + " (sector " + std::to_string(extent) + ")");
    if (sector[0] < 34 || sector[32] != 1 || sector[33] != 0)
        fail("the relocated folder " + path + " does not start with its own record");
    return uint32_t(sector[10]) | uint32_t(sector[11]) << 8 | uint32_t(sector[12]) << 16 | uint32_t(sector[13]) << 24;
}

void Volume::Builder::read_folder(size_t index) {
    const Folder f = folders_[index];
    const std::string path = path_of(f.node);
    std::vector<RawRecord> raw;
    {
        std::vector<uint8_t> bytes(size_t(sectors_for(f.size)) * kSectorBytes);
        if (!v_.track_->read(uint64_t(f.extent) * kSectorBytes, bytes.size(), bytes.data()))
            fail("cannot read the folder " + path + " (sector " + std::to_string(f.extent) + ")");
        std::string bad = check_directory(bytes.data(), bytes.size(), rock_ridge_, raw);
        if (!bad.empty()) fail("a damaged directory record in " + path + ": " + bad);
    }
    const bool deepest = f.depth >= kMaxDepth;

    struct Pending {
        Node node;
        std::unique_ptr<RockRidge> rock;
        uint32_t extent = 0, size = 0;  // a folder's
    };
    std::vector<Pending> pending;
    std::vector<Extent> extents;                            // of the files, in the order of `pending`
    std::vector<std::pair<uint32_t, uint32_t>> extents_of;  // of each pending file: first, count
    size_t relocated = 0;
    pending.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        RawRecord& r = raw[i];
        if (r.self || r.parent) continue;
        Pending p;
        p.node.name = primary_name(r.name);
        p.node.mtime = recorded_time(r.date);
        p.node.hidden = (r.flags & kFlagHidden) != 0;
        auto where = [&] { return path == "/" ? "/" + p.node.name : path + "/" + p.node.name; };
        if (r.rock) read_more(*r.rock, where);
        const RockRidge none;
        const RockRidge& rock = r.rock ? *r.rock : none;
        if (r.flags & kFlagDirectory) {
            if (r.flags & kFlagMultiExtent) fail("the folder " + where() + " has more than one extent");
            named_in_[r.extent] = f.extent;
            if (rock.relocated) {
                // Shown where its CL entry stands, not here.
                ++relocated;
                not_read_.insert(r.extent);
                continue;
            }
            if (deepest) {
                not_read_.insert(r.extent);
                continue;
            }
            p.node.dir = true;
            p.extent = r.extent;
            p.size = r.size;
        } else if (rock.child) {
            // A folder moved away from a depth ISO 9660 does not allow.
            if (deepest) continue;
            p.node.dir = true;
            p.extent = *rock.child;
            p.size = relocated_size(p.extent, where());
        } else {
            if (r.flags & kFlagAssociated) continue;
            // A file of several extents: every record but the last says more follow.
            uint32_t first = uint32_t(extents.size());
            for (;;) {
                check_extent(where, raw[i].extent, raw[i].size);
                extents.push_back({raw[i].extent, raw[i].size});
                p.node.size += raw[i].size;
                if (!(raw[i].flags & kFlagMultiExtent)) break;
                if (i + 1 >= raw.size() || raw[i + 1].name != raw[i].name || (raw[i + 1].flags & kFlagDirectory))
                    fail("the file " + where() + " says more extents follow, but none does");
                ++i;
            }
            uint32_t type = rock.mode ? *rock.mode & kModeType : kModeFile;
            if (rock.link || type == kModeLink || type != kModeFile) {
                if (!rock.link && type != kModeLink) p.node.unseen = true;  // a device, a FIFO, a socket
                p.node.size = 0;
                extents.resize(first);
            }
            p.node.first = first;
            p.node.count = uint32_t(extents.size() - first);
        }
        p.rock = std::move(r.rock);
        if (p.rock && p.rock->name.size() > kMaxRockName) p.rock->name.clear();
        pending.push_back(std::move(p));
    }
    raw.clear();
    raw.shrink_to_fit();
    // By name, each name once: a second entry of a name no lookup could tell
    // from the first is not shown.
    std::stable_sort(pending.begin(), pending.end(),
                     [](const Pending& a, const Pending& b) { return a.node.name < b.node.name; });
    pending.erase(std::unique(pending.begin(), pending.end(),
                              [](const Pending& a, const Pending& b) { return a.node.name == b.node.name; }),
                  pending.end());
    // A folder that holds relocated folders and nothing else is Rock Ridge's
    // store of them, not a folder of the disc.
    if (relocated > 0 && pending.empty() && f.node != 0) v_.nodes_[f.node].unseen = true;
    v_.nodes_[f.node].first = uint32_t(v_.nodes_.size());
    v_.nodes_[f.node].count = uint32_t(pending.size());
    for (Pending& p : pending) {
        uint32_t node = uint32_t(v_.nodes_.size());
        if (!p.node.dir) {
            uint32_t first = uint32_t(v_.extents_.size());
            v_.extents_.insert(v_.extents_.end(), extents.begin() + p.node.first,
                               extents.begin() + p.node.first + p.node.count);
            p.node.first = first;
        }
        const RockRidge none;
        RockRidge& rock = p.rock ? *p.rock : const_cast<RockRidge&>(none);
        bool link = rock.link || (rock.mode && (*rock.mode & kModeType) == kModeLink);
        if (link && !p.node.dir) {
            if (rock.target_outside || rock.target.empty()) p.node.unseen = true;
            else links_.push_back({node, std::move(rock.target)});
        }
        add_node(std::move(p.node), f.node);
        if (rock_ridge_) rock_names_.push_back(rock.name.empty() ? v_.nodes_.back().name : std::move(rock.name));
    }
    for (size_t i = 0; i < pending.size(); ++i) {
        uint32_t node = v_.nodes_[f.node].first + uint32_t(i);
        if (v_.nodes_[node].dir) take_folder(index, node, pending[i].extent, pending[i].size);
    }
}

// The entry of `folder` whose Rock Ridge name (or, without one, primary
// name) is `name`, or none. Each folder a link passes is sorted by those
// names once.
uint32_t Volume::Builder::rock_entry(uint32_t folder, const std::string& name) {
    const Node& f = v_.nodes_[folder];
    if (!f.dir || f.count == 0) return kNone;
    auto [it, fresh] = by_rock_.try_emplace(folder);
    std::vector<uint32_t>& sorted = it->second;
    if (fresh) {
        for (uint32_t i = f.first; i < f.first + f.count; ++i) sorted.push_back(i);
        std::sort(sorted.begin(), sorted.end(),
                  [&](uint32_t a, uint32_t b) { return rock_names_[a] < rock_names_[b]; });
    }
    auto at = std::lower_bound(sorted.begin(), sorted.end(), name,
                               [&](uint32_t n, const std::string& s) { return rock_names_[n] < s; });
    return at != sorted.end() && rock_names_[*at] == name ? *at : kNone;
}

// What node `n` stands for, through links: itself when it is no link, the
// node a link names at the end of its way, or none when the way leads out of
// the disc, nowhere or round in a circle.
uint32_t Volume::Builder::follow(uint32_t n, int hops) {
    auto at = std::lower_bound(links_.begin(), links_.end(), n, [](const Link& l, uint32_t k) { return l.node < k; });
    if (at == links_.end() || at->node != n) return v_.nodes_[n].unseen ? kNone : n;
    Link& link = *at;
    if (link.state == 2) return link.target_node;
    if (link.state == 1 || hops > kMaxLinkHops) return kNone;
    link.state = 1;
    const std::string& target = link.target;
    uint32_t where = parent_[n];
    uint32_t here = kNone;
    bool ok = target[0] != '/';  // an absolute link names the host's root, not the disc's
    for (size_t start = 0; ok && start <= target.size();) {
        size_t end = target.find('/', start);
        if (end == std::string::npos) end = target.size();
        std::string part = target.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") {
            here = where;
            continue;
        }
        if (part == "..") {
            if (where == 0) ok = false;  // above the disc's root
            else here = where = parent_[where];
            continue;
        }
        uint32_t found = rock_entry(where, part);
        here = found == kNone ? kNone : follow(found, hops + 1);
        if (here == kNone) {
            ok = false;
        } else if (end < target.size()) {
            if (!v_.nodes_[here].dir) ok = false;
            else where = here;
        }
    }
    link.state = 2;
    link.target_node = ok ? here : kNone;
    return link.target_node;
}

// Links read as what they name. A link to a folder is followed only when no
// link to a folder lies below the folder it names: the tree stays finite,
// and one walk over it reads each folder's entries at most as often as
// links lead there.
void Volume::Builder::resolve_links() {
    if (links_.empty()) return;
    std::sort(links_.begin(), links_.end(), [](const Link& a, const Link& b) { return a.node < b.node; });
    for (Link& l : links_) follow(l.node, 0);
    by_rock_.clear();
    // Folders that hold a link to a folder, at any depth.
    std::vector<bool> below(v_.nodes_.size(), false);
    for (const Link& l : links_) {
        if (l.target_node == kNone || !v_.nodes_[l.target_node].dir) continue;
        for (uint32_t n = parent_[l.node]; !below[n]; n = parent_[n]) {
            below[n] = true;
            if (n == 0) break;
        }
    }
    for (const Link& l : links_) {
        Node& self = v_.nodes_[l.node];
        if (l.target_node == kNone || (v_.nodes_[l.target_node].dir && below[l.target_node])) {
            self.unseen = true;
            continue;
        }
        const Node& t = v_.nodes_[l.target_node];
        self.dir = t.dir;
        self.size = t.size;
        self.first = t.first;
        self.count = t.count;
        self.mtime = t.mtime;
    }
}

void Volume::Builder::compare_path_table() {
    const Descriptor& used = primary_;
    if (used.path_table_bytes == 0 || used.path_table_bytes > kMaxPathTableBytes)
        fail("its path table claims " + std::to_string(used.path_table_bytes) + " bytes");
    if (uint64_t(used.path_table) + sectors_for(used.path_table_bytes) > limit_)
        fail("its path table points past the end");
    std::vector<uint8_t> bytes(used.path_table_bytes);
    if (!v_.track_->read(uint64_t(used.path_table) * kSectorBytes, bytes.size(), bytes.data()))
        fail("cannot read its path table");
    std::vector<PathRecord> table;
    std::string bad = check_path_table(bytes.data(), bytes.size(), table);
    if (!bad.empty()) fail("a damaged path table: " + bad);
    // Each folder read, under the folder whose records name it, and no other.
    std::vector<bool> skipped(table.size(), false);
    std::unordered_set<uint32_t> seen;
    size_t listed = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        size_t parent = table[i].parent - 1;
        uint32_t parent_extent = table[parent].extent;
        // Below a folder not read, or one not read itself (too deep, or
        // relocated from a place too deep).
        if (i > 0 && (skipped[parent] || (!folder_at_.count(table[i].extent) && not_read_.count(table[i].extent)))) {
            skipped[i] = true;
            continue;
        }
        ++listed;
        if (!seen.insert(table[i].extent).second)
            fail("the path table disagrees with the directory tree: it lists the folder at sector " +
                 std::to_string(table[i].extent) + " twice");
        if (!folder_at_.count(table[i].extent))
            fail("the path table disagrees with the directory tree: it lists a folder at sector " +
                 std::to_string(table[i].extent) + " that the tree lacks");
        uint32_t named_in = i == 0 ? table[i].extent : 0;
        if (i > 0) {
            auto it = named_in_.find(table[i].extent);
            named_in = it == named_in_.end() ? 0 : it->second;
        }
        if (i > 0 && named_in != parent_extent)
            fail("the path table disagrees with the directory tree: the folder at sector " +
                 std::to_string(table[i].extent) + " has another parent there");
    }
    if (listed != folders_.size())
        fail("the path table disagrees with the directory tree: it lists " + std::to_string(listed) +
             " folders, the tree has " + std::to_string(folders_.size()));
}

void Volume::Builder::build() {
    if (v_.track_->sectors() == 0) {
        if (v_.track_->bytes() > 0) fail("not a CD image (it is smaller than one sector)");
        fail("the image holds no sectors");
    }
    read_descriptors();
    if (primary_.volume_sectors == 0) fail("its file system claims zero sectors");
    if (primary_.volume_sectors > v_.track_->sectors())
        fail("truncated: its file system has " + std::to_string(primary_.volume_sectors) + " sectors, the image " +
             std::to_string(v_.track_->sectors()));
    limit_ = primary_.volume_sectors;

    // The root, from the primary volume descriptor; Rock Ridge when its "."
    // record says so.
    uint8_t sector[kSectorBytes];
    if (!v_.track_->read(uint64_t(kFirstDescriptor) * kSectorBytes, kSectorBytes, sector))
        fail("cannot read its volume descriptors");
    const uint8_t* root = sector + 156;
    if (root[0] < 34 || root[32] != 1 || !(root[25] & kFlagDirectory)) fail("its root directory record is damaged");
    if (primary_.root_size == 0 || uint64_t(primary_.root_extent) >= limit_)
        fail("its root directory record is damaged");
    {
        uint8_t first[kSectorBytes];
        if (!v_.track_->read(uint64_t(primary_.root_extent) * kSectorBytes, kSectorBytes, first))
            fail("cannot read the folder / (sector " + std::to_string(primary_.root_extent) + ")");
        rock_ridge_ = first[0] >= 34 && first[32] == 1 && first[33] == 0 && has_system_use(first);
    }
    Node top;
    top.dir = true;
    top.mtime = recorded_time(root + 18);
    add_node(top, 0);
    if (rock_ridge_) rock_names_.emplace_back();
    take_folder(0, 0, primary_.root_extent, primary_.root_size);
    for (size_t i = 0; i < folders_.size(); ++i) read_folder(i);
    resolve_links();
    rock_names_.clear();
    rock_names_.shrink_to_fit();
    compare_path_table();
}

std::shared_ptr<const Volume> Volume::open(const TrackLayout& layout, const std::string& shown) {
    std::shared_ptr<Volume> v(new Volume());
    v->track_ = std::make_unique<Track>(layout, shown);
    Builder(*v, shown).build();
    v->nodes_.shrink_to_fit();
    v->extents_.shrink_to_fit();
    return v;
}

Volume::~Volume() = default;

std::span<const Node> Volume::entries(const Node& folder) const {
    // A file's first and count index extents, so reading them as nodes would return unrelated
    // entries.
    if (!folder.dir) return {};
    return std::span<const Node>(nodes_).subspan(folder.first, folder.count);
}

const Node* Volume::find(const Node& folder, std::string_view name) const {
    auto list = entries(folder);
    auto it =
        std::lower_bound(list.begin(), list.end(), name, [](const Node& n, std::string_view s) { return n.name < s; });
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
