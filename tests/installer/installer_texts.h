// What the installer tests share: the closing texts on the console and a
// one-colour picture in the reader's format.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

namespace installtest {

inline const std::string kStartHint =
    "\nGeben Sie QUARVEL ein und dr\xC3\xBC"
    "cken dann die ENTER Taste,\num Quarvel zu starten";
inline const std::string kAbortText = "\nInstallation von Quarvel abgebrochen.";

// An 8-bit PCX picture of one colour; palette entry i is (i, i, 255 - i).
inline std::string pcx(int w, int h, uint8_t colour) {
    std::string f(128, '\0');
    auto put16 = [&](size_t at, int v) {
        f[at] = char(v & 0xFF);
        f[at + 1] = char(v >> 8);
    };
    f[0] = 10;
    f[1] = 5;
    f[2] = 1;
    f[3] = 8;
    put16(8, w - 1);
    put16(10, h - 1);
    f[65] = 1;
    int bpl = w + (w & 1);
    put16(66, bpl);
    put16(68, 1);
    for (int y = 0; y < h; ++y) {
        int left = bpl;
        while (left > 0) {
            int run = std::min(left, 63);
            f += char(0xC0 | run);
            f += char(colour);
            left -= run;
        }
    }
    f += char(0x0C);
    for (int i = 0; i < 256; ++i) {
        f += char(i);
        f += char(i);
        f += char(255 - i);
    }
    return f;
}

}  // namespace installtest
