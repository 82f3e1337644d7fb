// Builds PCX files for the reader's tests: a header with any field values,
// the standard run-length coding of plane rows, and whole pictures in the
// 8-bit and the bit-plane layout.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace pictest {

struct PcxHeader {
    uint8_t b_p = 8;
    int16_t xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    uint8_t planes = 1;
    int16_t bpl = 0;  // coded bytes per row and plane
    std::array<uint8_t, 48> scala{};
};

inline void put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
    v[at] = uint8_t(x);
    v[at + 1] = uint8_t(x >> 8);
}

inline std::vector<uint8_t> header_bytes(const PcxHeader& h) {
    std::vector<uint8_t> v(128, 0);
    v[0] = 10;
    v[1] = 5;
    v[2] = 1;
    v[3] = h.b_p;
    put16(v, 4, uint16_t(h.xmin));
    put16(v, 6, uint16_t(h.ymin));
    put16(v, 8, uint16_t(h.xmax));
    put16(v, 10, uint16_t(h.ymax));
    put16(v, 12, 72);
    put16(v, 14, 72);
    for (int i = 0; i < 48; ++i) v[size_t(16 + i)] = h.scala[size_t(i)];
    v[65] = h.planes;
    put16(v, 66, uint16_t(h.bpl));
    put16(v, 68, 1);
    return v;
}

// The usual coding: runs of up to 63 equal bytes, and single bytes of 192 and
// above as runs of one.
inline void encode(std::vector<uint8_t>& out, const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && j - i < 63 && data[j] == data[i]) ++j;
        size_t run = j - i;
        if (run > 1 || data[i] >= 192) out.push_back(uint8_t(0xC0 | run));
        out.push_back(data[i]);
        i = j;
    }
}

inline void append(std::vector<uint8_t>& v, const std::vector<uint8_t>& more) {
    v.insert(v.end(), more.begin(), more.end());
}

// An 8-bit picture w x h from its indices, with the marker byte and the
// 768-byte palette (8-bit components) at the end.
inline std::vector<uint8_t> pcx8(int w, int h, const std::vector<uint8_t>& px, const std::array<uint8_t, 768>& pal) {
    PcxHeader hd;
    hd.xmax = int16_t(w - 1);
    hd.ymax = int16_t(h - 1);
    hd.bpl = int16_t(w + (w & 1));
    auto f = header_bytes(hd);
    std::vector<uint8_t> row(size_t(hd.bpl), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) row[size_t(x)] = px[size_t(y * w + x)];
        encode(f, row.data(), row.size());
    }
    f.push_back(0x0C);
    f.insert(f.end(), pal.begin(), pal.end());
    return f;
}

// A picture of 1 bit per pixel in `planes` planes from its colour indices.
inline std::vector<uint8_t> pcx_planes(int w, int h, int planes, const std::vector<uint8_t>& px,
                                       const std::array<uint8_t, 48>& scala) {
    PcxHeader hd;
    hd.b_p = 1;
    hd.xmax = int16_t(w - 1);
    hd.ymax = int16_t(h - 1);
    hd.planes = uint8_t(planes);
    int bytes = (w + 7) / 8;
    hd.bpl = int16_t(bytes + (bytes & 1));
    hd.scala = scala;
    auto f = header_bytes(hd);
    std::vector<uint8_t> row(size_t(hd.bpl));
    for (int y = 0; y < h; ++y)
        for (int e = 0; e < planes; ++e) {
            std::fill(row.begin(), row.end(), 0);
            for (int x = 0; x < w; ++x)
                if ((px[size_t(y * w + x)] >> e) & 1) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
            encode(f, row.data(), row.size());
        }
    return f;
}

}  // namespace pictest
