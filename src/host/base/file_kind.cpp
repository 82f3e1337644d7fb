/*
 * Tells a file's format from its leading bytes by trying signatures in a fixed order, with an
 * empty string as the answer for a full FLI header. The overload that takes a path reads up to 128
 * bytes and passes them to the one that does the matching.
 */
#include "host/base/file_kind.h"

#include <cstdio>
#include <fstream>

namespace host {

std::string file_kind_unless_fli(std::string_view h) {
    auto starts = [&](std::string_view magic, size_t at = 0) {
        // The size test comes first, so a short header simply does not match and substr is not
        // asked for a position past the end.
        return h.size() >= at + magic.size() && h.substr(at, magic.size()) == magic;
    };
    auto word_at = [&](size_t at) {
        return h.size() >= at + 2 ? unsigned(uint8_t(h[at])) | unsigned(uint8_t(h[at + 1])) << 8 : 0u;
    };
    if (h.empty()) return "an empty file";
    // Little-endian: bytes 11 AF at offset 4 give 0xAF11. A header under 6 bytes gives 0, which
    // matches none of the FLIC values.
    unsigned magic = word_at(4);
    if (h.size() >= 128 && magic == 0xAF11) return "";
    if (magic == 0xAF12) return "an FLC animation (AF12h)";
    if (magic == 0xAF44 || magic == 0xAF30 || magic == 0xAF31) {
        char kind[64];
        std::snprintf(kind, sizeof kind, "an FLIC variant (%04Xh)", magic);
        return kind;
    }
    if (magic == 0xAF11) return "shorter than an FLI header";
    if (starts("\x89PNG")) return "a PNG picture";
    if (starts("GIF8")) return "a GIF picture";
    if (starts("\xFF\xD8\xFF")) return "a JPEG picture";
    // A leading 0Ah is also a plain line feed, so the byte at offset 2 must be 1 as well.
    if (starts("\x0A") && h.size() >= 4 && uint8_t(h[2]) == 1) return "a PCX picture";
    if (starts("RIFF") && starts("AVI ", 8)) return "an AVI video";
    if (starts("RIFF") && starts("WAVE", 8)) return "a WAV sound file";
    if (starts("\x1A\x45\xDF\xA3")) return "a Matroska or WebM video";
    if (starts("ftyp", 4)) return "an MP4 or QuickTime video";
    if (starts("OggS")) return "an Ogg file";
    if (starts("ID3") || starts("\xFF\xFB")) return "an MP3 sound file";
    if (starts("PK\x03\x04")) return "a ZIP archive";
    if (starts("MZ")) return "a DOS or Windows program";
    char kind[64];
    std::snprintf(kind, sizeof kind, "no FLI signature (AF11h) in its header, %04Xh", magic);
    return kind;
}

std::string file_kind_unless_fli(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    char head[128];
    // A file under 128 bytes makes the read fail, yet gcount still counts what arrived, so the
    // view leaves out the unfilled rest of the buffer.
    in.read(head, sizeof head);
    return file_kind_unless_fli(std::string_view(head, size_t(in.gcount())));
}

}  // namespace host
