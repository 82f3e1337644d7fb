// A disc's raw structures, measured before anything is taken from them:
// every length an image gives (a record's, a name's, a system use entry's)
// is checked against the bytes that hold it, then the records' fields and
// their Rock Ridge entries are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pc::disc {

// File flags of a directory record.
constexpr uint8_t kFlagHidden = 0x01;  // "existence": not shown to a user who does not ask
constexpr uint8_t kFlagDirectory = 0x02;
constexpr uint8_t kFlagAssociated = 0x04;
constexpr uint8_t kFlagMultiExtent = 0x80;

// File types of a Rock Ridge PX entry's mode.
constexpr uint32_t kModeType = 0170000;
constexpr uint32_t kModeFile = 0100000;
constexpr uint32_t kModeFolder = 0040000;
constexpr uint32_t kModeLink = 0120000;

// What a record's Rock Ridge entries say, as far as the drive uses it.
struct RockRidge {
    std::optional<uint32_t> mode;   // PX: the POSIX file mode
    std::string name;               // NM: the long name (empty: none)
    bool link = false;              // SL: a symbolic link, to `target`
    std::string target;             // its components joined by '/', a leading '/' for the root
    bool target_outside = false;    // it names the host's root or volume: outside the disc
    bool separate = false;          // the next component of `target` starts a new part
    std::optional<uint32_t> child;  // CL: the folder relocated from here starts at this sector
    bool relocated = false;         // RE: this folder is shown where its CL entry stands
    // CE: more entries in a continuation area.
    bool more = false;
    uint32_t more_sector = 0, more_offset = 0, more_bytes = 0;
};

// One directory record, as far as the checks and the tree need it.
struct RawRecord {
    uint32_t offset = 0;  // within the directory's bytes
    uint32_t extent = 0;  // first sector
    uint32_t size = 0;    // bytes
    uint8_t flags = 0;
    bool self = false;                // the "." record
    bool parent = false;              // the ".." record
    std::string name;                 // the name's bytes as recorded
    uint8_t date[7] = {};             // years since 1900, month, day, hour, minute, second, zone
    std::unique_ptr<RockRidge> rock;  // null without Rock Ridge entries
};

// Walks a directory's bytes record by record (a zero length ends a sector's
// records). Empty when every record and its system use entries fit the
// bytes that hold them, else what is wrong. Rock Ridge entries are read
// when `rock_ridge` (the disc says it has them).
std::string check_directory(const uint8_t* data, size_t bytes, bool rock_ridge, std::vector<RawRecord>& out);

// The system use entries of a continuation area into `rock`, checked as a
// record's are (a CE entry there names the next area).
std::string read_continuation(const uint8_t* data, size_t bytes, RockRidge& rock);

// Whether a root folder's "." record starts its system use area with the
// SP entry that says the disc uses system use entries (Rock Ridge's).
bool has_system_use(const uint8_t* record);

// A primary or supplementary volume descriptor.
struct Descriptor {
    uint8_t type = 0;  // 1 primary, 2 supplementary, 255 terminator
    bool joliet = false;
    uint32_t volume_sectors = 0;
    uint32_t block_bytes = 0;
    uint32_t path_table = 0;  // first sector of the little-endian path table
    uint32_t path_table_bytes = 0;
    uint32_t root_extent = 0;
    uint32_t root_size = 0;
};

// Reads a volume descriptor sector; empty when it is none ("CD001" missing).
std::optional<Descriptor> read_descriptor(const uint8_t* sector);

// One record of a path table: a folder's first sector and its parent's
// record number (from 1).
struct PathRecord {
    uint32_t extent = 0;
    uint16_t parent = 0;
};

// Splits a path table into its records. Empty when they fit the bytes and
// each parent comes before its child, else what is wrong.
std::string check_path_table(const uint8_t* data, size_t bytes, std::vector<PathRecord>& out);

}  // namespace pc::disc
