// psf2font: turns Linux console fonts (PSF 1 or 2) into C++ source holding
// the 256 glyphs of code page 437, 8 dots wide, in code page order.
//
//   psf2font [--name NS::IDENT] FONT.psf[=CODEPAGE]... OUT.cpp
//
// Each byte from 20h on (but 7Fh) gets the glyph of the first font, in the
// order given, that holds the Unicode character the byte stands for: by the
// font's own Unicode table or, for a font given as FONT.psf=CODEPAGE, by the
// character each of its positions stands for in that code page (as the C
// library's iconv knows it). The other bytes, and a character no font holds,
// keep the glyph at their own position in the first font; byte 0 is blank.
// All fonts have one height. The array is NS::IDENT[256][height], by default
// host::kTextFont.
#include <iconv.h>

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
    if (f.width != 8 || f.height < 1 || f.height > 32)
        return error = "the font is not 8 dots wide and at most 32 high", false;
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

// Positions 20h..FFh of a font laid out as `codepage`: each position holds
// the character its byte stands for there.
bool map_codepage(Font& f, const std::string& codepage, std::string& error) {
    iconv_t cd = iconv_open("UTF-32LE", codepage.c_str());
    if (cd == iconv_t(-1)) return error = "the C library knows no code page " + codepage, false;
    f.glyph_of.clear();
    for (int b = 0x20; b < 0x100 && b < f.glyphs; ++b) {
        char in = char(b);
        uint8_t out[4] = {};
        char* ip = &in;
        char* op = reinterpret_cast<char*>(out);
        size_t il = 1, ol = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || ol != 0) continue;
        char32_t u = char32_t(out[0]) | char32_t(out[1]) << 8 | char32_t(out[2]) << 16 | char32_t(out[3]) << 24;
        f.glyph_of.emplace(u, b);
    }
    iconv_close(cd);
    return true;
}

bool load(const std::string& arg, Font& font, std::string& error) {
    std::string path = arg, codepage;
    size_t eq = arg.rfind('=');
    if (eq != std::string::npos) {
        path = arg.substr(0, eq);
        codepage = arg.substr(eq + 1);
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return error = path + ": cannot read", false;
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!read_psf(data, font, error)) return error = path + ": " + error, false;
    if (!codepage.empty() && !map_codepage(font, codepage, error)) return error = path + ": " + error, false;
    return true;
}

}  // namespace

const char kHelp[] =
    "Usage: psf2font [--name NS::IDENT] FONT.psf[=CODEPAGE]... OUT.cpp\n"
    "Turns Linux console fonts (PSF 1 or 2, 8 dots wide, one height) into C++\n"
    "source holding the 256 glyphs of code page 437. Each character takes the\n"
    "glyph of the first font that holds it: by the font's Unicode table, or for\n"
    "FONT.psf=CODEPAGE by its positions in that code page (as iconv knows it);\n"
    "control codes and characters no font holds keep the first font's glyph at\n"
    "their position.\n"
    "\n"
    "Options:\n"
    "      --name NS::IDENT  the array's name (default host::kTextFont)\n"
    "  -h, --help            show this help and exit\n"
    "      --version         show the version and exit\n";

int main(int argc, char** argv) {
    if (auto status = toolcli::standard_options(argc, argv, "psf2font", kHelp)) return *status;
    std::string ns = "host", ident = "kTextFont";
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "--name") {
        size_t sep = args[1].find("::");
        if (sep == std::string::npos || sep == 0 || sep + 2 >= args[1].size())
            return toolcli::usage_error("psf2font", "--name wants NS::IDENT");
        ns = args[1].substr(0, sep);
        ident = args[1].substr(sep + 2);
        args.erase(args.begin(), args.begin() + 2);
    }
    for (const std::string& a : args)
        if (toolcli::is_option(a.c_str())) return toolcli::usage_error("psf2font", "unknown option " + a);
    if (args.size() < 2) return toolcli::usage_error("psf2font", "a font and a source file to write are needed");
    const std::string out_path = args.back();
    args.pop_back();
    if (auto status = toolcli::refuse_output_over_inputs("psf2font", out_path, args)) return *status;
    std::vector<Font> fonts(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        std::string error;
        if (!load(args[i], fonts[i], error)) {
            std::fprintf(stderr, "psf2font: %s\n", error.c_str());
            return 1;
        }
        if (fonts[i].height != fonts[0].height) {
            std::fprintf(stderr, "psf2font: %s: not as high as the first font\n", args[i].c_str());
            return 1;
        }
    }
    const int height = fonts[0].height;
    std::string out =
        "// Made by psf2font from Linux console fonts; do not edit.\n"
        "#include <cstdint>\n\nnamespace " +
        ns +
        " {\n\n"
        "// Code page 437, " +
        std::to_string(height) +
        " rows of 8 dots per character, the leftmost dot in bit 7.\n"
        "extern const uint8_t " +
        ident + "[256][" + std::to_string(height) + "] = {\n";
    for (int c = 0; c < 256; ++c) {
        char32_t u = pc::cp437_to_unicode(uint8_t(c));
        const Font* from = &fonts[0];
        int g = c == 0 ? -1 : c;
        if (c >= 0x20 && c != 0x7F) {
            for (const Font& f : fonts) {
                auto it = f.glyph_of.find(u);
                if (it == f.glyph_of.end()) continue;
                from = &f;
                g = it->second;
                break;
            }
        }
        char line[160];
        std::snprintf(line, sizeof line, "    /* %02X U+%04X */ {", c, unsigned(u));
        out += line;
        for (int r = 0; r < height; ++r) {
            unsigned bits = g < 0 ? 0 : from->bitmaps[size_t(g) * size_t(from->bytes_per_glyph) + size_t(r)];
            std::snprintf(line, sizeof line, "0x%02X%s", bits, r < height - 1 ? ", " : "},\n");
            out += line;
        }
    }
    out += "};\n\n}  // namespace " + ns + "\n";
    std::ofstream o(out_path, std::ios::binary);
    o << out;
    if (!o) {
        std::fprintf(stderr, "psf2font: cannot write %s\n", out_path.c_str());
        return 1;
    }
    return 0;
}
