/*
 * Turns a page of character and attribute pairs into one byte per pixel, a colour number from 0 to
 * 15, with a copy of the DAC beside it. picture_of passes graphics screens through and sends text
 * screens to render_text. The screen it then returns points into the caller's storage, which must
 * outlive it and stay unchanged while it is in use.
 */
#include "host/screen/text_screen.h"

#include <algorithm>
#include <cstring>

namespace host {

extern const uint8_t kTextFont[256][16];

const uint8_t* text_glyph(uint8_t c) { return kTextFont[c]; }

void render_text(const uint8_t* cells, const TextCursor& cursor, const uint8_t* dac, bool blink_on, TextPicture& out) {
    out.width = kTextWidth;
    out.height = kTextHeight;
    out.pixels.resize(size_t(kTextWidth) * kTextHeight);
    // Without a DAC the palette keeps what `out` held before.
    if (dac) std::memcpy(out.palette.data(), dac, 768);
    for (int row = 0; row < kTextRows; ++row) {
        for (int col = 0; col < kTextColumns; ++col) {
            const uint8_t ch = cells[2 * (row * kTextColumns + col)];
            const uint8_t attr = cells[2 * (row * kTextColumns + col) + 1];
            // 0x9E gives foreground 14, background 1 and, from bit 7, a blinking character.
            const uint8_t fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
            const bool visible = !(attr & 0x80) || blink_on;
            const bool line_char = ch >= 0xC0 && ch <= 0xDF;
            const uint8_t* glyph = kTextFont[ch];
            const bool cursor_here = cursor.shown && blink_on && cursor.column == col && cursor.row == row;
            for (int y = 0; y < kCellHeight; ++y) {
                uint8_t* dst = out.pixels.data() + size_t(row * kCellHeight + y) * kTextWidth +
                               size_t(col * kCellWidth);
                // An empty row leaves a hidden character's cell in its background colour.
                const unsigned bits = visible ? glyph[y] : 0;
                for (int x = 0; x < 8; ++x) dst[x] = (bits & (0x80u >> x)) ? fg : bg;
                dst[8] = (line_char && (bits & 1)) ? fg : bg;
                // A first line below the last one draws no cursor.
                if (cursor_here && y >= cursor.first_line && y <= cursor.last_line)
                    std::fill(dst, dst + kCellWidth, fg);
            }
        }
    }
}

pc::Screen picture_of(const pc::Screen& screen, TextPicture& storage, bool blink_on) {
    // A text mode without a page also goes back as it came.
    if (screen.graphics || !screen.text) return screen;
    TextCursor cursor;
    cursor.column = screen.cursor_column;
    cursor.row = screen.cursor_row;
    cursor.first_line = screen.cursor_first;
    cursor.last_line = screen.cursor_last;
    cursor.shown = screen.cursor_shown;
    render_text(screen.text, cursor, screen.dac, blink_on, storage);
    pc::Screen s = screen;
    s.graphics = true;
    s.width = storage.width;
    s.height = storage.height;
    s.pitch = storage.width;
    s.pixels = storage.pixels.data();
    s.dac = storage.palette.data();
    return s;
}

}  // namespace host
