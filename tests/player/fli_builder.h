// Builds FLI files byte by byte, so player tests can say exactly what a file
// holds (including what no encoder would write).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flitest {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

inline Bytes chunk(uint16_t type, const Bytes& data) {
    Bytes c;
    put32(c, uint32_t(data.size() + 6));
    put16(c, type);
    c.insert(c.end(), data.begin(), data.end());
    return c;
}

inline Bytes frame(const std::vector<Bytes>& chunks, int chunk_count = -1) {
    Bytes body;
    for (auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
    Bytes f;
    put32(f, uint32_t(body.size() + 16));
    put16(f, 0xF1FA);
    put16(f, uint16_t(chunk_count < 0 ? chunks.size() : size_t(chunk_count)));
    f.resize(16, 0);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// A file of `frame_records` (the last being the ring frame when the file
// has one), with `frames` in the header.
inline Bytes file(uint16_t frames, const std::vector<Bytes>& frame_records, uint16_t speed = 0, uint16_t width = 320,
                  uint16_t hight = 200, uint16_t magic = 0xAF11) {
    Bytes f;
    put32(f, 0);
    put16(f, magic);
    put16(f, frames);
    put16(f, width);
    put16(f, hight);
    put16(f, 8);
    put16(f, 0);
    put16(f, speed);
    f.resize(128, 0);
    for (auto& r : frame_records) f.insert(f.end(), r.begin(), r.end());
    uint32_t size = uint32_t(f.size());
    for (int i = 0; i < 4; ++i) f[size_t(i)] = uint8_t(size >> (8 * i));
    return f;
}

// A 64-level palette chunk setting `count` entries from `first` to one colour.
inline Bytes palette64(uint8_t first, uint8_t count, uint8_t r, uint8_t g, uint8_t b) {
    Bytes d;
    put16(d, 1);
    d.push_back(first);
    d.push_back(count);
    for (int i = 0; i < (count ? count : 256); ++i) {
        d.push_back(r);
        d.push_back(g);
        d.push_back(b);
    }
    return chunk(11, d);
}

// A byte-run chunk filling `rows` rows of `width` pixels with `colour`.
inline Bytes brun_fill(int rows, int width, uint8_t colour) {
    Bytes d;
    for (int r = 0; r < rows; ++r) {
        int left = width;
        Bytes row;
        int packets = 0;
        while (left > 0) {
            int n = left > 127 ? 127 : left;
            row.push_back(uint8_t(n));
            row.push_back(colour);
            left -= n;
            ++packets;
        }
        d.push_back(uint8_t(packets));
        d.insert(d.end(), row.begin(), row.end());
    }
    return chunk(15, d);
}

}  // namespace flitest
