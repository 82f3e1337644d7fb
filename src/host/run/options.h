// The host's command line: host options first (all beginning with "--"),
// then the DOS command line, which the program sees unchanged.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/input/script.h"
#include "host/window/scaling.h"
#include "pc/machine.h"

namespace host {

// What the command line is read against: the process's current folder, the
// variables that place drive C:, and whether a window can be opened.
struct Environment {
    std::filesystem::path cwd;
    std::string xdg_data_home;
    std::string home;
    std::string config_home;       // where quarvel/quarvel.conf is looked for; empty: no settings file
    std::string state_home;        // $XDG_STATE_HOME or ~/.local/state: what the programs remember; empty: nothing
    bool display = false;          // DISPLAY or WAYLAND_DISPLAY set, or SDL_VIDEODRIVER chosen
    bool stdout_terminal = false;  // standard output is a terminal
    // Standard error is no terminal (a desktop launcher started the program):
    // a failure written there may be seen by nobody.
    bool stderr_unseen = false;
    pc::HostClock* host_clock = nullptr;  // paces real-time runs; null is the system's clock
    std::filesystem::path demo_medium;    // the demo medium installed with the programs; empty: none
    bool fm_full_synthesis = false;       // QUARVEL_FM_FULL_SYNTHESIS: synthesise the FM chip's silence too

    static Environment from_process();
};

struct Settings {
    bool help = false;
    bool version = false;
    Scaling scaling = Scaling::Sharp;
    // --medium DIR: the installation medium, mapped as D: and the start.
    std::optional<std::filesystem::path> medium;
    bool headless = false;
    pc::MachineConfig machine;
    // Code page 437; [0] is the program's DOS path ("D:\FLI.EXE").
    std::vector<std::string> dos_argv;
    Script script;
    std::optional<std::filesystem::path> capture_dir;
    std::optional<std::filesystem::path> audio_out;
    std::optional<std::filesystem::path> video_out;
    bool fullscreen = false;
    int volume = 100;          // percent
    std::string sound_device;  // empty: the default device; "none": no sound
    std::optional<std::filesystem::path> record_input;
    std::filesystem::path settings_file;  // the settings file read, if any
    // The DOS arguments as given (UTF-8), and for those mapped to a host
    // file (map_host_file_arguments) the file's own name.
    std::vector<std::string> host_args;
    std::map<size_t, std::string> host_names;  // index in dos_argv -> file name
    // What the host found wrong before the start (a host path that names
    // no file), for stderr and the window's message line.
    std::vector<std::string> notes;
    // The files the run reads besides its drives' folders (the settings
    // file, disc images and their track files, the input script, host files
    // of the DOS command line) and the outputs it writes, each as the user
    // named it ("--input ans.txt"): an output may replace none of them.
    struct NamedFile {
        std::filesystem::path path;
        std::string shown;
    };
    std::vector<NamedFile> inputs, outputs;
};

constexpr double kDefaultTimeLimitS = 600;
constexpr double kMinTimeLimitS = 0.001;
constexpr uint32_t kMinMemoryKb = 16;
constexpr uint32_t kMaxMemoryKb = 640;

// What --demo means to a program, and whether a medium may be named by its
// path alone.
struct Shorthands {
    bool medium_argument = false;             // the installer: its medium by path, and --demo as --medium
    std::string demo_cwd;                     // the player: --demo maps the medium as D: and starts here
    std::vector<std::string> demo_arguments;  // the DOS command line of --demo when none is given
};

// The arguments with the shorthands spelled out as host options, for
// desktop launchers and short commands: --demo becomes --medium DEMO (the
// installer) or --drive D=DEMO,ro --cwd DEMO_CWD and the demo's DOS
// arguments where none are given (the player), each only where the command
// line does not say otherwise; for the installer, a first DOS argument that
// names an existing folder or file by a path with '/' becomes --medium
// PATH. Throws host::Error for --demo without an installed demo medium.
std::vector<std::string> expand_shorthands(const std::vector<std::string>& args, const Shorthands& program,
                                           const Environment& env);

// Reads the arguments after the program name, over the defaults of the
// settings file (host/run/settings_file.h). Checks every folder and file
// named, reads the input script and the cue sheet, and creates the default
// drive C: folder when it is used. Throws host::Error with a one-line message.
// A program without a medium (`takes_medium` false) refuses --medium as it
// meets it, before anything it names is opened.
Settings parse_command_line(const std::vector<std::string>& args, const std::string& dos_name, const Environment& env,
                            bool takes_medium = true);

// Arguments of the DOS command line that name an existing host file by a
// path with '/' ("../anims/AKT1.FLI") become DOS names: the file's folder is
// mapped as a drive of its own (or the drive already mapped to it) and the
// argument becomes "X:\NAME", a DOS name spelled as on the host, any other
// name as the alias DOS shows for it (VERYLO~1.FLI; a lower-case extension
// stays lower case). The folder may have any name, the file any name DOS
// gives an alias. Other arguments stay as they are; one with '/' that names
// no file gets a note. Throws host::Error for a file DOS cannot see.
void map_host_file_arguments(Settings& settings, const Environment& env);

// What --help prints, in 80 columns: `about` (the program's own part: what
// it does, its DOS arguments, keys), the host options, the drives and the
// exit statuses, the program's own (`exit_status`) before the host's.
std::string help_text(const std::string& host_name, const std::string& about = "", bool medium = false,
                      const std::string& exit_status = "");

// `text` as lines of at most 80 columns, broken between words: the first
// line holds `first_width` columns, the others begin with `indent` blanks.
std::string wrap(const std::string& text, size_t indent, size_t first_width);

}  // namespace host
