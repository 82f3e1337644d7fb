// Host keys as BIOS keys: SDL key presses and typed text become scan code +
// code page 437 character, with the shift, Ctrl and Alt variants a PC BIOS
// produces.
#pragma once

#include <SDL.h>

#include <optional>
#include <string_view>
#include <vector>

#include "host/input/keys.h"
#include "host/window/host_keys.h"

namespace host {

// The PC scan code (set 1) of a key by its position, 0 when it has none.
uint8_t pc_scan_code(SDL_Scancode scancode);

// The BIOS key for a key press that types no text (Enter, F-keys, cursor
// keys, Ctrl and Alt combinations). Empty when the key types text, which
// arrives as SDL_TEXTINPUT, or when it has no BIOS key.
std::optional<BiosKey> bios_key_for_keydown(const SDL_Keysym& keysym);

// The BIOS keys for typed UTF-8 text. The first character takes
// `scan` (the key that was pressed for it) when that is not 0; others, and
// characters not typed by that key, take their US-layout scan code.
std::vector<BiosKey> bios_keys_for_text(std::string_view utf8, uint8_t scan);

// The window's own key (host/window/host_keys.h) a key press is, or None:
// such a press never reaches the DOS program.
HostAction host_action_for(const SDL_Keysym& keysym);

}  // namespace host
