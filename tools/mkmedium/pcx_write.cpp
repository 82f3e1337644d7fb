#include "pcx_write.h"

#include <fstream>

namespace mkmedium {

namespace {

void put16(std::vector<uint8_t>& out, size_t at, int v) {
    out[at] = uint8_t(v & 0xFF);
    out[at + 1] = uint8_t((v >> 8) & 0xFF);
}

}  // namespace

std::vector<uint8_t> encode_pcx(const Picture& pic) {
    // Rows are stored with an even byte count, as the format asks; the
    // padding byte is background.
    const int line_bytes = (pic.width + 1) & ~1;
    std::vector<uint8_t> out(128, 0);
    out[0] = 10;  // maker
    out[1] = 5;   // version with a 256-colour palette
    out[2] = 1;   // run-length coding
    out[3] = 8;   // bits per pixel and plane
    put16(out, 4, 0);
    put16(out, 6, 0);
    put16(out, 8, pic.width - 1);
    put16(out, 10, pic.height - 1);
    put16(out, 12, 72);
    put16(out, 14, 72);
    out[65] = 1;  // planes
    put16(out, 66, line_bytes);
    put16(out, 68, 1);  // colour palette

    std::vector<uint8_t> row(size_t(line_bytes), 0);
    for (int y = 0; y < pic.height; ++y) {
        for (int x = 0; x < pic.width; ++x) row[size_t(x)] = pic.at(x, y);
        // Runs stay within their row and hold at most 63 bytes; a single
        // byte with both top bits set needs a count of its own.
        for (size_t i = 0; i < row.size();) {
            size_t n = 1;
            while (i + n < row.size() && n < 63 && row[i + n] == row[i]) ++n;
            if (n > 1 || row[i] >= 0xC0) out.push_back(uint8_t(0xC0 | n));
            out.push_back(row[i]);
            i += n;
        }
    }
    out.push_back(0x0C);
    for (uint8_t v : pic.palette) out.push_back(uint8_t((v & 63) * 4 + (v & 63) / 16));
    return out;
}

bool write_pcx(const std::filesystem::path& path, const Picture& pic) {
    std::vector<uint8_t> bytes = encode_pcx(pic);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(f);
}

}  // namespace mkmedium
