// A file that is written whole or not at all. The bytes go to a temporary
// file beside the target, renamed over it once complete, so a failed write
// leaves the old file (or none) and never a part. A symbolic link is
// followed: the file it names is written and the link stays. A target that
// is a device or a pipe (a FIFO, /dev/stdout) is written in place: renaming
// over it would replace the node, and its reader would get nothing.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace host {

class OutputFile {
public:
    explicit OutputFile(std::filesystem::path target) : target_(std::move(target)) {}
    ~OutputFile() { discard(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Whether the target can be written, creating nothing: it is no folder,
    // and the folder it goes to exists. False with "cannot write TARGET:
    // reason". `seekable`, if given, learns what seekable() will say.
    bool check(std::string* error, bool* seekable = nullptr) const;
    // False with "cannot write TARGET: reason".
    bool open(std::string* error);
    std::FILE* stream() const { return file_; }
    // The file the bytes go to while open: the temporary one, or the device.
    const std::filesystem::path& written() const { return in_place_ ? place_ : temp_; }
    // Whether the bytes written can be gone back over: false for a pipe or
    // a device written in place.
    bool seekable() const { return seekable_; }
    // Remembers the first failed write of the caller's own (errno), for the message.
    void write_failed(int errno_value) {
        if (!write_errno_) write_errno_ = errno_value;
    }
    // Flushes, closes and puts the file in place. On failure nothing but
    // the temporary file is removed; false with the reason.
    bool commit(std::string* error);
    // Drops an uncommitted file: the temporary one is removed, a device is left alone.
    void discard();

private:
    std::filesystem::path target_, place_, temp_;  // as named, as written to, the temporary file
    std::FILE* file_ = nullptr;
    bool in_place_ = false;
    bool seekable_ = false;
    int write_errno_ = 0;
};

// Writes `size` bytes as the whole content of `target` through an OutputFile.
bool write_whole_file(const std::filesystem::path& target, const void* data, size_t size, std::string* error);

}  // namespace host
