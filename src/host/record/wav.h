// 16-bit stereo PCM WAV output, written whole or not at all (an OutputFile):
// the header's sizes are filled in when the file is complete. A pipe or a
// device cannot be gone back over: there the sizes say 0xFFFFFFFF, "up to
// the end of the stream", as FFmpeg writes a WAV stream, and readers take
// them so.
#pragma once

#include <cstdint>
#include <filesystem>

#include "host/record/output_file.h"

namespace host {

class WavWriter {
public:
    // Opens the file with a provisional header. Throws host::Error.
    WavWriter(const std::filesystem::path& path, int rate);
    // A file that was not closed is dropped: the target stays as it was.
    ~WavWriter() = default;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Whether `path` can take a WAV file, creating nothing. Throws host::Error.
    static void check(const std::filesystem::path& path);

    // Appends interleaved stereo frames. Frames past the format's 4 GB limit
    // are dropped. Throws host::Error when the write fails.
    void write(const int16_t* frames, size_t count);
    // Fixes the header up and puts the file in place. Throws host::Error
    // when any write failed.
    void close();

    uint64_t frames() const { return frames_; }

private:
    void failed(int errno_value);

    OutputFile out_;
    int rate_;
    uint64_t frames_ = 0;
    bool open_ = false;
};

}  // namespace host
