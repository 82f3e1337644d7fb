/*
 * Compares a device recording with the chip's own sound on the left channel. The start and the
 * last second both have are each aligned, coarsely by loudness and then frame by frame; the two
 * lags give the drift and the unplayed tail, and a lag interpolated between them guides the search
 * for silent pieces. Positions count frames of two samples, so sizes are halved and indexes
 * doubled. The readers turn files into the sample vectors this comparison takes.
 */
#include "audio_match.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace benchsupport {

namespace {

// Left channel loudness in 1 ms pieces.
std::vector<double> envelope(const std::vector<int16_t>& s, int block) {
    std::vector<double> e(s.size() / 2 / size_t(block));
    for (size_t b = 0; b < e.size(); ++b) {
        double sum = 0;
        for (int i = 0; i < block; ++i) sum += std::abs(double(s[(b * size_t(block) + size_t(i)) * 2]));
        e[b] = sum;
    }
    return e;
}

double correlation(const std::vector<int16_t>& a, size_t a0, const std::vector<int16_t>& b, size_t b0, size_t n) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        double x = a[(a0 + i) * 2], y = b[(b0 + i) * 2];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// The frame of `device` where chip frame `at` (n frames from there) lines
// up best, searched from `from` to `to`.
long align(const std::vector<int16_t>& device, const std::vector<int16_t>& chip, size_t at, size_t n, long from,
           long to, int rate) {
    // At 44100 this is 44 frames, slightly under 1 ms. The rate must be at least 1000, or the
    // divisions by block fail.
    const int block = rate / 1000;
    auto ed = envelope(device, block);
    auto ec = envelope(chip, block);
    size_t cb = at / size_t(block), nb = n / size_t(block);
    long best_b = -1;
    double best = -1;
    for (long b = from / block; b <= to / block; ++b) {
        if (b < 0 || size_t(b) + nb > ed.size() || cb + nb > ec.size()) continue;
        double ab = 0, aa = 0, bb = 0;
        for (size_t i = 0; i < nb; ++i) {
            ab += ed[size_t(b) + i] * ec[cb + i];
            aa += ed[size_t(b) + i] * ed[size_t(b) + i];
            bb += ec[cb + i] * ec[cb + i];
        }
        double c = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
        if (c > best) {
            best = c;
            best_b = b;
        }
    }
    if (best_b < 0) return -1;
    long best_f = best_b * block;
    double best_c = -2;
    // The second pass compares at most 100 ms, trying every frame within two pieces of the coarse
    // place: 177 positions at 44100.
    const size_t fine = std::min<size_t>(n, size_t(rate) / 10);
    for (long f = best_b * block - 2 * block; f <= best_b * block + 2 * block; ++f) {
        if (f < 0 || size_t(f) + fine > device.size() / 2) continue;
        double c = correlation(device, size_t(f), chip, at, fine);
        if (c > best_c) {
            best_c = c;
            best_f = f;
        }
    }
    return best_f;
}

// A sound that never passes the threshold gives the frame count, which makes match_audio return
// early with found still false.
size_t first_sound(const std::vector<int16_t>& s) {
    for (size_t i = 0; i < s.size() / 2; ++i)
        if (std::abs(s[i * 2]) > 200) return i;
    return s.size() / 2;
}

}  // namespace

AudioMatch match_audio(const std::vector<int16_t>& device, const std::vector<int16_t>& chip, int rate) {
    AudioMatch m;
    const size_t chip_frames = chip.size() / 2, device_frames = device.size() / 2;
    const size_t second = size_t(rate);
    size_t s0 = first_sound(chip);
    if (s0 + 2 * second > chip_frames || device_frames < second) return m;
    // Music repeats itself: line up a long stretch, within the first second.
    size_t n = std::min(3 * second, chip_frames - s0 - second);
    long a = align(device, chip, s0, n, 0, long(s0 + second), rate);
    if (a < 0) return m;
    // Positive when the device is late: chip frame 4410 found at device frame 13230 gives 8820,
    // which is 200 ms at 44100.
    long lag = a - long(s0);
    m.found = true;
    m.start_ms = double(lag) * 1000 / rate;
    // The chip's last full second that the device still played.
    long end_chip = std::min<long>(long(chip_frames), long(device_frames) - lag) - long(second);
    long e =
        align(device, chip, size_t(end_chip), second, end_chip + lag - rate / 10, end_chip + lag + rate / 10, rate);
    long end_lag = e >= 0 ? e - end_chip : lag;
    m.drift_ms = double(end_lag - lag) * 1000 / rate;
    // With 10 s of chip sound, a 9.5 s recording and a lag of 0.2 s, the device got as far as 9.3
    // s, leaving 700 ms. A recording that runs on past the chip's end gives a negative value.
    m.tail_ms = double(long(chip_frames) - (long(device_frames) - end_lag)) * 1000 / rate;
    for (size_t i = s0; i + size_t(rate / 100) <= chip_frames; i += size_t(rate / 100)) {
        // The lag moves evenly towards end_lag: going from 8820 to 9261, the middle uses 9040.
        // With a fixed lag, drift would pair the wrong pieces.
        long d = long(i) + lag + (end_lag - lag) * long(i) / long(chip_frames);
        if (d < 0 || size_t(d) + size_t(rate / 100) > device_frames) continue;
        int chip_peak = 0, device_peak = 0;
        for (size_t k = 0; k < size_t(rate / 100); ++k) {
            chip_peak = std::max(chip_peak, std::abs(int(chip[(i + k) * 2])));
            device_peak = std::max(device_peak, std::abs(int(device[(size_t(d) + k) * 2])));
        }
        if (chip_peak > 500 && device_peak < 50) {
            if (m.silent_10ms++ == 0) m.first_silent_ms = double(i) * 1000 / rate;
        }
    }
    return m;
}

// Samples are little-endian: bytes 0x34 0x12 make 0x1234. An odd last byte is dropped, and a file
// that cannot be opened gives an empty vector.
std::vector<int16_t> read_raw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> s(bytes.size() / 2);
    for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8);
    return s;
}

std::vector<int16_t> read_wav(const std::string& path) {
    auto s = read_raw(path);
    if (s.size() >= 22) s.erase(s.begin(), s.begin() + 22);  // the 44-byte header
    return s;
}

}  // namespace benchsupport
