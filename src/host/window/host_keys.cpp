/*
 * Holds the window's key table and hands it out as a view; the entries are constants, so the span
 * stays valid for the whole run.
 */
#include "host/window/host_keys.h"

namespace host {

namespace {
constexpr HostKey kHostKeys[] = {
    {HostAction::Pause, "Pause, Alt+P", "pause and resume: emulated time and sound stop, nothing is lost"},
    {HostAction::Mute, "Alt+M", "mute and unmute"},
    {HostAction::VolumeUp, "Alt+Up", "volume up"},
    {HostAction::VolumeDown, "Alt+Down", "volume down"},
    {HostAction::Fullscreen, "Alt+Enter", "fullscreen and back"},
    {HostAction::Screenshot, "Alt+S",
     "screenshot: quarvel-NNNN.png as shown (4:3), -raw.png the screen's pixels"},
};
}  // namespace

std::span<const HostKey> host_keys() { return kHostKeys; }

}  // namespace host
