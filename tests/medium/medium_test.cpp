// The demo medium: the install list against the files, the two pictures as
// the installer's reader and netpbm decode them, the sheet's layout and how
// its colours fit the logo's palette.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "font.h"
#include "installer/fit.h"
#include "pc/dos.h"
#include "pictures/color.h"
#include "tools/run_command.h"
#include "tsm2png/tsm2png.h"

namespace fs = std::filesystem;

namespace {

const fs::path kMedium = MEDIUM_DIR;

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string read_all(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Every file of the medium as a DOS path ("GRF\KU.DAX") with its size.
std::map<std::string, uintmax_t> medium_files() {
    std::map<std::string, uintmax_t> out;
    for (const auto& e : fs::recursive_directory_iterator(kMedium)) {
        if (!e.is_regular_file()) continue;
        std::string rel;
        for (const auto& part : fs::relative(e.path(), kMedium)) {
            if (!rel.empty()) rel += '\\';
            rel += upper(part.string());
        }
        out[rel] = e.file_size();
    }
    return out;
}

// DOS 8.3 matching: both names in their 11-character form, '*' fills the
// rest of its field with '?', '?' matches any character.
std::string fcb(const std::string& name, bool pattern) {
    std::string out(11, ' ');
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    auto fill = [&](const std::string& part, size_t at, size_t len) {
        for (size_t i = 0; i < part.size() && i < len; ++i) {
            if (pattern && part[i] == '*') {
                for (size_t k = i; k < len; ++k) out[at + k] = '?';
                return;
            }
            out[at + i] = part[i];
        }
    };
    fill(base, 0, 8);
    fill(ext, 8, 3);
    return out;
}

bool dos_match(const std::string& pattern, const std::string& name) {
    std::string p = fcb(pattern, true), n = fcb(name, false);
    for (size_t i = 0; i < 11; ++i)
        if (p[i] != '?' && p[i] != n[i]) return false;
    return true;
}

// The list's lines as the installer takes them: upper case, blanks gone.
std::vector<std::string> list_lines() {
    std::vector<std::string> out;
    std::istringstream in(read_all(kMedium / "TARVENT.INS"));
    for (std::string line; std::getline(in, line);) {
        std::string s;
        for (char c : upper(line))
            if (c != ' ' && c != '\t' && c != '\r' && c != '\f') s += c;
        out.push_back(s);
    }
    return out;
}

// The medium's files that one list line finds: its folder, normal files only.
std::vector<std::string> found_by(const std::string& line, const std::map<std::string, uintmax_t>& files) {
    size_t cut = line.rfind('\\');
    std::string dir = cut == std::string::npos ? "" : line.substr(0, cut + 1);
    std::string pat = cut == std::string::npos ? line : line.substr(cut + 1);
    std::vector<std::string> out;
    for (const auto& [path, size] : files) {
        if (path.rfind(dir, 0) != 0) continue;
        std::string rest = path.substr(dir.size());
        if (rest.find('\\') == std::string::npos && dos_match(pat, rest)) out.push_back(path);
    }
    return out;
}

int dist(const uint8_t* a, const uint8_t* b) {
    int dr = a[0] - b[0], dg = a[1] - b[1], db = a[2] - b[2];
    return dr * dr + dg * dg + db * db;
}

tsm2png::Decoded decode(const fs::path& p) {
    tsm2png::Decoded d;
    std::string error;
    EXPECT_TRUE(tsm2png::decode(p, d, &error)) << error;
    return d;
}

// The picture as netpbm's pcxtoppm reads it: width, height, 8-bit RGB.
bool netpbm_decode(const fs::path& p, int& w, int& h, std::vector<uint8_t>& rgb) {
    testrun::Result r = testrun::run(std::string(PCXTOPPM) + " " + testrun::quote(p) + " 2>/dev/null");
    if (r.status != 0) return false;
    std::istringstream in(r.output);
    std::string magic;
    int maxval = 0;
    in >> magic >> w >> h >> maxval;
    in.get();
    if (magic != "P6" || maxval != 255) return false;
    rgb.assign(r.output.begin() + long(in.tellg()), r.output.end());
    return rgb.size() == size_t(w) * size_t(h) * 3;
}

constexpr unsigned char kOrder[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-'`. \x8E\x99\x9A!?:\\,_";

}  // namespace

TEST(Medium, ListFindsEveryFileOfTheGameAndTheMarkers) {
    auto files = medium_files();
    ASSERT_FALSE(files.empty());
    std::set<std::string> listed;
    for (const std::string& line : list_lines()) {
        ASSERT_LE(line.size(), 97u) << line;
        auto found = found_by(line, files);
        EXPECT_FALSE(found.empty()) << "list line finds nothing: " << line;
        listed.insert(found.begin(), found.end());
    }
    for (const auto& [path, size] : files) {
        // DOS sees only 8.3 names; the list itself is not copied.
        std::string name = path.substr(path.rfind('\\') == std::string::npos ? 0 : path.rfind('\\') + 1);
        EXPECT_TRUE(pc::valid_83_name(name)) << path;
        if (path != "TARVENT.INS") {
            EXPECT_TRUE(listed.count(path)) << "not named by the list: " << path;
        }
    }
    EXPECT_FALSE(listed.count("TARVENT.INS"));
    for (const char* marker : {"QUARVEL.EXE", "BELM.EXE", "OSTK.EXE", "GRF\\KU.DAX", "RES\\W_NEST.TSM"})
        EXPECT_TRUE(listed.count(marker)) << "marker file missing or not listed: " << marker;
    // Something the copy loop has to carry in many 8192-byte blocks, beyond 64 KB.
    bool large = false;
    for (const std::string& path : listed)
        if (upper(path).find(".FLI") == std::string::npos && files[path] > 65536) large = true;
    EXPECT_TRUE(large);
    for (const char* text : {"READ.ME", "ANI.TXT"}) EXPECT_TRUE(listed.count(text)) << text;
}

TEST(Medium, IntroAndSongsAreTheBuiltOnes) {
    const char* intro[] = {"akt1", "vorn", "akt2", "kelm", "akt3", "wu", "tq2", "dorn", "nimbo", "akt4", "akt5"};
    for (const char* name : intro) {
        fs::path built = fs::path(INTRO_DIR) / (std::string(name) + ".fli");
        fs::path on_medium = kMedium / "ANI" / (upper(name) + ".FLI");
        ASSERT_TRUE(fs::exists(on_medium)) << on_medium;
        EXPECT_EQ(read_all(built), read_all(on_medium)) << name;
    }
    // The player plays from one folder: its song lies beside the animations.
    EXPECT_EQ(read_all(fs::path(SONGS_DIR) / "intro.dat"), read_all(kMedium / "ANI" / "INTRO.DAT"));
    std::string titel = read_all(fs::path(SONGS_DIR) / "titel.dat");
    EXPECT_FALSE(titel.empty());
    EXPECT_EQ(titel, read_all(kMedium / "RES" / "TITEL.DAT"));
}

TEST(Medium, PicturesDecodeAlikeInTheReaderAndInNetpbm) {
    if (std::string(PCXTOPPM).empty()) GTEST_SKIP() << "pcxtoppm is not installed";
    struct Want {
        const char* file;
        int w, h;
    };
    for (const Want& want : {Want{"TESSMAR.TSM", 640, 480}, Want{"VER_RES.TSM", 640, 319}}) {
        SCOPED_TRACE(want.file);
        fs::path p = kMedium / "RES" / want.file;
        tsm2png::Decoded d = decode(p);
        ASSERT_EQ(d.width, want.w);
        ASSERT_EQ(d.height, want.h);
        EXPECT_EQ(d.result, want.w * want.h);
        ASSERT_EQ(d.shown_width, want.w);
        ASSERT_EQ(d.shown_height, want.h);
        int w = 0, h = 0;
        std::vector<uint8_t> rgb;
        ASSERT_TRUE(netpbm_decode(p, w, h, rgb));
        ASSERT_EQ(w, want.w);
        ASSERT_EQ(h, want.h);
        // Same pixels: netpbm's 8-bit colour, divided by 4, is the reader's
        // palette entry of the reader's index.
        int mismatches = 0;
        for (size_t i = 0; i < d.pixels.size(); ++i)
            for (int k = 0; k < 3; ++k)
                if (rgb[3 * i + size_t(k)] >> 2 != d.dac[3 * d.pixels[i] + size_t(k)]) ++mismatches;
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(Medium, LogoPaletteHoldsTheInstallersColours) {
    tsm2png::Decoded logo = decode(kMedium / "RES" / "TESSMAR.TSM");
    ASSERT_EQ(logo.pixels.size(), 640u * 480u);
    const uint8_t box[3] = {5, 5, 27}, cursor[3] = {63, 10, 10};
    int b = inst::col_lut(5, 5, 27, logo.dac.data());
    int c = inst::col_lut(63, 10, 10, logo.dac.data());
    EXPECT_LE(dist(&logo.dac[3 * size_t(b)], box), 2);
    EXPECT_LE(dist(&logo.dac[3 * size_t(c)], cursor), 2);
    // A picture, not a flat fill: many colours in use.
    std::set<uint8_t> used(logo.pixels.begin(), logo.pixels.end());
    EXPECT_GT(used.size(), 150u);
}

TEST(Medium, SheetHoldsPointerAndGlyphsWhereTheInstallerCutsThem) {
    tsm2png::Decoded s = decode(kMedium / "RES" / "VER_RES.TSM");
    ASSERT_EQ(s.width, 640);
    // Loaded at row 480 the sheet must reach the font strip's last row and
    // stay within video memory row 798.
    ASSERT_EQ(s.height, 319);
    auto px = [&](int x, int y) { return s.pixels[size_t(y) * 640 + size_t(x)]; };
    auto in_pointer = [](int x, int y) { return x >= 579 && x < 594 && y < 21; };
    auto in_strip = [](int x, int y) { return x < 400 && y >= 304; };
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < 640; ++x)
            if (!in_pointer(x, y) && !in_strip(x, y)) {
                ASSERT_EQ(px(x, y), 0) << "stray pixel at " << x << "," << y;
            }

    // The pointer: hot spot at the top left, inked and transparent parts.
    int inked = 0;
    for (int y = 0; y < 21; ++y)
        for (int x = 579; x < 594; ++x) inked += px(x, y) != 0;
    EXPECT_NE(px(579, 0), 0);
    EXPECT_GT(inked, 100);
    EXPECT_LT(inked, 15 * 21);

    // The glyphs in the installer's order, each as the font draws it.
    for (int z = 0; z < 50; ++z) {
        mkmedium::Glyph g;
        ASSERT_TRUE(mkmedium::glyph_of(kOrder[z], g)) << z;
        int rows_inked[15] = {};
        int total = 0;
        for (int y = 0; y < 15; ++y)
            for (int x = 0; x < 8; ++x) {
                bool ink = px(z * 8 + x, 304 + y) != 0;
                EXPECT_EQ(ink, g[size_t(y * 8 + x)] != 0) << "glyph " << z << " at " << x << "," << y;
                rows_inked[y] += ink;
                total += ink;
            }
        auto ink_between = [&](int from, int to) {
            int n = 0;
            for (int y = from; y <= to; ++y) n += rows_inked[y];
            return n;
        };
        if (z == 40) {
            EXPECT_EQ(total, 0) << "the blank must be all background";
            continue;
        }
        EXPECT_GT(total, 0) << z;
        if (z <= 35) {  // capitals and digits stand on rows 2..11
            EXPECT_EQ(ink_between(0, 1) + ink_between(12, 14), 0) << z;
            EXPECT_GT(ink_between(2, 3), 0) << z;
            EXPECT_GT(ink_between(10, 11), 0) << z;
        }
        if (z >= 41 && z <= 43) {
            EXPECT_GT(ink_between(0, 1), 0) << "umlaut dots " << z;
        }
        if (z == 36) {
            EXPECT_EQ(ink_between(0, 4) + ink_between(10, 14), 0) << "hyphen";
        }
        if (z == 39) {
            EXPECT_EQ(ink_between(0, 8), 0) << "full stop";
        }
        if (z == 48) {
            EXPECT_GT(ink_between(12, 14), 0) << "comma";
        }
        if (z == 49) {
            EXPECT_EQ(ink_between(0, 11), 0) << "underscore";
        }
    }
}

TEST(Medium, SheetColoursSurviveTheFittingToTheLogo) {
    tsm2png::Decoded logo = decode(kMedium / "RES" / "TESSMAR.TSM");
    tsm2png::Decoded s = decode(kMedium / "RES" / "VER_RES.TSM");
    ASSERT_EQ(s.pixels.size(), 640u * 319u);
    const uint8_t* conv = inst::r1lut(logo.dac.data(), s.dac.data(), 0, nullptr, 0, 480, 640, 319);
    std::set<uint8_t> pointer, glyphs;
    for (int y = 0; y < 21; ++y)
        for (int x = 579; x < 594; ++x) pointer.insert(s.pixels[size_t(y) * 640 + size_t(x)]);
    for (int y = 304; y < 319; ++y)
        for (int x = 0; x < 400; ++x) glyphs.insert(s.pixels[size_t(y) * 640 + size_t(x)]);
    pointer.erase(0);
    glyphs.erase(0);
    ASSERT_FALSE(pointer.empty());
    ASSERT_FALSE(glyphs.empty());
    std::set<uint8_t> fitted_pointer;
    for (std::set<uint8_t>* used : {&pointer, &glyphs})
        for (uint8_t i : *used) {
            // Fitted colours must not fall on 0 (transparent, background)
            // and must look as drawn.
            EXPECT_NE(conv[i], 0) << int(i);
            EXPECT_LE(dist(&logo.dac[3 * conv[i]], &s.dac[3 * i]), 3) << int(i);
            if (used == &pointer) fitted_pointer.insert(conv[i]);
        }
    EXPECT_EQ(fitted_pointer.size(), pointer.size()) << "pointer colours merged";
    // The text stands out on the box background.
    int b = inst::col_lut(5, 5, 27, logo.dac.data());
    for (uint8_t i : glyphs) EXPECT_GT(dist(&logo.dac[3 * conv[i]], &logo.dac[3 * size_t(b)]), 3000) << int(i);
}
