#include "pictures/pcx.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>

#include "common/text.h"
#include "pc/pc.h"
#include "vesa/vesa.h"

static_assert(std::endian::native == std::endian::little, "the header is read as the file stores it");

namespace inst {

pcx_h h2 = {};

namespace {

// Working storage of a load, in the program's data segment: within the first
// megabyte, where the screen operations take their picture blocks. The row buffer is a
// one-row picture block: 4 header bytes, 640 decoded pixels and 4 bytes of
// zeroed slack. The palette buffer doubles as the read buffer while the
// pixels are decoded.
constexpr int kRowBufSize = 648;
constexpr int kReadBufSize = 512;
struct Work {
    uint8_t row_buf[kRowBufSize];
    uint8_t pal_buf[768];
    char name_buf[kPcxNameSize];
};
Work* work = nullptr;

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// The coded pixel data, taken through the 512-byte read buffer.
struct Source {
    pc::DosFile* f;
    uint8_t* buf;
    int pos = 0;
    int len = 0;
    bool end = false;

    // The next byte, or -1 once the file is used up.
    int next() {
        if (pos >= len) {
            if (end) return -1;
            len = int(pc::dos_fread(buf, 1, kReadBufSize, f));
            pos = 0;
            if (len <= 0) {
                len = 0;
                end = true;
                return -1;
            }
        }
        return buf[pos++];
    }
};

// One plane row of an 8-bit picture into the decoded row `px`. Codes that
// lie whole in the read buffer are taken straight from it; only a code at its
// end goes through next(). A run is cut at the end of the plane's row, and
// positions from 640 on are dropped.
void decode_bytes(Source& src, uint8_t* px, int per_plane) {
    auto literal = [px](int i, uint8_t b) {
        if (i < kPcxColumns) px[i] = b;
        return i + 1;
    };
    auto run = [px, per_plane](int i, int n, uint8_t v) {
        int to = std::min({i + n, per_plane, kPcxColumns});
        if (i < to) std::memset(px + i, v, size_t(to - i));
        return i + n;
    };
    int i = 0;
    while (i < per_plane) {
        const uint8_t* buf = src.buf;
        int pos = src.pos;
        const int whole = src.len - 1;  // a code is at most 2 bytes
        while (i < per_plane && pos < whole) {
            uint8_t b = buf[pos++];
            if (b < 192) i = literal(i, b);
            else i = run(i, b & 63, buf[pos++]);
        }
        src.pos = pos;
        if (i >= per_plane) break;
        // A code at the end of the buffer: next() reads on.
        int b = src.next();
        if (b < 0) break;
        if (b < 192) {
            i = literal(i, uint8_t(b));
            continue;
        }
        int v = src.next();
        if (v < 0) break;
        i = run(i, b & 63, uint8_t(v));
    }
}

// Stores value v at bytes [from, to) of a bit-plane row into the decoded row
// `px`: a byte holds 8 pixels, its most significant bit the leftmost; plane e
// gives bit e of the pixel value (planes from 8 on add nothing to a byte).
// Bytes whose first pixel lies at 640 or beyond are dropped.
void store_bits(uint8_t* px, int from, int to, uint8_t v, int plane) {
    to = std::min(to, kPcxColumns / 8);
    if (from >= to || plane >= 8 || v == 0) return;
    for (int k = from; k < to; ++k) {
        uint8_t* p = px + 8 * k;
        for (int n = 0; n < 8; ++n) p[7 - n] = uint8_t(p[7 - n] | (((v >> n) & 1) << plane));
    }
}

// One plane row of a bit-plane picture into the decoded row `px`.
void decode_bits(Source& src, uint8_t* px, int per_plane, int plane) {
    int i = 0;
    while (i < per_plane) {
        int b = src.next();
        if (b < 0) break;
        if (b >= 192) {
            int v = src.next();
            if (v < 0) break;
            int n = b & 63;
            // A run is cut at the end of the plane's row.
            store_bits(px, i, std::min(i + n, per_plane), uint8_t(v), plane);
            i += n;
        } else {
            store_bits(px, i, i + 1, uint8_t(b), plane);
            ++i;
        }
    }
}

void decode(Work& w, pc::DosFile* f, const pcx_o* ta, int32_t width) {
    pc::dos_fseek(f, 128, 0);
    std::memset(w.row_buf, 0, sizeof w.row_buf);
    // Rows wider than 640 pixels are shown cut to the 640 decoded ones.
    put16(w.row_buf, uint16_t(std::min<int32_t>(width, kPcxColumns)));
    put16(w.row_buf + 2, 1);
    uint8_t* px = w.row_buf + 4;
    Source src{f, w.pal_buf};
    const bool bytes = h2.b_p == 8;
    const int per_plane = h2.b_z_eb;
    const int32_t last_row = int32_t(h2.ymax) - h2.ymin;
    for (int32_t r = 0; r <= last_row && r < kPcxRows; ++r) {
        std::memset(px, 0, kPcxColumns);
        // Once the file is used up the remaining rows stay zero.
        for (int e = 0; e < h2.eb_anz && !src.end; ++e) {
            if (bytes) decode_bytes(src, px, per_plane);
            else decode_bits(src, px, per_plane, e);
        }
        spic_vesa(ta->x, int16_t(ta->y + r), w.row_buf);
    }
}

void read_palette(Work& w, pc::DosFile* f) {
    std::memset(w.pal_buf, 0, sizeof w.pal_buf);
    if (h2.b_p == 8) {
        // The last 768 bytes of the file; a file shorter than that gives black.
        long len = pc::dos_filelength(f);
        if (len >= 768 && pc::dos_fseek(f, len - 768, 0) == 0) pc::dos_fread(w.pal_buf, 1, 768, f);
    } else {
        std::memcpy(w.pal_buf, h2.scala, sizeof h2.scala);
    }
    for (uint8_t& c : w.pal_buf) c = uint8_t(c >> 2);
}

pc::DosFile* open_picture(Work& w, const char* pfad, const char* nam) {
    if (!pfad) pfad = "";
    if (!nam) nam = "";
    size_t lp = std::strlen(pfad), ln = std::strlen(nam);
    if (lp + ln + 1 > sizeof w.name_buf) return nullptr;  // does not fit the name buffer
    std::memcpy(w.name_buf, pfad, lp);
    std::memcpy(w.name_buf + lp, nam, ln + 1);
    free_s(w.name_buf);
    if (pc::DosFile* f = pc::dos_fopen(w.name_buf, "rb")) return f;
    for (char* c = w.name_buf; *c; ++c) *c = char(std::toupper(static_cast<unsigned char>(*c)));
    // ".TSM" in place of the first ".PCX" ends the name there.
    char* ext = std::strstr(w.name_buf, ".PCX");
    if (!ext) return nullptr;
    std::memcpy(ext, ".TSM", 5);
    return pc::dos_fopen(w.name_buf, "rb");
}

}  // namespace

int32_t loadpcx(const char* pfad, const char* nam, pcx_o* ta) {
    if (!ta) return 0;
    if (!work) work = static_cast<Work*>(pc::static_data(&work, sizeof(Work)));
    if (!work) return 0;
    Work& w = *work;
    pc::DosFile* f = open_picture(w, pfad, nam);
    if (!f) return 0;
    pcx_h head;
    if (pc::dos_fread(&head, 1, sizeof head, f) != sizeof head) {
        pc::dos_fclose(f);
        return 0;
    }
    h2 = head;
    int32_t width = int32_t(h2.xmax) - h2.xmin + 1;
    if (width > kPcxMaxWidth || width < 1) {
        pc::dos_fclose(f);
        return 0;
    }
    decode(w, f, ta, width);
    read_palette(w, f);
    if (ta->lpal) std::memcpy(ta->lpal, w.pal_buf, sizeof w.pal_buf);
    pc::dos_fclose(f);
    ta->sx = h2.xmin;
    ta->sy = h2.ymin;
    ta->x = h2.xmax;
    ta->y = h2.ymax;
    return (int32_t(ta->x) - ta->sx + 1) * (int32_t(ta->y) - ta->sy + 1);
}

void pcx_reset_state() {
    h2 = pcx_h{};
    work = nullptr;
}

}  // namespace inst
