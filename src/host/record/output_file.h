// A file that is written whole or not at all. The bytes go to a temporary
// file beside the target, renamed over it once complete, so a failed write
// leaves the old file (or none) and never a part. A target that is a device
// or a pipe is written in place: renaming over it would replace the node.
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

    // False with "cannot write TARGET: reason".
    bool open(std::string* error);
    std::FILE* stream() const { return file_; }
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
    int write_errno_ = 0;
};

// Writes `size` bytes as the whole content of `target` through an OutputFile.
bool write_whole_file(const std::filesystem::path& target, const void* data, size_t size, std::string* error);

}  // namespace host
