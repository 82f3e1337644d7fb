// quarvel-fli: the FLI animation player on the virtual PC.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/base/file_kind.h"
#include "host/run/runner.h"
#include "pc/cp437.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "player/fli_dat.h"

namespace {

const char kAbout[] =
    "Plays FLI animations (320 x 200, 256 colours; not the later FLC kind)\n"
    "with background music: the file named on the DOS command line, or the\n"
    "built-in sequence akt1.fli, vorn.fli, akt2.fli, kelm.fli, akt3.fli,\n"
    "wu.fli, tq2.fli, dorn.fli, nimbo.fli, akt4.fli, akt5.fli from the current\n"
    "DOS directory. At the end it reports how the last animation ended.\n"
    "\n"
    "DOS arguments (any order, letter case ignored unless said):\n"
    "  SINGLE          play each animation once (default)\n"
    "  LOOP            repeat each animation until a key is pressed\n"
    "  MES             write the report at the end (default)\n"
    "  NOMES           no report\n"
    "  MAD...          keep the last picture on screen, no report, play once\n"
    "  MIDI, MIDI:N    MIDI port (330h, or N); changes nothing that is heard\n"
    "  CD:N            CD start track\n"
    "  NAME.dat        the song file: an argument containing \".dat\" in lower\n"
    "                  case (INTRO.DAT in upper case is taken for an animation)\n"
    "  FILE            the animation to play; the last one counts\n"
    "\n"
    "An argument that names an existing host file by a path with '/'\n"
    "(../anims/AKT1.FLI) is found for you: its folder becomes a drive of its\n"
    "own and the argument that file's DOS name (a long name's alias, such as\n"
    "MYWAVE~1.FLI).\n"
    "\n"
    "A key ends the current animation; it stays in the keyboard buffer, so in\n"
    "the built-in sequence every later animation ends at once too.\n"
    "When the player has ended, the window shows its last screen (the report,\n"
    "or the still picture of MAD) until a key, a click or closing the window;\n"
    "its own keys (pause, sound, fullscreen, screenshot; Alt+H shows them in\n"
    "the window) are listed below.\n"
    "An FLI file dropped on the window plays at once, in the same window and\n"
    "with the same DOS arguments (LOOP, MAD, the song file); anything else\n"
    "dropped is named on the message line. Runs that record or follow a script\n"
    "(--capture, --audio-out, --video-out, --record-input, --input) take no\n"
    "drops. A failure before the start is shown in a window too when stderr is\n"
    "no terminal (a desktop launcher).\n";

// The argument that names the animation, by the player's own rules for
// arguments; empty for the built-in sequence.
std::string file_argument(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"FLI.EXE"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    int i = player::animation_argument(int(argv.size()), argv.data());
    return i ? args[size_t(i - 1)] : std::string();
}

// The animation the player is going to show.
std::string playing(const std::vector<std::string>& args) {
    std::string file = file_argument(args);
    if (file.empty()) return "intro sequence";
    // Cuts after the last colon or backslash, whichever comes later: D:\ANI\AKT1.FLI and
    // D:AKT1.FLI both give AKT1.FLI.
    size_t cut = file.find_last_of(":\\");
    return cut == std::string::npos ? file : file.substr(cut + 1);
}

// What the host can tell of the file the player could not play: that it is
// not there (and where it was looked for), or what it is instead of an FLI.
std::string file_note(pc::Machine& machine, const std::vector<std::string>& args) {
    const std::string file = file_argument(args);
    // A host path that names no file has had its word before the start.
    if (file.empty() || file.find('/') != std::string::npos) return "";
    const std::string shown = pc::cp437_to_utf8(file);
    // Read as the player read it, through its DOS drive: a host folder, a
    // disc in the CD drive.
    auto head = machine.dos().file_head(file, 128);
    if (!head) {
        std::string dir = machine.dos().cwd_path();
        std::string note = shown + ": no such file in " + pc::cp437_to_utf8(dir);
        if (auto host_dir = machine.dos().resolve(dir, true)) note += " (" + host_dir->string() + ")";
        return note;
    }
    std::string kind = host::file_kind_unless_fli(std::string_view(*head));
    if (kind.empty()) return "";
    // Named as the host knows it, not by the DOS name or alias it had (a
    // file on a disc has its DOS name alone).
    std::string named = shown;
    if (auto host_file = machine.dos().resolve(file, true)) named = host_file->string();
    return named + " is not an FLI file: " + kind;
}

// A file dropped on the window, played at once in a run of its own: the
// same command line with the dropped file as the animation (the options
// and the song file kept). Anything but an FLI file is refused with its kind.
std::optional<std::vector<std::string>> dropped_file(const std::vector<std::string>& args, const std::string& path,
                                                     std::string& why) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path file = path;
    if (!fs::is_regular_file(file, ec)) {
        why = path + (fs::is_directory(file, ec) ? " is a folder" : " is not a file") +
              ": the player plays FLI files dropped on it";
        return std::nullopt;
    }
    std::string kind = host::file_kind_unless_fli(file);
    if (!kind.empty()) {
        why = file.filename().string() + " is not an FLI file: " + kind;
        return std::nullopt;
    }
    std::vector<std::string> out;
    for (const std::string& a : args) {
        if (file_argument({a}).empty()) out.push_back(a);  // an option or the song
    }
    out.push_back(file.is_absolute() ? path : (fs::current_path(ec) / file).string());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    host::Program program;
    program.host_name = "quarvel-fli";
    program.window_name = "Quarvel intro player";
    program.window_class = "org.quarvel.IntroPlayer";
    program.dos_name = "FLI.EXE";
    program.dos_main = player::fli_main;
    program.about = kAbout;
    program.exit_status = "1 after a run, 0 when memory is short";
    program.title_detail = playing;
    program.file_note = file_note;
    program.maps_host_files = true;
    // Without a file of its own the player plays its built-in sequence.
    program.reads = [](const std::vector<std::string>& args) {
        std::vector<std::string> names;
        if (file_argument(args).empty()) names.assign(std::begin(player::kSequence), std::end(player::kSequence));
        return names;
    };
    program.demo_cwd = "D:\\ANI";
    program.demo_arguments = {"intro.dat"};
    program.dropped_file = dropped_file;
    return host::run(argc, argv, program);
}
