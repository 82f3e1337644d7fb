// The ISO 9660 file system of a disc's data track, read once through
// libiso9660 when the disc is opened and checked from end to end: folders
// with their files, sizes and times under the disc's own names (an ISO 9660
// name without its ";1" version, or the Joliet or Rock Ridge name), and
// reads of any file at any offset. The DOS layer gives the names their DOS
// form, as it does a host folder's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pc/disc/track.h"

namespace pc::disc {

// A file or folder of the disc.
struct Node {
    std::string name;    // the disc's own name (UTF-8 as a rule); empty for the root
    bool dir = false;
    uint64_t size = 0;   // bytes; 0 for a folder
    int64_t mtime = 0;   // recorded, seconds since 1970-01-01 UTC
    uint32_t first = 0;  // a folder: its entries, nodes [first, first + count), by name
    uint32_t count = 0;  // a file: its extents, [first, first + count)
};

// Folders deeper than this are not shown: DOS paths (64 characters) cannot
// reach them.
constexpr int kMaxDepth = 32;

// libcdio reports through a handler of its own, which by default writes to
// standard output and ends the process on an error: this one keeps quiet,
// and the callers say what went wrong. Called before any use of libcdio.
void quiet_library();

class Volume {
public:
    // Opens the data track and reads its whole file system, checking every
    // structure it uses (volume descriptors, directory records, the path
    // table). Throws BadImage naming the image (`shown`) and the fault.
    static std::shared_ptr<const Volume> open(const TrackLayout& layout, const std::string& shown);
    ~Volume();

    const std::string& shown() const { return track_->shown(); }
    uint32_t sectors() const { return track_->sectors(); }
    const Node& root() const { return nodes_.front(); }
    std::span<const Node> entries(const Node& folder) const;
    // The entry of `folder` of this name, or null.
    const Node* find(const Node& folder, std::string_view name) const;
    // Up to `n` bytes of `file` from `offset` into `out`: how many (fewer at
    // the end of the file), or -1 when a sector cannot be read.
    int64_t read(const Node& file, uint64_t offset, void* out, size_t n) const;
    // Whether the image (or the track file) changed since it was opened; a
    // read after a change is seen fails.
    bool changed() const { return track_->changed(); }

private:
    struct Extent {
        uint32_t sector;
        uint32_t bytes;
    };
    class Builder;
    Volume() = default;

    std::unique_ptr<Track> track_;
    std::vector<Node> nodes_;
    std::vector<Extent> extents_;
};

}  // namespace pc::disc
