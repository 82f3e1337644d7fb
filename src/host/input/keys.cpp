/*
 * Turns key names and characters into BIOS pairs of scan code and character, from two constant
 * tables. Names are searched in order; characters index a table built at compile time from US
 * keyboard rows. The script parser and the recorder both rely on these lookups, so a changed entry
 * alters how scripts are read and written.
 */
#include "host/input/keys.h"

#include <array>

#include "pc/ascii.h"

namespace host {

namespace {

// The pairs are all different, so script_key() can turn one back into its name: {0x47, 0} is Home,
// {0x47, '7'} is KP7.
constexpr NamedKey kNamedKeys[] = {
    {"Enter", {scan::kEnter, 0x0D}},
    {"Esc", {scan::kEsc, 0x1B}},
    {"Backspace", {scan::kBackspace, 0x08}},
    {"Tab", {scan::kTab, 0x09}},
    {"Space", {scan::kSpace, 0x20}},
    {"Del", {scan::kDel, 0}},
    {"Ins", {scan::kIns, 0}},
    {"Home", {scan::kHome, 0}},
    {"End", {scan::kEnd, 0}},
    {"Left", {scan::kLeft, 0}},
    {"Right", {scan::kRight, 0}},
    {"Up", {scan::kUp, 0}},
    {"Down", {scan::kDown, 0}},
    {"PgUp", {scan::kPgUp, 0}},
    {"PgDn", {scan::kPgDn, 0}},
    {"F1", {0x3B, 0}},
    {"F2", {0x3C, 0}},
    {"F3", {0x3D, 0}},
    {"F4", {0x3E, 0}},
    {"F5", {0x3F, 0}},
    {"F6", {0x40, 0}},
    {"F7", {0x41, 0}},
    {"F8", {0x42, 0}},
    {"F9", {0x43, 0}},
    {"F10", {0x44, 0}},
    {"F11", {scan::kF11, 0}},
    {"F12", {scan::kF12, 0}},
    // The keypad with NumLock on: the cursor block's scan codes, digit characters.
    {"KP0", {0x52, '0'}},
    {"KP1", {0x4F, '1'}},
    {"KP2", {0x50, '2'}},
    {"KP3", {0x51, '3'}},
    {"KP4", {0x4B, '4'}},
    {"KP5", {0x4C, '5'}},
    {"KP6", {0x4D, '6'}},
    {"KP7", {0x47, '7'}},
    {"KP8", {0x48, '8'}},
    {"KP9", {0x49, '9'}},
    {"KPDot", {0x53, '.'}},
};

// US layout: scan code of the key for each printable ASCII character.
constexpr std::array<uint8_t, 128> make_char_scans() {
    std::array<uint8_t, 128> t{};
    const char* rows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "zxcvbnm,./"};
    const char* shifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~", "ZXCVBNM<>?"};
    const uint8_t first[] = {0x02, 0x10, 0x1E, 0x2C};
    for (int r = 0; r < 4; ++r) {
        for (int i = 0; rows[r][i]; ++i) {
            // Codes run on from first[r]: 'e', index 2 of the second row, gets 0x10 + 2 = 0x12, as
            // does 'E'. Both strings of a row need equal length, since only the plain one ends the
            // loop.
            t[uint8_t(rows[r][i])] = uint8_t(first[r] + i);
            t[uint8_t(shifted[r][i])] = uint8_t(first[r] + i);
        }
    }
    // 0x2B falls between the third row's last code, 0x29, and the fourth's first, 0x2C.
    t['\\'] = 0x2B;
    t['|'] = 0x2B;
    t[' '] = scan::kSpace;
    return t;
}

constexpr auto kCharScans = make_char_scans();

}  // namespace

std::span<const NamedKey> named_keys() { return kNamedKeys; }

std::optional<BiosKey> find_named_key(std::string_view name) {
    for (const NamedKey& k : kNamedKeys) {
        if (pc::equal_nocase(k.name, name)) return k.key;
    }
    return std::nullopt;
}

// Control characters have no table entry and give 0 too.
uint8_t scan_for_char(uint8_t ch) { return ch < 128 ? kCharScans[ch] : 0; }

BiosKey key_for_char(uint8_t ch) { return {scan_for_char(ch), ch}; }

}  // namespace host
