// The desktop's file chooser, for a person who names the game's disc in
// the window: the XDG desktop portal's FileChooser over the session bus,
// and where no portal answers, zenity or kdialog.
#pragma once

#include <functional>
#include <string>

namespace host {

struct ChooserResult {
    enum class Kind { Chosen, Cancelled, Unavailable };
    Kind kind = Kind::Unavailable;
    std::string path;  // Kind::Chosen: a host path
    std::string how;   // which chooser answered ("the desktop portal", "zenity", ...)
};

// Asks for a disc image or cue sheet, or with `folder` for a folder.
// `parent` names the window the chooser belongs to as the portal takes it
// ("x11:XID"; empty: none). `stop` is asked a few times a second while the
// chooser is open; true closes it (the window was closed meanwhile) and
// gives Cancelled.
ChooserResult choose_path(bool folder, const std::string& title, const std::string& parent,
                          const std::function<bool()>& stop);

// The local path a file:// URI names ("file:///a%20b" -> "/a b"); empty
// for any other URI.
std::string path_of_file_uri(const std::string& uri);

}  // namespace host
