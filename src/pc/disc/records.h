// Checks of a disc's raw structures before the ISO 9660 library reads them.
// libiso9660 takes every length it finds on trust (a record's, a name's, a
// system use entry's), so each is measured here first against the bytes that
// hold it; the library then decodes names and dates from data that is sound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pc::disc {

// File flags of a directory record.
constexpr uint8_t kFlagDirectory = 0x02;
constexpr uint8_t kFlagAssociated = 0x04;
constexpr uint8_t kFlagMultiExtent = 0x80;

// One directory record, as far as the checks and the tree need it.
struct RawRecord {
    uint32_t offset = 0;  // within the directory's bytes
    uint32_t extent = 0;  // first sector
    uint32_t size = 0;    // bytes
    uint8_t flags = 0;
    bool self = false;    // the "." record
    bool parent = false;  // the ".." record
    std::string name;     // the name's bytes as recorded
};

// Walks a directory's bytes record by record, the way the library walks
// them (a zero length ends a sector's records). Empty when every record and
// its system use entries fit the bytes that hold them, else what is wrong.
std::string check_directory(const uint8_t* data, size_t bytes, std::vector<RawRecord>& out);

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
