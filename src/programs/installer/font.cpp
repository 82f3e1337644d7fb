/*
 * Cuts the glyphs out of video memory into one memory block and draws strings from there.
 * init_font has to run while the font strip is in video memory and before gr2str, which draws
 * nothing while zei2 is null. Position in zei_set ties the two together.
 */
#include "installer/font.h"

#include <cstring>

#include "pc/pc.h"
#include "pictures/box.h"
#include "vesa/vesa.h"

namespace inst {

const char zei_set[kGlyphCount + 1] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-'`. \x8E\x99\x9A!?:\\,_";
static_assert(sizeof(zei_set) == kGlyphCount + 1);

uint8_t* zei2 = nullptr;

void init_font() {
    if (!zei2) zei2 = static_cast<uint8_t*>(pc::farmalloc(kGlyphStoreBytes));
    if (!zei2) return;
    for (int z = 0; z < kGlyphCount; ++z) {
        gpic_vesa(int16_t(z * kGlyphW), kFontRow, kGlyphW, kGlyphH, zei2 + z * kGlyphBytes);
    }
}

int glyph_index(char c) {
    uint8_t u = uint8_t(c);
    if (u >= 'a' && u <= 'z') u = uint8_t(u - 'a' + 'A');
    else if (u == 0x84) u = 0x8E;  // ä
    else if (u == 0x94) u = 0x99;  // ö
    else if (u == 0x81) u = 0x9A;  // ü
    if (u == 0) return -1;
    const void* at = std::memchr(zei_set, u, kGlyphCount);
    return at ? int(static_cast<const char*>(at) - zei_set) : -1;
}

void gr2str(int16_t x, int16_t y, const char* str, int16_t p) {
    if (!str || !zei2) return;
    // The puts do not clip: a cell off the visible screen would land in the
    // rows below it, where the resource sheet lies.
    if (y < 0 || y + kGlyphH > kScreenH) return;
    // Held as int so that a long string cannot wrap it; the casts below see only on-screen values.
    int cx = x;
    for (const char* s = str; *s; ++s, cx += kGlyphW) {
        if (cx < 0 || cx + kGlyphW > kScreenW) continue;
        int z = glyph_index(*s);
        if (z < 0) continue;
        // For 'c', glyph_index gives 2, so the block starts at zei2 + 248.
        const uint8_t* glyph = zei2 + z * kGlyphBytes;
        if (p == kTextOpaque) spic_vesa_as1(int16_t(cx), y, glyph, B_COL);
        else ppic_vesa(int16_t(cx), y, glyph);
    }
}

void font_reset_state() { zei2 = nullptr; }

}  // namespace inst
