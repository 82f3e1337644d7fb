#include "host/record/wav.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/run/error.h"

namespace host {

namespace {

constexpr int kChannels = 2;
constexpr int kBytesPerFrame = kChannels * 2;
constexpr uint32_t kHeaderBytes = 44;
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFULL - kHeaderBytes + 8;

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

void make_header(uint8_t* h, int rate, uint32_t data_bytes) {
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, kHeaderBytes - 8 + data_bytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);                              // fmt chunk size
    put16(h + 20, 1);                               // PCM
    put16(h + 22, kChannels);
    put32(h + 24, uint32_t(rate));
    put32(h + 28, uint32_t(rate) * kBytesPerFrame);  // bytes per second
    put16(h + 32, kBytesPerFrame);                  // block align
    put16(h + 34, 16);                              // bits per sample
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, data_bytes);
}

}  // namespace

WavWriter::WavWriter(const std::filesystem::path& path, int rate) : path_(path), rate_(rate) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) throw Error("cannot create " + path.string() + ": " + std::strerror(errno));
    uint8_t h[kHeaderBytes];
    make_header(h, rate_, 0);
    if (std::fwrite(h, 1, sizeof h, file_) != sizeof h) failed_ = true;
}

WavWriter::~WavWriter() {
    try {
        close();
    } catch (const Error&) {
        // Destruction during unwinding: the error was reported elsewhere or cannot be.
    }
}

void WavWriter::write(const int16_t* frames, size_t count) {
    if (!file_ || failed_) return;
    uint64_t room = kMaxDataBytes / kBytesPerFrame - frames_;
    if (count > room) count = size_t(room);
    if (count == 0) return;
    // Little-endian samples whatever the host's byte order.
    std::vector<uint8_t> bytes(count * kBytesPerFrame);
    for (size_t i = 0; i < count * kChannels; ++i) put16(&bytes[i * 2], uint16_t(frames[i]));
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) failed_ = true;
    frames_ += count;
}

void WavWriter::close() {
    if (!file_) return;
    uint8_t h[kHeaderBytes];
    make_header(h, rate_, uint32_t(frames_ * kBytesPerFrame));
    if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(h, 1, sizeof h, file_) != sizeof h) failed_ = true;
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    if (failed_) throw Error("cannot write " + path_.string());
}

}  // namespace host
