// Where a recording of what the audio device played lines up with the sound
// the chip made (a headless run's WAV): how late the sound started, how far
// the two drifted apart by the end, and where the device fell silent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace benchsupport {

struct AudioMatch {
    bool found = false;
    double start_ms = 0;          // the chip's first frame, this far into the recording
    double drift_ms = 0;          // how much later its last second lines up than its first
    double tail_ms = 0;           // the chip's sound never played: still queued when the device closed
    int silent_10ms = 0;          // 10 ms pieces the chip sounded in but the device was silent
    double first_silent_ms = -1;  // where the first of them begins in the chip's sound
};

// Both: interleaved stereo 16-bit frames at `rate`.
AudioMatch match_audio(const std::vector<int16_t>& device, const std::vector<int16_t>& chip, int rate);

std::vector<int16_t> read_raw(const std::string& path);
std::vector<int16_t> read_wav(const std::string& path);

}  // namespace benchsupport
