// BIOS keys as the keyboard handler stores them: scan code (set 1) and the
// code page 437 character, 0 for extended keys.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace host {

struct BiosKey {
    uint8_t scan = 0;
    uint8_t ch = 0;
    friend bool operator==(const BiosKey&, const BiosKey&) = default;
};

// Scan codes of the keys a host front end sends on its own.
namespace scan {
constexpr uint8_t kEsc = 0x01, kBackspace = 0x0E, kTab = 0x0F, kEnter = 0x1C, kSpace = 0x39;
constexpr uint8_t kF1 = 0x3B, kF10 = 0x44, kF11 = 0x85, kF12 = 0x86;
constexpr uint8_t kHome = 0x47, kUp = 0x48, kPgUp = 0x49, kLeft = 0x4B, kPad5 = 0x4C, kRight = 0x4D;
constexpr uint8_t kEnd = 0x4F, kDown = 0x50, kPgDn = 0x51, kIns = 0x52, kDel = 0x53;
}  // namespace scan

struct NamedKey {
    std::string_view name;
    BiosKey key;
};

// The names a script may use for keys that are not a printable character
// (Enter, Esc, F1, KP7, ...). Keypad keys type digits as with NumLock on.
std::span<const NamedKey> named_keys();

// Looks a key name up, ignoring case.
std::optional<BiosKey> find_named_key(std::string_view name);

// The key that types code page 437 character `ch` on a US keyboard; the scan
// code is 0 for characters without a key of their own.
BiosKey key_for_char(uint8_t ch);

// The scan code of the US-layout key that types `ch` (0 when none does).
uint8_t scan_for_char(uint8_t ch);

}  // namespace host
