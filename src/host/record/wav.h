// 16-bit stereo PCM WAV output; the header's sizes are filled in on close.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace host {

class WavWriter {
public:
    // Creates the file with a provisional header. Throws host::Error.
    WavWriter(const std::filesystem::path& path, int rate);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Appends interleaved stereo frames. Frames past the format's 4 GB limit
    // are dropped.
    void write(const int16_t* frames, size_t count);
    // Fixes the header up and closes the file. Throws host::Error when any
    // write failed.
    void close();

    uint64_t frames() const { return frames_; }

private:
    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
    int rate_;
    uint64_t frames_ = 0;
    bool failed_ = false;
};

}  // namespace host
