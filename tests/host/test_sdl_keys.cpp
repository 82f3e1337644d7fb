/*
 * Checks how SDL keys, window sizes and mouse positions are turned into values for the emulated PC
 * and its window, by calling host functions with made-up input and without opening a window here.
 * Most tests walk a table of cases and compare exact results. A key goes one of two ways: a
 * key-down gives a BIOS key at once, or gives nothing and its character is later joined with the
 * scan code of the key pressed. The window's own shortcuts are looked up separately from the same
 * SDL_Keysym. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "host/window/sdl_frontend.h"
#include "host/window/sdl_keys.h"

namespace {

using host::BiosKey;

// Builds the key event by hand. The sym comes from SDL's key map for the scancode alone, so a
// modifier shows only in mod: Shift with A still carries the sym of plain A.
SDL_Keysym keysym(SDL_Scancode sc, Uint16 mod = KMOD_NONE) {
    SDL_Keysym k{};
    k.scancode = sc;
    k.sym = SDL_GetKeyFromScancode(sc);
    k.mod = mod;
    return k;
}

// A modifier can change either half of the result. F1 moves its scan code from 3Bh to 54h with
// Shift, 5Eh with Ctrl and 68h with Alt, while Ctrl with A keeps scan code 1Eh and turns the
// character into 01h.
TEST(SdlKeys, KeysWithoutTextBecomeBiosKeys) {
    struct Case {
        SDL_Scancode sc;
        Uint16 mod;
        // A ch of 0 means the key has no character, so only the scan code tells such keys apart.
        uint8_t scan, ch;
    } cases[] = {
        {SDL_SCANCODE_RETURN, KMOD_NONE, 0x1C, 0x0D},
        {SDL_SCANCODE_KP_ENTER, KMOD_NUM, 0x1C, 0x0D},
        {SDL_SCANCODE_RETURN, KMOD_LCTRL, 0x1C, 0x0A},
        {SDL_SCANCODE_ESCAPE, KMOD_NONE, 0x01, 0x1B},
        {SDL_SCANCODE_BACKSPACE, KMOD_NONE, 0x0E, 0x08},
        {SDL_SCANCODE_TAB, KMOD_NONE, 0x0F, 0x09},
        {SDL_SCANCODE_TAB, KMOD_LSHIFT, 0x0F, 0x00},
        {SDL_SCANCODE_F1, KMOD_NONE, 0x3B, 0},
        {SDL_SCANCODE_F1, KMOD_RSHIFT, 0x54, 0},
        {SDL_SCANCODE_F1, KMOD_LCTRL, 0x5E, 0},
        {SDL_SCANCODE_F1, KMOD_LALT, 0x68, 0},
        {SDL_SCANCODE_F10, KMOD_NONE, 0x44, 0},
        {SDL_SCANCODE_F11, KMOD_NONE, 0x85, 0},
        {SDL_SCANCODE_F12, KMOD_LSHIFT, 0x88, 0},
        {SDL_SCANCODE_LEFT, KMOD_NUM, 0x4B, 0},
        {SDL_SCANCODE_LEFT, KMOD_LCTRL, 0x73, 0},
        {SDL_SCANCODE_DELETE, KMOD_NONE, 0x53, 0},
        {SDL_SCANCODE_PAGEDOWN, KMOD_NONE, 0x51, 0},
        {SDL_SCANCODE_KP_4, KMOD_NONE, 0x4B, 0},  // keypad without NumLock: cursor keys
        {SDL_SCANCODE_KP_4, KMOD_NUM | KMOD_LSHIFT, 0x4B, 0},
        {SDL_SCANCODE_KP_PERIOD, KMOD_NONE, 0x53, 0},
        {SDL_SCANCODE_A, KMOD_LCTRL, 0x1E, 0x01},
        {SDL_SCANCODE_Z, KMOD_RCTRL, 0x2C, 0x1A},
        {SDL_SCANCODE_LEFTBRACKET, KMOD_LCTRL, 0x1A, 0x1B},
        {SDL_SCANCODE_X, KMOD_LALT, 0x2D, 0},
        {SDL_SCANCODE_1, KMOD_LALT, 0x78, 0},
        {SDL_SCANCODE_0, KMOD_LALT, 0x81, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(SDL_GetScancodeName(c.sc)) + " mod " + std::to_string(c.mod));
        auto key = host::bios_key_for_keydown(keysym(c.sc, c.mod));
        // Must stop the test here: the next line dereferences the optional, which is undefined
        // when it is empty.
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(*key, (BiosKey{c.scan, c.ch}));
    }
}

// If the key-down also answered for these keys, a character would arrive twice, once from the key
// and once from its text.
TEST(SdlKeys, PrintableKeysWaitForTheirTextAndPairWithTheKeyPressed) {
    for (SDL_Scancode sc : {SDL_SCANCODE_A, SDL_SCANCODE_1, SDL_SCANCODE_SPACE, SDL_SCANCODE_MINUS}) {
        // Right Alt is AltGr on many layouts and types characters, so it waits for text, unlike
        // left Alt, which gives X and the digits BIOS keys in the table above.
        for (Uint16 mod : {KMOD_NONE, KMOD_LSHIFT, KMOD_RALT}) {
            EXPECT_FALSE(host::bios_key_for_keydown(keysym(sc, mod)).has_value())
                << SDL_GetScancodeName(sc) << " mod " << mod;
        }
    }
    // With NumLock on, this key types a digit and so waits for text; with it off, the keypad acts
    // as cursor keys.
    EXPECT_FALSE(host::bios_key_for_keydown(keysym(SDL_SCANCODE_KP_7, KMOD_NUM)).has_value());
    EXPECT_EQ(host::pc_scan_code(SDL_SCANCODE_KP_7), 0x47);
    EXPECT_EQ(host::pc_scan_code(SDL_SCANCODE_Q), 0x10);
    EXPECT_EQ(host::pc_scan_code(SDL_SCANCODE_APOSTROPHE), 0x28);
    // A German layout: the key right of L types ö.
    EXPECT_EQ(host::bios_keys_for_text("\xC3\xB6", host::pc_scan_code(SDL_SCANCODE_SEMICOLON)),
              (std::vector<BiosKey>{{0x27, 0x94}}));
    // The scan code passed in is kept, so a keypad 7 stays 47h and can be told from the 7 of the
    // top row. A scan code of 0 has it looked up from the character instead.
    EXPECT_EQ(host::bios_keys_for_text("7", 0x47), (std::vector<BiosKey>{{0x47, '7'}}));
    // Text from an input method: US scan codes, characters outside code page 437 dropped.
    EXPECT_EQ(host::bios_keys_for_text("a€B", 0), (std::vector<BiosKey>{{0x1E, 'a'}, {0x30, 'B'}}));
}

// Pixels are shown at 4:3, so 320 x 200 counts as 320 x 240 before it is multiplied. In 1000 x 800
// three times that fits, 960 x 720, leaving margins of 40 / 2 = 20 and 80 / 2 = 40. A window of
// 1279 x 959 is one dot short of twice 640 x 480, so Integer stays at one times.
TEST(SdlDisplay, PictureKeeps4To3CentredFillingTheWindowOrInWholeMultiples) {
    using host::Scaling;
    struct Case {
        Scaling scaling;
        int win_w, win_h, pic_w, pic_h;
        // In the order x, y, width, height. Odd margins round down: 300 - 225 leaves 75, so y is
        // 37.
        SDL_Rect expected;
    } cases[] = {
        // Integer: whole multiples where one fits, else the largest 4:3.
        {Scaling::Integer, 960, 720, 320, 200, {0, 0, 960, 720}},
        {Scaling::Integer, 1000, 800, 320, 200, {20, 40, 960, 720}},
        {Scaling::Integer, 1920, 1080, 320, 200, {320, 60, 1280, 960}},
        {Scaling::Integer, 1920, 1080, 640, 480, {320, 60, 1280, 960}},
        {Scaling::Integer, 700, 1000, 640, 480, {30, 260, 640, 480}},
        {Scaling::Integer, 1279, 959, 640, 480, {319, 239, 640, 480}},
        {Scaling::Integer, 300, 300, 320, 200, {0, 37, 300, 225}},
        {Scaling::Integer, 400, 200, 320, 200, {67, 0, 266, 200}},
        // Sharp and nearest fill the window at 4:3, whatever the picture.
        {Scaling::Sharp, 960, 720, 640, 480, {0, 0, 960, 720}},
        {Scaling::Sharp, 1279, 959, 640, 480, {0, 0, 1278, 959}},
        {Scaling::Sharp, 1920, 1080, 320, 200, {240, 0, 1440, 1080}},
        {Scaling::Sharp, 700, 1000, 640, 480, {0, 237, 700, 525}},
        {Scaling::Sharp, 683, 512, 720, 400, {0, 0, 682, 512}},
        {Scaling::Nearest, 1000, 800, 320, 200, {0, 25, 1000, 750}},
        {Scaling::Nearest, 400, 200, 320, 200, {67, 0, 266, 200}},
        // Nothing to show, or no room: an empty rectangle.
        {Scaling::Sharp, 0, 720, 640, 480, {0, 0, 0, 0}},
        {Scaling::Sharp, 960, 720, 0, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.scaling)) + ": " + std::to_string(c.win_w) + "x" + std::to_string(c.win_h) +
                     " for " + std::to_string(c.pic_w) + "x" + std::to_string(c.pic_h));
        SDL_Rect r = host::fit_picture(c.win_w, c.win_h, c.pic_w, c.pic_h, c.scaling);
        // Compared field by field, as SDL_Rect is a C struct without an equality operator.
        EXPECT_EQ(r.x, c.expected.x);
        EXPECT_EQ(r.y, c.expected.y);
        EXPECT_EQ(r.w, c.expected.w);
        EXPECT_EQ(r.h, c.expected.h);
    }
}

// For 1280 x 1024, two thirds of the height is 682 after rounding down, and 682 * 4 / 3 gives 909.
// At 800 x 1280 the same sum would give a window wider than the screen, so the width is held to
// 720 and the height follows as 540.
TEST(SdlDisplay, FirstWindowIsTwoThirdsOfTheDesktopHeightAt4To3) {
    struct Case {
        int desk_w, desk_h, w, h;
    } cases[] = {
        {1920, 1080, 960, 720}, {1024, 768, 682, 512}, {3840, 2160, 1920, 1440},
        {1280, 1024, 909, 682}, {800, 1280, 720, 540},  // a tall screen: the width limits
        {0, 0, 960, 720},                               // desktop unknown
        {320, 200, 320, 240},                           // never below the smallest window
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.desk_w) + "x" + std::to_string(c.desk_h));
        // The point carries a size: x is the width, y the height.
        SDL_Point p = host::default_window_size(c.desk_w, c.desk_h);
        EXPECT_EQ(p.x, c.w);
        EXPECT_EQ(p.y, c.h);
    }
}

}  // namespace

namespace {

TEST(SdlDisplay, MousePositionSpansTheDriverRangeOverThePicture) {
    // Covers window columns 20 to 979 and rows 40 to 759; positions outside are clamped to these
    // edges.
    const SDL_Rect shown{20, 40, 960, 720};
    struct Case {
        // Both ends of each range can be reached: the picture's last dot, 979,759, must give
        // 639,199. Column 500 is 480 dots into 960, halfway, which gives 320 in 0 to 639 and 150
        // in 100 to 199.
        int x, y, min_x, max_x, min_y, max_y;
        int want_x, want_y;
    } cases[] = {
        {20, 40, 0, 639, 0, 199, 0, 0},         {979, 759, 0, 639, 0, 199, 639, 199},
        {500, 400, 0, 639, 0, 199, 320, 100},   {0, 0, 0, 639, 0, 199, 0, 0},  // the black bars clamp to the edge
        {1279, 1023, 0, 639, 0, 199, 639, 199}, {500, 400, 100, 199, 50, 59, 150, 55},  // a range the program set
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        SDL_Point p = host::mouse_position(c.x, c.y, shown, c.min_x, c.max_x, c.min_y, c.max_y);
        EXPECT_EQ(p.x, c.want_x);
        EXPECT_EQ(p.y, c.want_y);
    }
}

}  // namespace

namespace {

// The window's own keys: Alt with a letter or an arrow, and Pause; with
// Ctrl too, or without Alt, the keys are the program's.
TEST(SdlKeys, HostKeysAreAltKeysAndPause) {
    using host::HostAction;
    struct Case {
        SDL_Scancode sc;
        Uint16 mod;
        HostAction action;
    } cases[] = {
        {SDL_SCANCODE_PAUSE, KMOD_NONE, HostAction::Pause},
        {SDL_SCANCODE_P, KMOD_LALT, HostAction::Pause},
        {SDL_SCANCODE_M, KMOD_RALT, HostAction::Mute},
        {SDL_SCANCODE_UP, KMOD_LALT, HostAction::VolumeUp},
        {SDL_SCANCODE_DOWN, KMOD_LALT, HostAction::VolumeDown},
        {SDL_SCANCODE_RETURN, KMOD_LALT, HostAction::Fullscreen},
        {SDL_SCANCODE_S, KMOD_LALT, HostAction::Screenshot},
        {SDL_SCANCODE_H, KMOD_LALT, HostAction::Keys},
        {SDL_SCANCODE_H, KMOD_NONE, HostAction::None},
        {SDL_SCANCODE_H, KMOD_LALT | KMOD_LCTRL, HostAction::None},
        {SDL_SCANCODE_F1, KMOD_NONE, HostAction::None},  // the DOS program's help key
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(SDL_GetScancodeName(c.sc));
        EXPECT_EQ(host::host_action_for(keysym(c.sc, c.mod)), c.action);
    }
    // Every key of the table is in the list the window shows.
    const std::string note = host::host_keys_note();
    for (const host::HostKey& k : host::host_keys()) {
        std::string keys = k.keys;
        // Looks for the last word of the key's text only. Without a space, rfind returns npos, and
        // npos + 1 wraps to 0, so the whole text is looked for.
        EXPECT_NE(note.find(keys.substr(keys.rfind(' ') + 1)), std::string::npos) << keys << " in " << note;
    }
}

}  // namespace
