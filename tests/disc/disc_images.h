// Disc images the tests make themselves: ISO 9660 images of a folder by
// xorriso or genisoimage, the same data in raw CD frames with a cue sheet
// and an audio track, and the few bytes of an image a damage case changes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_machine.h"
#include "tools/run_command.h"

namespace disctest {

namespace fs = std::filesystem;

// How an image names its files.
enum class Names {
    Level1,     // ISO 9660 level 1 alone (8.3 names), by genisoimage
    Joliet,     // with Joliet long names, by genisoimage
    RockRidge,  // with Rock Ridge long names and deep folders, by xorriso
};

inline const char* names_label(Names n) {
    switch (n) {
    case Names::Level1: return "Level1";
    case Names::Joliet: return "Joliet";
    case Names::RockRidge: return "RockRidge";
    }
    return "?";
}

// The name a tool records in the primary volume for a host name, as DOS
// sees the disc: upper case, what ISO 9660 does not allow as '_' (genisoimage
// one for each byte, xorriso one for each character), 8 + 3 characters.
inline std::string primary_name(const std::string& host, Names names) {
    if (names == Names::Level1) return host;
    std::string mapped;
    for (size_t i = 0; i < host.size(); ++i) {
        unsigned char c = uint8_t(host[i]);
        if (c >= 0x80 && names == Names::RockRidge) {
            while (i + 1 < host.size() && (uint8_t(host[i + 1]) & 0xC0) == 0x80) ++i;
            mapped += '_';
        } else if (std::isalnum(c) && c < 0x80) {
            mapped += char(std::toupper(c));
        } else {
            mapped += c == '.' ? '.' : '_';
        }
    }
    size_t dot = mapped.rfind('.');
    std::string base = mapped.substr(0, dot), ext = dot == std::string::npos ? "" : mapped.substr(dot + 1);
    for (char& c : base) c = c == '.' ? '_' : c;
    return base.substr(0, 8) + (ext.empty() ? "" : "." + ext.substr(0, 3));
}

// The image of `folder`; fails the test when the tool does.
inline fs::path make_iso(const fs::path& folder, const fs::path& out, Names names) {
    std::string cmd;
    switch (names) {
    case Names::Level1: cmd = "genisoimage -quiet -no-pad -input-charset utf-8 -o " + testrun::quote(out); break;
    case Names::Joliet: cmd = "genisoimage -quiet -no-pad -input-charset utf-8 -J -o " + testrun::quote(out); break;
    case Names::RockRidge:
        cmd = "xorriso -as mkisofs -quiet -no-pad -input-charset utf-8 -R -o " + testrun::quote(out);
        break;
    }
    auto r = testrun::run(cmd + " " + testrun::quote(folder) + " 2>&1");
    EXPECT_EQ(r.status, 0) << cmd << ": " << r.output;
    return out;
}

// The image of `folder` by `tool` and its options ("genisoimage -J -R").
inline fs::path make_iso_by(const std::string& tool, const fs::path& folder, const fs::path& out) {
    std::string cmd = tool + " -quiet -no-pad -input-charset utf-8 -o " + testrun::quote(out) + " " +
                      testrun::quote(folder);
    auto r = testrun::run(cmd + " 2>&1");
    EXPECT_EQ(r.status, 0) << cmd << ": " << r.output;
    return out;
}

inline std::vector<uint8_t> read_bytes(const fs::path& p) {
    std::string s = testsupport::read_file(p);
    return std::vector<uint8_t>(s.begin(), s.end());
}

inline void write_bytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Raw frames of a data track.
enum class Raw { Mode1, Mode2 };

inline std::string msf(uint32_t frames) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", frames / 75 / 60, frames / 75 % 60, frames % 75);
    return buf;
}

// The image's sectors as raw 2352-byte frames (sync, header, for MODE2 the
// subheader; the error codes left zero, as nothing here checks them) in
// `bin`, then an audio track of `audio_frames` frames of a known pattern,
// and the cue sheet for both. Returns the cue sheet.
inline fs::path make_bin_cue(const fs::path& iso, const fs::path& bin, Raw raw, uint32_t audio_frames) {
    std::vector<uint8_t> data = read_bytes(iso);
    uint32_t sectors = uint32_t(data.size() / 2048);
    std::vector<uint8_t> out;
    out.reserve(size_t(sectors + audio_frames) * 2352);
    auto bcd = [](uint32_t v) { return uint8_t(v / 10 * 16 + v % 10); };
    for (uint32_t i = 0; i < sectors; ++i) {
        uint8_t frame[2352] = {};
        frame[0] = 0;
        for (int k = 1; k <= 10; ++k) frame[k] = 0xFF;
        uint32_t at = i + 150;
        frame[12] = bcd(at / 75 / 60);
        frame[13] = bcd(at / 75 % 60);
        frame[14] = bcd(at % 75);
        frame[15] = raw == Raw::Mode1 ? 1 : 2;
        size_t offset = 16;
        if (raw == Raw::Mode2) {
            uint8_t sub[8] = {0, 0, 0x08, 0, 0, 0, 0x08, 0};
            std::copy(sub, sub + 8, frame + 16);
            offset = 24;
        }
        std::copy(data.begin() + std::ptrdiff_t(i) * 2048, data.begin() + std::ptrdiff_t(i + 1) * 2048, frame + offset);
        out.insert(out.end(), frame, frame + 2352);
    }
    for (uint32_t i = 0; i < audio_frames * 2352; ++i) out.push_back(uint8_t(i * 7 + 3));
    write_bytes(bin, out);
    fs::path cue = bin;
    cue.replace_extension(".cue");
    std::ofstream(cue) << "FILE \"" << bin.filename().string() << "\" BINARY\n"
                       << "  TRACK 01 " << (raw == Raw::Mode1 ? "MODE1/2352" : "MODE2/2352") << "\n"
                       << "    INDEX 01 00:00:00\n"
                       << (audio_frames ? "  TRACK 02 AUDIO\n    INDEX 01 " + msf(sectors) + "\n" : "");
    return cue;
}

// Where the directory record named `name` (as recorded, ";1" included)
// lies in the folder that starts at `sector` of a 2048-byte image.
inline size_t record_of(const std::vector<uint8_t>& image, uint32_t sector, const std::string& name) {
    size_t start = size_t(sector) * 2048;
    for (size_t at = start; at < start + 2048 && image[at] != 0; at += image[at]) {
        if (std::string(reinterpret_cast<const char*>(&image[at + 33]), image[at + 32]) == name) return at;
    }
    ADD_FAILURE() << "no record " << name;
    return 0;
}

inline uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
// A both-endian 32-bit field of ISO 9660.
inline void put733(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
        b[at + 7 - size_t(i)] = uint8_t(v >> (8 * i));
    }
}
inline std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 23);
    }
    return s;
}

inline void stamp(const fs::path& p, const char* when) {
    auto r = testrun::run("touch -h -d '" + std::string(when) + "' " + testrun::quote(p));
    ASSERT_EQ(r.status, 0) << p;
}

// A medium as a game's disc has it; long names and deep folders only where
// the image can carry them.
inline void fill_medium(const testsupport::TempDir& d, Names names) {
    d.write("README.TXT", "Lies mich.\r\n");
    d.write("SETUP.INS", "readme.txt\r\ndata\\*.*\r\n");
    d.write("DATA/BIG.DAT", pattern(300001, 1));
    d.write("DATA/EMPTY.DAT", "");
    d.write("DATA/SECTOR.DAT", pattern(2048, 2));
    d.write("ANI/INTRO.DAT", pattern(5000, 3));
    if (names != Names::Level1) {
        d.write("My Long Name.txt", "long\n");
        d.write("ANI/verylongname.fli", pattern(700, 4));
        d.write("Übersicht.txt", "umlaut\n");
    }
    std::string deep = names == Names::RockRidge ? "L1/L2/L3/L4/L5/L6/L7/L8/L9/L10" : "L1/L2/L3/L4/L5/L6";
    d.write(deep + "/DEEP.TXT", "tief unten\n");
    for (auto& e : fs::recursive_directory_iterator(d.path())) stamp(e.path(), "1994-05-06 07:08:10");
    stamp(d.path() / "SETUP.INS", "2003-11-30 23:59:58");
}

// The root folder's first sector, from the primary volume descriptor.
inline uint32_t root_sector(const std::vector<uint8_t>& image) { return le32(image, 16 * 2048 + 156 + 2); }

}  // namespace disctest
