// The window's own keys: they act on the window and the host and never
// reach the DOS program. One table feeds --help, the README's list and the
// window's handling (host/window/sdl_keys.cpp maps SDL keys to them).
#pragma once

#include <span>
#include <string>

namespace host {

enum class HostAction { None, Pause, Mute, VolumeUp, VolumeDown, Fullscreen, Screenshot, Keys };

struct HostKey {
    HostAction action;
    const char* keys;   // "Pause, Alt+P"
    const char* what;   // "pause and resume: emulated time and sound stop"
    const char* brief;  // "pause": the word the window's own list gives
};

std::span<const HostKey> host_keys();

// The list the window shows on its message line: "Window keys: Pause or
// Alt+P pause, Alt+M sound off and on, ...".
std::string host_keys_note();

// Volume steps of Alt+Up and Alt+Down, in percent.
constexpr int kVolumeStep = 10;

}  // namespace host
