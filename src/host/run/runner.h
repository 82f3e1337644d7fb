// The program runner behind each executable: reads the host options, builds
// the virtual PC and the front end, runs the DOS program's main and turns
// the way it ended into the process's exit status.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "host/run/options.h"

namespace pc {
class Machine;
struct MachineConfig;
}  // namespace pc

namespace host {

struct Program {
    std::string host_name;  // "quarvel-fli": messages
    std::string dos_name;   // "FLI.EXE": the program's file in its DOS directory
    // The DOS program's main; argv in code page 437, argv[argc] == nullptr.
    std::function<int(int argc, char** argv)> dos_main;
    // The program's part of --help: what it does, its DOS arguments, keys.
    std::string about = {};
    // The exit statuses of the DOS program, for --help ("1 after a run").
    std::string exit_status = {};
    // What the window title says after the program's name, from the DOS
    // arguments (without argv[0], in code page 437); empty: nothing.
    std::function<std::string(const std::vector<std::string>& dos_args)> title_detail = {};
    bool takes_medium = false;  // --medium DIR, or the medium's path as the first argument
    // --demo in the player: its start directory on the demo medium and the
    // DOS command line when none is given.
    std::string demo_cwd = {};
    std::vector<std::string> demo_arguments = {};
    bool maps_host_files = false;  // arguments naming host files by path (map_host_file_arguments)
    // The DOS names of files the program reads that its DOS arguments (code
    // page 437, without argv[0]) do not name: no output may replace them.
    std::function<std::vector<std::string>(const std::vector<std::string>& dos_args)> reads = {};
    // Asked once the program has ended, with the machine it ran on and
    // whether the host ended it (window closed, Ctrl-C, SIGTERM, time
    // limit): a line for stderr without the program's name, or nothing.
    std::function<std::string(pc::Machine& machine, bool ended_by_host)> end_note = {};
    // Asked when the program ended by itself, with its DOS arguments (code
    // page 437, without argv[0]): what the host knows of a file the program
    // could not take (not there, not of its kind), or nothing.
    std::function<std::string(pc::Machine& machine, const std::vector<std::string>& dos_args)> file_note = {};
    // The window's title ("Quarvel intro player") and class, as the
    // desktop entry names them (its Name, its file name).
    std::string window_name = {};
    std::string window_class = {};
    // In the window only: asked once before the program starts, with the
    // machine it is to run on (made from `config` alone: nothing is run
    // yet), and then now and then during the run for what the window's
    // title adds ("copying: 3 of 40 files, ..."), or nothing. The latter
    // must not call into the machine: it reads the program's own state.
    std::function<void(const pc::MachineConfig& config)> prepare_progress = {};
    std::function<std::string()> progress = {};

    // The installer: the file in the root of its medium ("TARVENT.INS").
    // When the command line names no medium and the current folder does not
    // hold it, the CD drives are looked in, and in the window the start
    // screen asks for the disc.
    std::string install_list = {};
    // The installer: words for a person when installing the demo medium
    // (mapped as D: on a machine of drives `config`) would replace an
    // installation that is not the demo's; empty when it would not.
    std::function<std::string(const pc::MachineConfig& config)> demo_conflict = {};
    // The player: the DOS command line (UTF-8, as given, without argv[0])
    // that plays `dropped`, a host file dropped on the window; nothing, with
    // `why` set, when the file is not one to play.
    std::function<std::optional<std::vector<std::string>>(const std::vector<std::string>& dos_args,
                                                          const std::string& dropped, std::string& why)>
        dropped_file = {};
};

// Exit statuses of the host itself.
constexpr int kStatusUsage = 2;       // bad option or value, missing folder, host failure
constexpr int kStatusTimeLimit = 3;   // the emulated time limit passed
constexpr int kStatusHostQuit = 130;  // window closed or Ctrl-C

// The line after a usage error that points to --help.
std::string usage_hint(const std::string& host_name);

// The executables' main: run(argc, argv, program).
int run(int argc, char** argv, const Program& program);

// The same with the arguments after the program name, the environment and
// the stream for messages given.
int run(const std::vector<std::string>& args, const Program& program, const Environment& env, std::ostream& err);

}  // namespace host
