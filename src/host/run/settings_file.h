// The settings file, $XDG_CONFIG_HOME/quarvel/quarvel.conf (or
// ~/.config/quarvel/quarvel.conf): the defaults a person sets once, one
// NAME = VALUE a line, '#' or ';' comments (a whole line, or after a blank):
//   scale = sharp | integer | nearest
//   fullscreen = yes | no
//   volume = 0 .. 100
//   drive-c = FOLDER        (absolute, or ~/...; made on first use)
//   sound = default | none | DEVICE
// Options on the command line win over it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace host {

enum class Scaling;
struct Environment;

struct FileSettings {
    std::filesystem::path file;  // where they came from; empty when there is no file
    std::optional<Scaling> scaling;
    std::optional<bool> fullscreen;
    std::optional<int> volume;
    std::optional<std::filesystem::path> drive_c;
    std::optional<std::string> sound;
};

// Where the settings file is looked for; empty when neither variable says.
std::filesystem::path settings_file_path(const Environment& env);

// Reads the settings file when there is one. Throws host::Error
// "FILE:LINE: message" for a line it cannot take.
FileSettings read_settings_file(const Environment& env);

// The same for a file's text, `name` naming it in messages.
FileSettings parse_settings(std::string_view text, const std::filesystem::path& name, const Environment& env);

}  // namespace host
