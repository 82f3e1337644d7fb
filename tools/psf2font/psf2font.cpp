// psf2font: turns a Linux console font (PSF 1 or 2, with its Unicode table)
// into C++ source holding the 256 glyphs of code page 437, 8 x 16 each, in
// code page order: each byte gets the glyph the font maps to its Unicode
// character, or the glyph at its own position when the font has none.
//
//   psf2font FONT.psf OUT.cpp
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cli/tool_cli.h"
#include "pc/cp437.h"

namespace {

struct Font {
    int glyphs = 0, height = 0, width = 8, bytes_per_glyph = 0;
    std::vector<uint8_t> bitmaps;
    std::map<char32_t, int> glyph_of;  // from the Unicode table
};

uint32_t le32(const std::vector<uint8_t>& d, size_t at) {
    return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24;
}

bool read_psf(const std::vector<uint8_t>& d, Font& f, std::string& error) {
    size_t table = 0;
    bool has_table = false, utf8_table = false;
    if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
        f.glyphs = (d[2] & 1) ? 512 : 256;
        f.height = f.bytes_per_glyph = d[3];
        has_table = d[2] & 2;
        table = 4 + size_t(f.glyphs) * size_t(f.bytes_per_glyph);
        if (d.size() < table) return error = "truncated PSF 1 font", false;
        f.bitmaps.assign(d.begin() + 4, d.begin() + long(table));
    } else if (d.size() >= 32 && le32(d, 0) == 0x864AB572u) {
        size_t header = le32(d, 8);
        has_table = le32(d, 12) & 1;
        f.glyphs = int(le32(d, 16));
        f.bytes_per_glyph = int(le32(d, 20));
        f.height = int(le32(d, 24));
        f.width = int(le32(d, 28));
        if (f.glyphs <= 0 || f.glyphs > 65536 || f.bytes_per_glyph <= 0 || f.bytes_per_glyph > 4096 || header < 32)
            return error = "unreasonable PSF 2 header", false;
        table = header + size_t(f.glyphs) * size_t(f.bytes_per_glyph);
        if (d.size() < table) return error = "truncated PSF 2 font", false;
        f.bitmaps.assign(d.begin() + long(header), d.begin() + long(table));
        utf8_table = true;
    } else {
        return error = "not a PSF font", false;
    }
    if (f.width != 8 || f.height != 16) return error = "the font is not 8 x 16", false;
    if (f.glyphs < 256) return error = "the font has fewer than 256 glyphs", false;
    if (!has_table) return true;
    int glyph = 0;
    size_t i = table;
    while (i < d.size() && glyph < f.glyphs) {
        if (!utf8_table) {
            if (i + 1 >= d.size()) break;
            uint16_t v = uint16_t(d[i] | d[i + 1] << 8);
            i += 2;
            if (v == 0xFFFF) {
                ++glyph;
            } else if (v == 0xFFFE) {
                // Sequences follow: they name no single character.
                while (i + 1 < d.size() && uint16_t(d[i] | d[i + 1] << 8) != 0xFFFF) i += 2;
            } else {
                f.glyph_of.emplace(v, glyph);
            }
        } else {
            uint8_t b = d[i];
            if (b == 0xFF) {
                ++glyph;
                ++i;
            } else if (b == 0xFE) {
                while (i < d.size() && d[i] != 0xFF) ++i;
            } else {
                int len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
                if (i + size_t(len) > d.size()) break;
                char32_t u = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
                for (int k = 1; k < len; ++k) u = (u << 6) | (d[i + size_t(k)] & 0x3F);
                f.glyph_of.emplace(u, glyph);
                i += size_t(len);
            }
        }
    }
    return true;
}

}  // namespace

const char kHelp[] =
    "Usage: psf2font FONT.psf OUT.cpp\n"
    "Turns the Linux console font FONT.psf (PSF 1 or 2, with its Unicode table)\n"
    "into C++ source holding the 256 glyphs of code page 437, 8 x 16 each.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n";

int main(int argc, char** argv) {
    if (auto status = toolcli::standard_options(argc, argv, "psf2font", kHelp)) return *status;
    for (int i = 1; i < argc; ++i)
        if (toolcli::is_option(argv[i])) return toolcli::usage_error("psf2font", std::string("unknown option ") + argv[i]);
    if (argc != 3) return toolcli::usage_error("psf2font", "a font and a source file to write are needed");
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "psf2font: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Font font;
    std::string error;
    if (!read_psf(data, font, error)) {
        std::fprintf(stderr, "psf2font: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::string out =
        "// Made by psf2font from a Linux console font; do not edit.\n"
        "#include <cstdint>\n\nnamespace host {\n\n"
        "// Code page 437, 16 rows of 8 dots per character, the leftmost dot in bit 7.\n"
        "extern const uint8_t kTextFont[256][16] = {\n";
    for (int c = 0; c < 256; ++c) {
        char32_t u = pc::cp437_to_unicode(uint8_t(c));
        auto it = font.glyph_of.find(u);
        int g = c == 0 ? -1 : (it != font.glyph_of.end() && c >= 0x20 && c != 0x7F) ? it->second : c;
        char line[160];
        std::snprintf(line, sizeof line, "    /* %02X U+%04X */ {", c, unsigned(u));
        out += line;
        for (int r = 0; r < 16; ++r) {
            unsigned bits = g < 0 ? 0 : font.bitmaps[size_t(g) * size_t(font.bytes_per_glyph) + size_t(r)];
            std::snprintf(line, sizeof line, "0x%02X%s", bits, r < 15 ? ", " : "},\n");
            out += line;
        }
    }
    out += "};\n\n}  // namespace host\n";
    std::ofstream o(argv[2], std::ios::binary);
    o << out;
    if (!o) {
        std::fprintf(stderr, "psf2font: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
