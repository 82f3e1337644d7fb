/*
 * Writes 16-bit stereo samples behind a 44-byte RIFF header. The constructor writes a provisional
 * header, write() appends samples and counts frames, and close() goes back to put the real sizes
 * in before committing the output file. `open_` guards the order: once the file is closed or a
 * write has failed, further calls do nothing.
 */
#include "host/record/wav.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "host/base/error.h"

namespace host {

namespace {

constexpr int kChannels = 2;
constexpr int kBytesPerFrame = kChannels * 2;
constexpr uint32_t kHeaderBytes = 44;
// The RIFF size field counts the file less its first 8 bytes, that is 36 + data, and must fit 32
// bits. This leaves 4294967259 bytes of data, or 1073741814 whole frames.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFULL - kHeaderBytes + 8;
constexpr uint32_t kUnknownSize = 0xFFFFFFFFu;  // a stream: up to its end

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Shifting puts the lowest byte first on any host: 0x11223344 is stored as 44 33 22 11.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

void make_header(uint8_t* h, int rate, uint32_t riff_bytes, uint32_t data_bytes) {
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, riff_bytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);  // fmt chunk size
    put16(h + 20, 1);   // PCM
    put16(h + 22, kChannels);
    put32(h + 24, uint32_t(rate));
    put32(h + 28, uint32_t(rate) * kBytesPerFrame);  // bytes per second
    put16(h + 32, kBytesPerFrame);                   // block align
    put16(h + 34, 16);                               // bits per sample
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, data_bytes);
}

}  // namespace

void WavWriter::check(const std::filesystem::path& path) {
    std::string error;
    if (!OutputFile(path).check(&error)) throw Error(error);
}

WavWriter::WavWriter(const std::filesystem::path& path, int rate) : out_(path), rate_(rate) {
    std::string error;
    if (!out_.open(&error)) throw Error(error);
    open_ = true;
    uint8_t h[kHeaderBytes];
    // These are the sizes of a file without sound: 36 for RIFF and 0 for data.
    if (out_.seekable()) make_header(h, rate_, kHeaderBytes - 8, 0);
    else make_header(h, rate_, kUnknownSize, kUnknownSize);
    if (std::fwrite(h, 1, sizeof h, out_.stream()) != sizeof h) failed(errno);
}

void WavWriter::failed(int errno_value) {
    out_.write_failed(errno_value);
    // Cleared before the throw, so a later write() or close() returns at once instead of touching
    // the dropped file.
    open_ = false;
    std::string error;
    out_.commit(&error);  // fails with that cause and drops the file
    throw Error(error);
}

void WavWriter::write(const int16_t* frames, size_t count) {
    if (!open_) return;
    // `frames_` grows by the capped count alone, so this subtraction cannot wrap below zero.
    uint64_t room = kMaxDataBytes / kBytesPerFrame - frames_;
    if (count > room) count = size_t(room);
    if (count == 0) return;
    // Little-endian samples whatever the host's byte order.
    std::vector<uint8_t> bytes(count * kBytesPerFrame);
    for (size_t i = 0; i < count * kChannels; ++i) put16(&bytes[i * 2], uint16_t(frames[i]));
    if (std::fwrite(bytes.data(), 1, bytes.size(), out_.stream()) != bytes.size()) failed(errno);
    frames_ += count;
}

void WavWriter::close() {
    if (!open_) return;
    // Cleared first, so a second close() does nothing even if this one throws.
    open_ = false;
    if (out_.seekable()) {
        const uint32_t data = uint32_t(frames_ * kBytesPerFrame);
        uint8_t h[kHeaderBytes];
        // For 1000 frames the data size is 4000 and the RIFF size 4036.
        make_header(h, rate_, kHeaderBytes - 8 + data, data);
        if (std::fseek(out_.stream(), 0, SEEK_SET) != 0 || std::fwrite(h, 1, sizeof h, out_.stream()) != sizeof h)
            out_.write_failed(errno);
    }
    std::string error;
    if (!out_.commit(&error)) throw Error(error);
}

}  // namespace host
