/*
 * Decodes a whole FLI file held in memory into the pictures it draws, and throws at the first
 * thing that breaks a rule. decode checks the 128-byte header, then walks the frame records and
 * the chunks inside them, handing each chunk's data to a Reader that ends where the chunk ends.
 * The chunk functions draw into one Picture that lives on from record to record, and a copy of it
 * is stored after each record. The Reader guards the input side, while the chunk functions check
 * their own writes against the row and the palette.
 */
#include "fli_reference.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace fliref {
namespace {

constexpr int W = 320, H = 200;

[[noreturn]] void bad(const std::string& what) { throw std::runtime_error(what); }

// Reads inside [pos, end) only.
struct Reader {
    // Positions count from the start of the file, as data is a prefix of it whose length sets the
    // limit for this reader.
    std::span<const uint8_t> data;
    size_t pos = 0;
    std::string where;

    void need(size_t n) const {
        if (pos + n > data.size()) bad(where + ": reads past its end");
    }
    uint8_t u8() {
        need(1);
        return data[pos++];
    }
    int8_t s8() { return int8_t(u8()); }
    uint16_t u16() {
        need(2);
        uint16_t v = uint16_t(data[pos] | data[pos + 1] << 8);
        pos += 2;
        return v;
    }
    uint32_t u32() {
        // Low word first, in a statement of its own: two reads in one expression could run in
        // either order. Bytes 10 20 30 40 (hex) give 0x40302010.
        uint32_t lo = u16();
        return lo | uint32_t(u16()) << 16;
    }
    std::span<const uint8_t> bytes(size_t n) {
        need(n);
        auto s = data.subspan(pos, n);
        pos += n;
        return s;
    }
};

void palette(Reader& in, Picture& pic) {
    unsigned packets = in.u16();
    if (packets == 0) bad(in.where + ": palette chunk without packets");
    unsigned entry = 0;
    for (unsigned p = 0; p < packets; ++p) {
        // The skip counts from the end of the previous packet: skip 2, count 3, then skip 1, count
        // 1 sets entries 2 to 4 and 6.
        entry += in.u8();
        unsigned count = in.u8();
        if (count == 0) count = 256;
        if (entry + count > 256) bad(in.where + ": palette packet past entry 255");
        for (unsigned i = 0; i < 3 * count; ++i) {
            uint8_t v = in.u8();
            if (v > 63) bad(in.where + ": palette value above 63");
            pic.palette[3 * entry + i] = v;
        }
        entry += count;
    }
}

// Changes rows first to first + lines - 1 and leaves skipped pixels as the previous frame drew
// them, so it depends on the picture carried over.
void line_delta(Reader& in, Picture& pic) {
    unsigned first = in.u16(), lines = in.u16();
    if (lines == 0) bad(in.where + ": line delta without lines");
    if (first + lines > H) bad(in.where + ": line delta past row 199");
    for (unsigned r = first; r < first + lines; ++r) {
        uint8_t* row = &pic.pixels[r * W];
        unsigned packets = in.u8();
        int x = 0;
        for (unsigned p = 0; p < packets; ++p) {
            x += in.u8();
            int size = in.s8();
            // Positive sizes copy that many bytes, negative ones repeat one byte, and 0 just
            // skips. At x = 0 the bytes 10, -3, 7 set pixels 10 to 12 to 7 and leave x at 13.
            int n = size < 0 ? -size : size;
            if (x + n > W) bad(in.where + ": line delta packet past the end of row " + std::to_string(r));
            if (size > 0) {
                auto src = in.bytes(size_t(n));
                std::copy(src.begin(), src.end(), row + x);
            } else if (size < 0) {
                std::fill(row + x, row + x + n, in.u8());
            }
            x += n;
        }
        if (x > W) bad(in.where + ": line delta skips past the end of row " + std::to_string(r));
    }
}

void byte_run(Reader& in, Picture& pic) {
    for (int r = 0; r < H; ++r) {
        uint8_t* row = &pic.pixels[r * W];
        unsigned packets = in.u8();
        int x = 0;
        for (unsigned p = 0; p < packets; ++p) {
            // The sign means the opposite of line_delta's: positive repeats a byte, negative
            // copies. A row of one colour takes at least three packets, such as 127 + 127 + 66 =
            // 320.
            int k = in.s8();
            if (k == 0) bad(in.where + ": byte run packet of size 0");
            int n = k < 0 ? -k : k;
            if (x + n > W) bad(in.where + ": byte run past the end of row " + std::to_string(r));
            if (k > 0) {
                std::fill(row + x, row + x + n, in.u8());
            } else {
                auto src = in.bytes(size_t(n));
                std::copy(src.begin(), src.end(), row + x);
            }
            x += n;
        }
        // Readers that ignore the packet count walk the row by its width.
        if (x != W) bad(in.where + ": byte run row " + std::to_string(r) + " covers " + std::to_string(x) + " pixels");
    }
}

}  // namespace

Animation decode(std::span<const uint8_t> file) {
    Reader head{file, 0, "file header"};
    Animation anim;
    uint32_t size = head.u32();
    if (size != file.size())
        bad("file header: size " + std::to_string(size) + ", file has " + std::to_string(file.size()));
    if (head.u16() != 0xAF11) bad("file header: magic is not AF11h");
    anim.frames = head.u16();
    // || fixes the order of the two reads, width before height.
    if (head.u16() != W || head.u16() != H) bad("file header: not 320x200");
    if (head.u16() != 8) bad("file header: depth is not 8");
    anim.flags = head.u16();
    anim.speed = head.u16();
    for (size_t i = 18; i < 128; ++i)
        if (head.u8() != 0) bad("file header: reserved byte " + std::to_string(i) + " not zero");

    // Lives across the loop, as delta and palette chunks may change just part of what earlier
    // frames left.
    Picture screen;
    size_t pos = 128;
    for (unsigned f = 0; f <= anim.frames; ++f) {
        std::string where = "frame " + std::to_string(f);
        // Limited to the 16 header bytes; min keeps the prefix inside the file, so a missing
        // record ends as a read error.
        Reader fr{file.first(std::min(file.size(), pos + 16)), pos, where};
        uint32_t record = fr.u32();
        if (fr.u16() != 0xF1FA) bad(where + ": magic is not F1FAh");
        unsigned chunks = fr.u16();
        for (int i = 0; i < 8; ++i)
            if (fr.u8() != 0) bad(where + ": reserved header bytes not zero");
        if (record < 16 || record % 2 || pos + record > file.size())
            bad(where + ": bad record size " + std::to_string(record));
        if (record - 16 > 65535) bad(where + ": more than 65535 bytes of chunks");

        screen.chunk_types.clear();
        screen.record_size = record;
        size_t at = pos + 16, end = pos + record;
        for (unsigned c = 0; c < chunks; ++c) {
            std::string cw = where + " chunk " + std::to_string(c);
            Reader ch{file.first(end), at, cw};
            uint32_t csize = ch.u32();
            uint16_t type = ch.u16();
            // Checked before csize is used to cut the data reader, whose prefix must not pass the
            // record or the file.
            if (csize < 6 || csize % 2 || at + csize > end) bad(cw + ": bad chunk size " + std::to_string(csize));
            Reader data{file.first(at + csize), at + 6, cw + " (type " + std::to_string(type) + ")"};
            switch (type) {
            case 11: palette(data, screen); break;
            case 12: line_delta(data, screen); break;
            case 13: std::fill(screen.pixels.begin(), screen.pixels.end(), 0); break;
            case 15: byte_run(data, screen); break;
            case 16: {
                if (csize != 6 + 64000) bad(data.where + ": copy chunk is not 64000 bytes");
                auto src = data.bytes(64000);
                std::copy(src.begin(), src.end(), screen.pixels.begin());
                break;
            }
            default: bad(data.where + ": chunk type the encoder does not write");
            }
            size_t used = data.pos - (at + 6);
            // Odd data takes one pad byte: 7 bytes used need a chunk of 6 + 8 = 14.
            size_t padded = used + (used % 2);
            if (padded != csize - 6)
                bad(data.where + ": " + std::to_string(csize - 6) + " data bytes, " + std::to_string(used) + " used");
            screen.chunk_types.push_back(type);
            at += csize;
        }
        if (at != end) bad(where + ": chunks end " + std::to_string(end - at) + " bytes early");
        anim.pictures.push_back(screen);
        pos = end;
    }
    if (pos != file.size()) bad("bytes after the ring frame");
    return anim;
}

}  // namespace fliref
