// Plays a song file through the sound kit, the timer service and the FM chip
// of a virtual PC and keeps what the chip produced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace songrender {

struct Audio {
    int rate = 44100;
    std::vector<int16_t> frames;  // interleaved stereo

    size_t count() const { return frames.size() / 2; }
};

// `seconds` of the song at the tick rate 1193182 Hz / divisor.
Audio render(const std::vector<uint8_t>& song, double seconds, uint16_t divisor, int rate = 44100);

struct Levels {
    int peak = 0;        // largest magnitude of a sample
    double rms = 0;      // over all samples, of 32768
    size_t clipped = 0;  // samples at full scale
};
Levels levels(const Audio& a);

bool write_wav(const std::filesystem::path& path, const Audio& a);

}  // namespace songrender
