// The host's command line: host options first (all beginning with "--"),
// then the DOS command line, which the program sees unchanged.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/script.h"
#include "pc/machine.h"

namespace host {

// What the command line is read against: the process's current folder, the
// variables that place drive C:, and whether a window can be opened.
struct Environment {
    std::filesystem::path cwd;
    std::string xdg_data_home;
    std::string home;
    bool display = false;  // DISPLAY or WAYLAND_DISPLAY set, or SDL_VIDEODRIVER chosen
    pc::HostClock* host_clock = nullptr;  // paces real-time runs; null is the system's clock

    static Environment from_process();
};

struct Settings {
    bool help = false;
    bool headless = false;
    pc::MachineConfig machine;
    // Code page 437; [0] is the program's DOS path ("D:\FLI.EXE").
    std::vector<std::string> dos_argv;
    Script script;
    std::optional<std::filesystem::path> capture_dir;
    std::optional<std::filesystem::path> audio_out;
    std::optional<std::filesystem::path> video_out;
};

constexpr double kDefaultTimeLimitS = 600;
constexpr uint32_t kMinMemoryKb = 16;
constexpr uint32_t kMaxMemoryKb = 640;

// Reads the arguments after the program name. Checks every folder and file
// named, reads the input script and the cue sheet, and creates the default
// drive C: folder when it is used. Throws host::Error with a one-line message.
Settings parse_command_line(const std::vector<std::string>& args, const std::string& dos_name, const Environment& env);

// One line per host option.
std::string help_text(const std::string& host_name);

}  // namespace host
