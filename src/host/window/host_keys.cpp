/*
 * Keeps the window's own keys in one constant table, which one function hands out as a view and
 * the other joins, in table order, into a single sentence for the message line.
 */
#include "host/window/host_keys.h"

namespace host {

namespace {
constexpr HostKey kHostKeys[] = {
    {HostAction::Pause, "Pause, Alt+P", "pause and resume: emulated time and sound stop, nothing is lost", "pause"},
    {HostAction::Mute, "Alt+M", "mute and unmute", "sound off and on"},
    {HostAction::VolumeUp, "Alt+Up", "volume up", "louder"},
    {HostAction::VolumeDown, "Alt+Down", "volume down", "quieter"},
    {HostAction::Fullscreen, "Alt+Enter", "fullscreen and back", "fullscreen"},
    {HostAction::Screenshot, "Alt+S",
     "screenshot in ~/Pictures/Quarvel (the XDG pictures folder): quarvel-NNNN.png as shown (4:3), -raw.png the "
     "screen's pixels",
     "screenshot"},
    {HostAction::Keys, "Alt+H", "these keys, on the window's message line", "these keys"},
};
}  // namespace

// The view stays valid for the whole run, since the table has static storage.
std::span<const HostKey> host_keys() { return kHostKeys; }

std::string host_keys_note() {
    std::string note = "Window keys:";
    bool first = true;
    for (const HostKey& k : kHostKeys) {
        std::string keys = k.keys;
        // Commas separate the entries of the note, so the one between two key names gives way:
        // "Pause, Alt+P" becomes "Pause or Alt+P".
        if (size_t comma = keys.find(", "); comma != std::string::npos) keys.replace(comma, 2, " or ");
        note += std::string(first ? " " : ", ") + keys + " " + k.brief;
        first = false;
    }
    return note + ". The DOS program gets every other key.";
}

}  // namespace host
