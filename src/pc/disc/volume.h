// The ISO 9660 file system of a disc's data track, read once when the disc
// is opened and checked from end to end: the primary volume's folders with
// their files, sizes and times under the names recorded there (without the
// ";1" version), as DOS with its CD extension sees a disc, whatever Joliet
// or Rock Ridge names the disc also carries. Of Rock Ridge the drive takes
// what changes which data a name stands for: a link inside the disc reads
// as what it names, a relocated deep folder stands where it belongs, and
// devices, FIFOs and links that lead out of the disc are there but unseen.
// Reads of any file at any offset.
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
    std::string name;  // the primary volume's name, without its version; empty for the root
    bool dir = false;
    bool hidden = false;  // recorded as hidden (the "existence" flag): DOS's hidden attribute
    bool unseen = false;  // there, but nothing a user may list or open: a device, a FIFO, a link
                          // that leads out of the disc or goes round in a circle
    uint64_t size = 0;    // bytes; 0 for a folder
    int64_t mtime = 0;    // the date and time as recorded, read as UTC (the recorded zone is not applied)
    uint32_t first = 0;   // a folder: its entries, nodes [first, first + count), by name
    uint32_t count = 0;   // a file: its extents, [first, first + count)
};

// Folders deeper than this are not shown: DOS paths (64 characters) cannot
// reach them.
constexpr int kMaxDepth = 32;

// The most files and folders a disc may hold, links and unseen entries
// included: what opening a disc holds in memory stays below about 200 MB
// however its records are made (a record costs about 70 bytes once read,
// and a folder's records while it is read). A disc with more is refused: a
// CD of 650 MB with as many would hold files of 650 bytes on average.
constexpr uint32_t kMaxEntries = 1000000;

class Volume {
public:
    // Opens the data track and reads its whole file system, checking every
    // structure it uses (volume descriptors, directory records, the path
    // table), in time that grows with the records read. Throws BadImage
    // naming the image (`shown`) and the fault.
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
