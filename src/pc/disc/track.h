// The data track of a disc: its 2048-byte sectors as they lie in a host file
// (an image, the track file of a cue sheet) or on a CD drive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pc::disc {

constexpr uint32_t kSectorBytes = 2048;

// Why an image cannot be used; the message names the image and what is wrong.
struct BadImage : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Where the data track's sectors lie in a host file: frames of
// `frame_bytes`, each with its 2048 bytes of data at `data_offset`
// (MODE1/2048: 2048 and 0; MODE1/2352: 2352 and 16; MODE2/2352: 2352 and 24).
struct TrackLayout {
    std::filesystem::path file;
    uint32_t frame_bytes = kSectorBytes;
    uint32_t data_offset = 0;
    uint64_t first_byte = 0;         // where the track's first frame starts
    std::optional<uint32_t> frames;  // the track's length; empty: to the end of the file
};

class Track {
public:
    // Opens the file or device read-only. `shown` is the image as the user
    // named it, for messages. Throws BadImage.
    Track(const TrackLayout& layout, std::string shown);
    ~Track();
    Track(const Track&) = delete;
    Track& operator=(const Track&) = delete;

    const std::string& shown() const { return shown_; }
    // Whole sectors the track holds.
    uint32_t sectors() const { return sectors_; }
    // Bytes of the file from the track's start, whole sectors or not.
    uint64_t bytes() const { return bytes_; }
    // `n` bytes of the track's data from byte `at` (sector * 2048 + offset),
    // across sector boundaries. False when a read fails or passes the end,
    // and once the file is seen to have changed.
    bool read(uint64_t at, size_t n, uint8_t* out) const;
    // Whether the host file has changed (its size or modification time)
    // since it was opened: another program wrote over it or cut it, and
    // what was read of it may mix old and new bytes. Looked at now; a
    // change once seen fails every later read. A drive is never taken
    // for changed.
    bool changed() const;

private:
    bool read_bytes(uint64_t at, size_t n, uint8_t* out) const;
    bool looks_changed() const;

    int fd_ = -1;
    std::string shown_;
    TrackLayout layout_;
    uint32_t sectors_ = 0;
    uint64_t bytes_ = 0;
    mutable std::vector<uint8_t> frames_;  // raw frames on their way to data
    // The file as it was opened, for a regular file; reads look at it again
    // after every kCheckBytes they have read.
    bool watched_ = false;
    int64_t size_at_open_ = 0;
    int64_t mtime_at_open_ = 0;  // ns
    mutable bool changed_ = false;
    mutable uint64_t unchecked_ = 0;  // bytes read since the last look
};

}  // namespace pc::disc
