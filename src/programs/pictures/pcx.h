// The PCX picture reader: decodes a run-length coded PCX (or .TSM) file row
// by row onto the 640 x 480 x 256 VESA screen and hands back its palette in
// 6-bit DAC values and its extent.
#pragma once

#include <cstdint>

namespace inst {

// The 128-byte file header, little-endian, read as one record.
#pragma pack(push, 1)
struct pcx_h {
    uint16_t bla;  // maker and version
    uint8_t cod;   // encoding (run-length coding is assumed)
    uint8_t b_p;   // bits per pixel in one plane: 8, or bit planes
    int16_t xmin, ymin;
    int16_t xmax, ymax;  // inclusive
    uint16_t horz, vert;
    uint8_t scala[48];  // 16-colour palette, 8 bits per component
    uint8_t res;
    uint8_t eb_anz;  // planes
    int16_t b_z_eb;  // coded bytes per row and plane
    uint16_t co_bw;
    uint8_t nix[58];
};
#pragma pack(pop)
static_assert(sizeof(pcx_h) == 128, "the header is read as one 128-byte record");

// Picture object: the caller sets `type` (0: the screen), `lpal`, `x` and
// `y`; after a load x/y hold xmax/ymax and sx/sy hold xmin/ymin.
struct pcx_o {
    uint8_t type = 0;
    uint8_t* pmem = nullptr;  // not used by the screen destination
    uint8_t* lpal = nullptr;  // receives 768 palette bytes 0..63, or null
    uint16_t h = 0;           // not used by the screen destination
    int16_t x = 0, y = 0;
    int16_t sx = 0, sy = 0;
    uint32_t poff = 0;  // not used by the screen destination
};

// Limits of the reader.
constexpr int kPcxMaxWidth = 1024;  // wider headers are refused
constexpr int kPcxColumns = 640;    // columns decoded and shown per row
constexpr int kPcxRows = 480;       // rows decoded at most
constexpr int kPcxNameSize = 110;   // joined name with its terminator

// The header of the file read last.
extern pcx_h h2;

// Reads pfad + nam (blanks removed; a missing name with ".PCX" is retried as
// ".TSM") and sends its rows to the screen from (ta->x, ta->y) on. Returns
// width x height as the header gives them, or 0 when the file cannot be
// opened, its header is short, or its width is outside 1..1024; then `ta`
// and the palette are untouched. The VESA mode must be on.
int32_t loadpcx(const char* pfad, const char* nam, pcx_o* ta);

// Back to the state of a freshly loaded program (tests).
void pcx_reset_state();

}  // namespace inst
