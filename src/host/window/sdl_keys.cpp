/*
 * Turns SDL key events into what a BIOS keyboard would report, a scan code with a character, and
 * picks out the key combinations the host keeps for itself. A key press goes through
 * bios_key_for_keydown, which answers for function, cursor and editing keys and for Ctrl and left
 * Alt combinations; ordinary typing gets no answer there and comes through bios_keys_for_text
 * instead. The functions keep no state and do not consult each other across these roles: Alt+S,
 * for one, yields both a host action and a BIOS key, so the choice between them lies with the
 * caller.
 */
#include "host/window/sdl_keys.h"

#include "pc/cp437.h"

namespace host {

namespace {

// Scan codes of the F-keys with no modifier, Shift, Ctrl and Alt.
constexpr uint8_t kFKeys[12][4] = {
    {0x3B, 0x54, 0x5E, 0x68}, {0x3C, 0x55, 0x5F, 0x69}, {0x3D, 0x56, 0x60, 0x6A}, {0x3E, 0x57, 0x61, 0x6B},
    {0x3F, 0x58, 0x62, 0x6C}, {0x40, 0x59, 0x63, 0x6D}, {0x41, 0x5A, 0x64, 0x6E}, {0x42, 0x5B, 0x65, 0x6F},
    {0x43, 0x5C, 0x66, 0x70}, {0x44, 0x5D, 0x67, 0x71}, {0x85, 0x87, 0x89, 0x8B}, {0x86, 0x88, 0x8A, 0x8C},
};

// The cursor block: plain, Ctrl and Alt scan codes.
struct NavKey {
    uint8_t plain, ctrl, alt;
};

// The dedicated cursor keys match whatever `numlock` says; only the keypad depends on it. Keypad 5
// has no cursor meaning and gives nullopt either way.
std::optional<NavKey> nav_key(SDL_Scancode sc, bool numlock) {
    switch (sc) {
    case SDL_SCANCODE_INSERT: return NavKey{0x52, 0x92, 0xA2};
    case SDL_SCANCODE_DELETE: return NavKey{0x53, 0x93, 0xA3};
    case SDL_SCANCODE_HOME: return NavKey{0x47, 0x77, 0x97};
    case SDL_SCANCODE_END: return NavKey{0x4F, 0x75, 0x9F};
    case SDL_SCANCODE_PAGEUP: return NavKey{0x49, 0x84, 0x99};
    case SDL_SCANCODE_PAGEDOWN: return NavKey{0x51, 0x76, 0xA1};
    case SDL_SCANCODE_UP: return NavKey{0x48, 0x8D, 0x98};
    case SDL_SCANCODE_DOWN: return NavKey{0x50, 0x91, 0xA0};
    case SDL_SCANCODE_LEFT: return NavKey{0x4B, 0x73, 0x9B};
    case SDL_SCANCODE_RIGHT: return NavKey{0x4D, 0x74, 0x9D};
    default: break;
    }
    if (numlock) return std::nullopt;
    // The keypad without NumLock is a second cursor block.
    switch (sc) {
    // The recursion goes one level deep, as the key passed on is matched by the first switch.
    case SDL_SCANCODE_KP_0: return nav_key(SDL_SCANCODE_INSERT, false);
    case SDL_SCANCODE_KP_PERIOD: return nav_key(SDL_SCANCODE_DELETE, false);
    case SDL_SCANCODE_KP_7: return nav_key(SDL_SCANCODE_HOME, false);
    case SDL_SCANCODE_KP_1: return nav_key(SDL_SCANCODE_END, false);
    case SDL_SCANCODE_KP_9: return nav_key(SDL_SCANCODE_PAGEUP, false);
    case SDL_SCANCODE_KP_3: return nav_key(SDL_SCANCODE_PAGEDOWN, false);
    case SDL_SCANCODE_KP_8: return nav_key(SDL_SCANCODE_UP, false);
    case SDL_SCANCODE_KP_2: return nav_key(SDL_SCANCODE_DOWN, false);
    case SDL_SCANCODE_KP_4: return nav_key(SDL_SCANCODE_LEFT, false);
    case SDL_SCANCODE_KP_6: return nav_key(SDL_SCANCODE_RIGHT, false);
    default: return std::nullopt;
    }
}

// The US-layout character of a main-block key, 0 when it has none.
char us_char(SDL_Scancode sc) {
    // SDL numbers A to Z and 1 to 9 consecutively, but puts 0 after 9, so 0 needs its own case.
    // Letters come out in lower case, with Shift left to the caller.
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return char('a' + (sc - SDL_SCANCODE_A));
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return char('1' + (sc - SDL_SCANCODE_1));
    switch (sc) {
    case SDL_SCANCODE_0: return '0';
    case SDL_SCANCODE_MINUS: return '-';
    case SDL_SCANCODE_EQUALS: return '=';
    case SDL_SCANCODE_LEFTBRACKET: return '[';
    case SDL_SCANCODE_RIGHTBRACKET: return ']';
    case SDL_SCANCODE_BACKSLASH: return '\\';
    case SDL_SCANCODE_SEMICOLON: return ';';
    case SDL_SCANCODE_APOSTROPHE: return '\'';
    case SDL_SCANCODE_GRAVE: return '`';
    case SDL_SCANCODE_COMMA: return ',';
    case SDL_SCANCODE_PERIOD: return '.';
    case SDL_SCANCODE_SLASH: return '/';
    case SDL_SCANCODE_SPACE: return ' ';
    default: return 0;
    }
}

}  // namespace

// Looks at the key alone, without modifiers, and returns 0 for a key it does not know. Keypad
// digits share codes with the cursor block: keypad 7 and Home both give 0x47.
uint8_t pc_scan_code(SDL_Scancode sc) {
    if (char c = us_char(sc)) return scan_for_char(uint8_t(c));
    switch (sc) {
    case SDL_SCANCODE_NONUSHASH: return 0x2B;
    case SDL_SCANCODE_NONUSBACKSLASH: return 0x56;
    case SDL_SCANCODE_ESCAPE: return scan::kEsc;
    case SDL_SCANCODE_BACKSPACE: return scan::kBackspace;
    case SDL_SCANCODE_TAB: return scan::kTab;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: return scan::kEnter;
    case SDL_SCANCODE_KP_7: return 0x47;
    case SDL_SCANCODE_KP_8: return 0x48;
    case SDL_SCANCODE_KP_9: return 0x49;
    case SDL_SCANCODE_KP_MINUS: return 0x4A;
    case SDL_SCANCODE_KP_4: return 0x4B;
    case SDL_SCANCODE_KP_5: return 0x4C;
    case SDL_SCANCODE_KP_6: return 0x4D;
    case SDL_SCANCODE_KP_PLUS: return 0x4E;
    case SDL_SCANCODE_KP_1: return 0x4F;
    case SDL_SCANCODE_KP_2: return 0x50;
    case SDL_SCANCODE_KP_3: return 0x51;
    case SDL_SCANCODE_KP_0: return 0x52;
    case SDL_SCANCODE_KP_PERIOD: return 0x53;
    case SDL_SCANCODE_KP_DIVIDE: return 0x35;
    case SDL_SCANCODE_KP_MULTIPLY: return 0x37;
    default: break;
    }
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return kFKeys[sc - SDL_SCANCODE_F1][0];
    // Passing true keeps nav_key to the cursor block; the keypad was answered in the switch above.
    if (auto nav = nav_key(sc, true)) return nav->plain;
    return 0;
}

std::optional<BiosKey> bios_key_for_keydown(const SDL_Keysym& k) {
    const SDL_Scancode sc = k.scancode;
    const bool shift = k.mod & KMOD_SHIFT;
    const bool ctrl = k.mod & KMOD_CTRL;
    // Right Alt is AltGr on many layouts, so by itself it does not count as Alt here and its
    // characters can arrive as text.
    const bool alt = k.mod & KMOD_LALT;
    const bool numlock = k.mod & KMOD_NUM;

    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) {
        const uint8_t* f = kFKeys[sc - SDL_SCANCODE_F1];
        // With several modifiers held, Alt wins over Ctrl and Ctrl over Shift: Ctrl+Shift+F1 gives
        // 0x5E.
        return BiosKey{alt ? f[3] : ctrl ? f[2] : shift ? f[1] : f[0], 0};
    }
    // Shift overrides NumLock: with NumLock on, Shift+keypad 7 is Home (0x47, character 0), while
    // keypad 7 alone falls through to be typed as text.
    if (auto nav = nav_key(sc, numlock && !shift)) return BiosKey{alt ? nav->alt : ctrl ? nav->ctrl : nav->plain, 0};
    switch (sc) {
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: return BiosKey{scan::kEnter, uint8_t(alt ? 0 : ctrl ? 0x0A : 0x0D)};
    case SDL_SCANCODE_ESCAPE: return BiosKey{scan::kEsc, uint8_t(alt ? 0 : 0x1B)};
    case SDL_SCANCODE_BACKSPACE: return BiosKey{scan::kBackspace, uint8_t(alt ? 0 : ctrl ? 0x7F : 0x08)};
    case SDL_SCANCODE_TAB:
        if (alt) return BiosKey{0xA5, 0};
        if (ctrl) return BiosKey{0x94, 0};
        return BiosKey{scan::kTab, uint8_t(shift ? 0 : 0x09)};
    default: break;
    }
    // Shift alone also leaves here, since the text already carries the shifted character.
    // Answering here as well would enter the character twice.
    if (!ctrl && !alt) return std::nullopt;  // typed text follows

    const char c = us_char(sc);
    if (!c) return std::nullopt;
    const uint8_t scan = scan_for_char(uint8_t(c));
    if (alt) {
        // Alt with the digit row has scan codes of its own.
        if (c >= '1' && c <= '9') return BiosKey{uint8_t(0x78 + (c - '1')), 0};
        // These carry on from the digits, where Alt+1 is 0x78 and Alt+9 is 0x80.
        if (c == '0') return BiosKey{0x81, 0};
        if (c == '-') return BiosKey{0x82, 0};
        if (c == '=') return BiosKey{0x83, 0};
        if (c == ' ') return BiosKey{scan, 0x20};
        return BiosKey{scan, 0};
    }
    // Ctrl with a letter gives its place in the alphabet: Ctrl+C is 'c' - 'a' + 1 = 3.
    if (c >= 'a' && c <= 'z') return BiosKey{scan, uint8_t(c - 'a' + 1)};
    switch (c) {
    case '[': return BiosKey{scan, 0x1B};
    case '\\': return BiosKey{scan, 0x1C};
    case ']': return BiosKey{scan, 0x1D};
    case '-': return BiosKey{scan, 0x1F};
    case '6': return BiosKey{scan, 0x1E};
    // Character 0 is a real answer here, told apart by its scan code; nullopt is what means no
    // key.
    case '2': return BiosKey{scan, 0x00};
    case ' ': return BiosKey{scan, 0x20};
    default: return std::nullopt;
    }
}

// `scan` is used for the first character kept; later ones, or all when it is 0, get their code
// from scan_for_char.
std::vector<BiosKey> bios_keys_for_text(std::string_view utf8, uint8_t scan) {
    std::vector<BiosKey> keys;
    size_t i = 0;
    while (i < utf8.size()) {
        // One character at a time, so that one without a code page 437 form is
        // dropped instead of typed as '?'.
        unsigned char lead = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the length: 0xC3 starts a two-byte character. A stray continuation
        // byte counts as one, and substr shortens a sequence cut off at the end.
        size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        bool mapped = false;
        std::string one = pc::utf8_to_cp437(utf8.substr(i, len), &mapped);
        i += len;
        if (!mapped || one.size() != 1) continue;
        uint8_t ch = uint8_t(one[0]);
        // Control characters are dropped because Enter, Tab, Backspace and Esc are already
        // answered on key down.
        if (ch < 0x20 || ch == 0x7F) continue;
        keys.push_back(BiosKey{keys.empty() && scan ? scan : scan_for_char(ch), ch});
    }
    return keys;
}

}  // namespace host

namespace host {

HostAction host_action_for(const SDL_Keysym& k) {
    if (k.scancode == SDL_SCANCODE_PAUSE && !(k.mod & (KMOD_CTRL | KMOD_ALT))) return HostAction::Pause;
    // Either Alt counts here, unlike in bios_key_for_keydown, but Ctrl+Alt is never a host action.
    // Shift makes no difference.
    if (!(k.mod & KMOD_ALT) || (k.mod & KMOD_CTRL)) return HostAction::None;
    switch (k.scancode) {
    case SDL_SCANCODE_P: return HostAction::Pause;
    case SDL_SCANCODE_M: return HostAction::Mute;
    case SDL_SCANCODE_UP: return HostAction::VolumeUp;
    case SDL_SCANCODE_DOWN: return HostAction::VolumeDown;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: return HostAction::Fullscreen;
    case SDL_SCANCODE_S: return HostAction::Screenshot;
    case SDL_SCANCODE_H: return HostAction::Keys;
    default: return HostAction::None;
    }
}

}  // namespace host
