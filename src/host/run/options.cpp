/*
 * Turns the words of a host command line, the settings file and the process environment into one
 * Settings, which describes the DOS machine to run and the host side around it.
 * Environment::from_process gathers the surroundings, expand_shorthands spells --demo and a bare
 * medium path out as ordinary options, and parse_command_line then looks the options up in the
 * kOptions table, whose functions write to Settings or park values in Parse until the whole line
 * is read. map_host_file_arguments comes last, since it rewrites the DOS arguments that
 * parse_command_line stored and may add drives. The same table feeds help_text, so a new row is
 * both parsed and documented. Bad input is reported by throwing Error with the option's text in
 * front.
 */
#ifdef __EMSCRIPTEN__
#include "host/web/web_page.h"
#endif
#include "host/run/options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>
#include <system_error>

#include <unistd.h>

#include "host/disc/disc.h"
#include "host/base/error.h"
#include "host/base/module.h"
#include "host/run/settings_file.h"
#include "host/window/host_keys.h"
#include "pc/ascii.h"
#include "pc/cp437.h"
#include "pc/dos.h"

namespace host {

namespace fs = std::filesystem;

namespace {

// Looks at the first character only, so callers may pass the whole option value: "c=/games" gives
// 'C'. The test against 127 refuses letters that isalpha may accept in some locales but that name
// no DOS drive.
char drive_letter(std::string_view s, const std::string& what) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0])) || static_cast<unsigned char>(s[0]) > 127)
        throw Error(what + ": a drive letter A to Z is needed");
    return char(std::toupper(static_cast<unsigned char>(s[0])));
}

// Resolves a relative folder against env.cwd, not against the process's own current folder, so the
// result depends on the Environment alone. An empty name is refused first, because joined to
// env.cwd it would quietly mean the current folder.
fs::path existing_folder(const std::string& dir, const Environment& env, const std::string& what) {
    if (dir.empty()) throw Error(what + ": a folder is needed");
    fs::path p = fs::path(dir).is_absolute() ? fs::path(dir) : env.cwd / dir;
    // The clean-up is done on the text alone: "/a/b/../c" becomes "/a/c" even when b is a link to
    // somewhere else.
    p = p.lexically_normal();
    std::error_code ec;
    // With the error_code form a folder that cannot be examined counts as missing instead of
    // raising a filesystem exception.
    if (!fs::is_directory(p, ec)) throw Error(what + ": no such folder: " + dir);
    return p;
}

// Whether each part names a folder below `host`, ignoring case: tells a
// folder that is not there from one that DOS cannot enter.
bool host_folder_exists(fs::path host, const std::vector<std::string>& parts) {
    // Goes down one level per part, replacing `host` with the entry that matched. With no parts
    // the answer is true without a look at the disk.
    for (const std::string& part : parts) {
        std::error_code ec;
        fs::path found;
        // A folder that cannot be opened yields no entries here, so `found` stays empty and the
        // answer is false.
        for (const auto& entry : fs::directory_iterator(host, ec)) {
            if (pc::equal_nocase(entry.path().filename().string(), part) && entry.is_directory(ec)) {
                found = entry.path();
                break;
            }
        }
        if (found.empty()) return false;
        host = found;
    }
    return true;
}

// "X:\DIR\SUB" -> drive X and "\DIR\SUB" as DOS itself spells it. The
// directory must be one the DOS layer enters (8.3 names or their aliases, no
// link out of the drive): otherwise the program would start in the drive's
// root without a word.
void apply_cwd(const std::string& value, Settings& settings) {
    const std::string what = "--cwd " + value;
    if (value.size() < 2 || value[1] != ':') throw Error(what + ": expected X:\\DIR");
    char letter = drive_letter(value, what);
    // The drives and CD drives must already be in settings.machine when this runs;
    // parse_command_line calls it only after both are filled.
    auto root = settings.machine.drives.find(letter);
    bool mapped = root != settings.machine.drives.end() && root->second.mapped();
    bool disc = pc::disc_drive_at(settings.machine, letter) != nullptr;
    if (!mapped && !disc) throw Error(what + ": drive " + std::string(1, letter) + ": is not mapped");
    std::string rest = value.substr(2);
    for (char& c : rest) {
        if (c == '/') c = '\\';
    }
    std::vector<std::string> parts;
    std::string dos_dir;
    size_t pos = 0;
    // Cuts the rest at backslashes and drops empty parts, so "/ani//sub" gives the parts "ani" and
    // "sub" and the directory "\ANI\SUB". After the last part pos is rest.size() + 1, which ends
    // the loop; an empty rest makes one round and leaves dos_dir empty, meaning the root.
    while (pos <= rest.size()) {
        size_t next = rest.find('\\', pos);
        if (next == std::string::npos) next = rest.size();
        std::string part = rest.substr(pos, next - pos);
        pos = next + 1;
        if (part.empty()) continue;
        if (part == "." || part == "..") throw Error(what + ": '.' and '..' are not allowed");
        bool all_mapped = false;
        std::string dos_part = pc::utf8_to_cp437(part, &all_mapped);
        if (!all_mapped) throw Error(what + ": not a code page 437 name");
        // Two spellings are kept: the host's, for looking the folder up on the host afterwards,
        // and the upper-case code page 437 one that DOS is asked for.
        parts.push_back(part);
        dos_dir += "\\" + pc::dos_upper(dos_part);
    }
    // Builds a throwaway machine with the same drives, started in the wanted directory, and asks
    // its DOS where it ended up. That way the DOS layer's own name rules decide, and they need not
    // be repeated here. Extended memory, mouse and VESA are switched off because the question does
    // not involve them.
    pc::MachineConfig probe_cfg;
    probe_cfg.drives = settings.machine.drives;
    probe_cfg.cd_drives = settings.machine.cd_drives;
    probe_cfg.start_drive = letter;
    probe_cfg.start_dir = dos_dir.empty() ? "\\" : dos_dir;
    probe_cfg.xms_kb = 0;
    probe_cfg.mouse = false;
    probe_cfg.vesa.present = false;
    pc::Machine probe(probe_cfg);
    std::string entered = probe.dos().cwd_path();  // "X:\DIR\SUB"
    std::string wanted = std::string(1, letter) + ":" + probe_cfg.start_dir;
    // Anything but the wanted path means DOS did not enter the directory. The comparison ignores
    // case, and what is stored below is the spelling DOS returned.
    if (entered.size() < 3 || !pc::equal_nocase(entered, wanted)) {
        // `disc` has to be tested first: a letter that is only a CD drive may have no entry in the
        // drives map, and then `root` must not be dereferenced. When `disc` is false, the check
        // further up has shown that `root` is a mapped drive.
        if (disc || !host_folder_exists(root->second.folder, parts)) throw Error(what + ": no such directory");
        throw Error(what + ": not a directory DOS can see (8.3 names, inside the drive)");
    }
    settings.machine.start_drive = letter;
    // Drops the "X:" and keeps the leading backslash, so start_dir has at least one character;
    // parse_command_line relies on that when it calls back() on it.
    settings.machine.start_dir = entered.substr(2);
}

// Tries XDG_DATA_HOME, then HOME, and skips either one if it is empty or relative, since a
// relative base would put drive C: in a different place for each current folder.
fs::path default_drive_c(const Environment& env) {
    fs::path base;
    if (!env.xdg_data_home.empty() && fs::path(env.xdg_data_home).is_absolute()) {
        base = env.xdg_data_home;
    } else if (!env.home.empty() && fs::path(env.home).is_absolute()) {
        base = fs::path(env.home) / ".local" / "share";
    } else {
        throw Error("no home folder for drive C: (set HOME to an absolute folder or use --drive C=DIR)");
    }
    fs::path c = base / "quarvel" / "c";
    std::error_code ec;
    // The outcome of the creation is judged by the is_directory test that follows, which also
    // covers a folder that was there before.
    fs::create_directories(c, ec);
    if (!fs::is_directory(c, ec)) throw Error("cannot create drive C: folder " + c.string());
    return c;
}

// The settings file's drive-c folder, made on first use as the default one is.
fs::path settings_drive_c(const fs::path& dir, const fs::path& settings_file) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return dir;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec))
        throw Error(settings_file.string() + ": drive-c = " + dir.string() + ": cannot create the folder" +
                    (ec ? " (" + ec.message() + ")" : std::string(" (something else is there)")));
    return dir;
}

// Succeeds only if the entire string is the number: "64" passes, while "64k", " 64", "+64" and an
// empty string fail, as does a value too large for T. After a failure `out` may still have changed
// ("64k" leaves 64 in it), so callers must test the result before using it.
template <typename T>
bool parse_number(const std::string& s, T& out) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}


// "rw", "r", "w" or "none" for one bank window.
pc::VesaWindow parse_window(const std::string& v, const std::string& what) {
    // The first flag says that the window exists, the second and third that it can be read and
    // written, as the "r" and "w" rows show.
    if (v == "none") return {false, false, false};
    if (v == "rw") return {true, true, true};
    if (v == "r") return {true, true, false};
    if (v == "w") return {true, false, true};
    throw Error(what + ": a window is rw, r, w or none");
}

// Starts from the VesaCard defaults and changes only the items named, so "gran=4,vram=512" leaves
// both windows as they were. An item given twice takes its last value. "none" is accepted only as
// the whole value, not as one item among others.
pc::VesaCard parse_vesa(const std::string& value) {
    const std::string what = "--vesa " + value;
    pc::VesaCard card;
    if (value == "none") {
        card.present = false;
        return card;
    }
    size_t start = 0;
    // The bound is <= so that an empty item at the end is still seen: "gran=4," yields a second,
    // empty item, which is refused for lack of '='. The same holds for an empty value.
    while (start <= value.size()) {
        size_t end = value.find(',', start);
        if (end == std::string::npos) end = value.size();
        std::string item = value.substr(start, end - start);
        start = end + 1;
        size_t eq = item.find('=');
        if (eq == std::string::npos) throw Error(what + ": expected KEY=VALUE items separated by commas");
        std::string key = item.substr(0, eq), v = item.substr(eq + 1);
        uint32_t n = 0;
        if (key == "gran") {
            if (!parse_number(v, n) || n < 1 || n > 64) throw Error(what + ": gran is 1 to 64 (KB)");
            card.granularity_kb = uint16_t(n);
        } else if (key == "winA") {
            card.win_a = parse_window(v, what);
        } else if (key == "winB") {
            card.win_b = parse_window(v, what);
        } else if (key == "vram") {
            if (!parse_number(v, n) || n < 256 || n > 16384) throw Error(what + ": vram is 256 to 16384 (KB)");
            card.vram_kb = n;
        } else {
            throw Error(what + ": unknown item " + key + " (gran, winA, winB, vram)");
        }
    }
    return card;
}

// The files a disc was read from, as inputs: the image or sheet the option
// names, then the sheet's track files.
void add_disc_files(Settings& settings, const std::string& option, const std::vector<fs::path>& read) {
    for (size_t k = 0; k < read.size(); ++k)
        settings.inputs.push_back(
            {read[k], k == 0 ? option : "track file " + read[k].filename().string() + " of " + option});
}

// What one reading of the command line gathers: the settings, and what is
// put together only once every option is read.
struct Parse {
    // Keeps plain references, so the Settings and the Environment must outlive the Parse. Options
    // write over whatever the settings file has already put into the Settings, which is how they
    // win over it.
    Parse(Settings& s, const Environment& e) : settings(s), env(e) {}

    Settings& settings;
    const Environment& env;
    // The drives as the options give them: folders, the write-protected
    // letters, the free space shown.
    std::map<char, fs::path> drives;
    // Held apart from the folders so that a later --drive for the same letter can lift the
    // protection again.
    std::set<char> read_only;
    // Megabytes by letter, not checked against the drives while options are read: --free-mb may
    // stand before the --drive or --cd that creates its drive.
    std::map<char, uint32_t> free_mb;
    // Kept as typed, for use in messages, and acted on after the last option. `cue` is the value
    // of --cd; a medium_disc that is set sends the medium to load_disc instead of into the folder
    // map.
    std::optional<std::string> cwd, input, cue, medium_disc;
    // Unset and 0 differ: unset takes the default for the mode, 0 asks for no limit.
    std::optional<double> time_limit;
    bool realtime = false;
    bool done = false;  // --help or --version: nothing after it is read

    // An empty value would come out as the current folder itself, which is why the options naming
    // an output refuse one before they get here.
    fs::path path(const std::string& value) const {
        return fs::path(value).is_absolute() ? fs::path(value) : env.cwd / value;
    }
    // An output named twice is the last one named.
    fs::path output(const std::string& option, const std::string& value) {
        // Drops the earlier entry of the same option before adding the new one, so
        // settings.outputs holds at most one entry per option. The space in the searched prefix
        // makes the whole option name match, not just the start of a longer one.
        fs::path p = path(value);
        auto& outs = settings.outputs;
        outs.erase(std::remove_if(outs.begin(), outs.end(),
                                  [&](const Settings::NamedFile& o) { return o.shown.rfind(option + " ", 0) == 0; }),
                   outs.end());
        outs.push_back({p, option + " " + value});
        return p;
    }
};

// The program an option is for: both, or the installer or the player alone.
enum class For { Both, Installer, Player };

// One host option: its name, the value it takes (nullptr: a switch), its
// line in --help, what it does to the settings, the program it is for, what
// the other program says when it meets it, and its short name.
struct OptionInfo {
    const char* name;
    const char* value;
    const char* help;
    // A plain function pointer, so the lambdas in the table cannot capture anything; all they
    // change is reached through the Parse.
    void (*apply)(Parse&, const std::string& value);
    For only = For::Both;
    const char* refusal = nullptr;
    const char* alias = nullptr;
};

// The row order is the order of --help. A name may appear twice if its rows are for different
// programs, as --demo does; a lookup without a program then finds the first row.
constexpr OptionInfo kOptions[] = {
    {"--headless", nullptr, "no window and no sound device; emulated time runs as fast as it can",
     [](Parse& p, const std::string&) { p.settings.headless = true; }},
    {"--realtime", nullptr, "with --headless: pace emulated time by the host clock",
     [](Parse& p, const std::string&) { p.realtime = true; }},
    {"--drive", "X=DIR", "map DOS drive X: to host folder DIR (repeatable); X=DIR,ro write-protects it",
     [](Parse& p, const std::string& value) {
         // The '=' must be the second character, so "CD=/x" and a value without '=' are refused,
         // and substr(2) below stays in range. "c=/games,ro" gives letter C and "/games,ro", from
         // which the last three characters are cut to leave "/games".
         size_t sep = value.find('=');
         if (sep != 1) throw Error("--drive " + value + ": expected X=DIR[,ro]");
         char letter = drive_letter(value, "--drive " + value);
         std::string folder = value.substr(2);
         // ",ro": a write-protected medium, as a CD or a locked floppy is.
         bool ro = folder.size() > 3 && folder.compare(folder.size() - 3, 3, ",ro") == 0;
         if (ro) folder.resize(folder.size() - 3);
         p.drives[letter] = existing_folder(folder, p.env, "--drive " + value);
         // The last --drive for a letter decides: "C=/a,ro" followed by "C=/b" must leave C:
         // writable, hence the erase.
         if (ro) p.read_only.insert(letter);
         else p.read_only.erase(letter);
     }},
    {"--cwd", "X:\\DIR", "start drive and directory (default D:\\)",
     [](Parse& p, const std::string& value) { p.cwd = value; }},
    {"--input", "FILE",
     "scripted input in emulated time: wait MS, key NAME, text STRING, mouse X Y (in the mouse "
     "driver's units), click left|right, press|release left|right|middle; # comments",
     [](Parse& p, const std::string& value) { p.input = value; }},
    {"--capture", "DIR",
     "write DIR/000001.png, ... each time the picture changes (text screens too) and DIR/timing.tsv; DIR must hold no numbered pictures",
     [](Parse& p, const std::string& value) {
         if (value.empty()) throw Error("--capture: a folder is needed");
         p.settings.capture_dir = p.output("--capture", value);
     }},
    {"--audio-out", "FILE.wav", "write all sound produced to a 16-bit stereo WAV file",
     [](Parse& p, const std::string& value) {
         if (value.empty()) throw Error("--audio-out: a file name is needed");
         p.settings.audio_out = p.output("--audio-out", value);
     }},
    {"--video-out", "FILE", "record pictures and sound in emulated time: FILE.mkv lossless, FILE.mp4 to share",
     [](Parse& p, const std::string& value) {
         if (value.empty()) throw Error("--video-out: a file name is needed");
         p.settings.video_out = p.output("--video-out", value);
     }},
    {"--mem", "KB", "conventional memory in KB (16 to 640, default 640)",
     [](Parse& p, const std::string& value) {
         uint32_t kb = 0;
         if (!parse_number(value, kb) || kb < kMinMemoryKb || kb > kMaxMemoryKb)
             throw Error("--mem " + value + ": expected " + std::to_string(kMinMemoryKb) + " to " +
                         std::to_string(kMaxMemoryKb) + " (KB)");
         p.settings.machine.conventional_kb = kb;
     }},
    {"--cd", "IMAGE",
     "a CD drive holding this disc (FILE.iso, FILE.cue or a drive such as /dev/sr0), its files read-only at the first letter after the mapped drives",
     [](Parse& p, const std::string& value) { p.cue = value; }},
    {"--vesa", "PROFILE",
     "video card: none, or gran=KB,winA=rw|r|w|none,winB=...,vram=KB (default gran=64,winA=rw,winB=none,vram=1024)",
     [](Parse& p, const std::string& value) { p.settings.machine.vesa = parse_vesa(value); }},
    {"--xms", "KB", "free extended memory of the XMS driver in KB (0 = no driver, default 16384)",
     [](Parse& p, const std::string& value) {
         uint32_t kb = 0;
         if (!parse_number(value, kb) || kb > 65535) throw Error("--xms " + value + ": expected 0 to 65535 (KB)");
         p.settings.machine.xms_kb = kb;
     }},
    {"--no-mouse", nullptr, "a machine without a mouse driver",
     [](Parse& p, const std::string&) { p.settings.machine.mouse = false; }},
    {"--free-mb", "X=N", "DOS reports N MB free on drive X (repeatable)",
     [](Parse& p, const std::string& value) {
         // Order matters in the test below: only once sep is known to be 1 is the value long
         // enough for substr(2). "X=" then gives an empty number, which parse_number refuses.
         size_t sep = value.find('=');
         uint32_t mb = 0;
         if (sep != 1 || !parse_number(value.substr(2), mb)) throw Error("--free-mb " + value + ": expected X=N");
         p.free_mb[drive_letter(value, "--free-mb " + value)] = mb;
     }},
    {"--time-limit", "S",
     "end with status 3 after S emulated seconds (default 600 headless, none in the window; 0 = "
     "none, else at least 0.001)",
     [](Parse& p, const std::string& value) {
         // Text such as "inf" and "nan" parses as a double, so isfinite is needed besides the
         // range. 0 is allowed and means no limit, while 0.0005 is refused.
         double s = 0;
         // Below a millisecond the limit would round to none at all.
         if (!parse_number(value, s) || !std::isfinite(s) || s < 0 || s > 1e9 || (s > 0 && s < kMinTimeLimitS))
             throw Error("--time-limit " + value + ": expected 0 (no limit) or 0.001 to 1e9 seconds");
         p.time_limit = s;
     }},
    {"--medium", "DIR|IMAGE",
     "the installation medium (a folder, or a disc as for --cd): mapped write-protected as D:, the program starts in D:\\",
     [](Parse& p, const std::string& value) {
         fs::path path = p.path(value);
         std::error_code ec;
         // A device that is not there is a drive, not a folder, that is missing.
         const bool device = path.lexically_normal().string().rfind("/dev/", 0) == 0;
         // Something that exists and is not a folder is taken as a disc, and so is a path below
         // /dev/, present or not. The rest, an empty value included, goes to existing_folder,
         // which throws if there is no such folder.
         if (!value.empty() && ((fs::exists(path, ec) && !fs::is_directory(path, ec)) || device)) {
             p.medium_disc = value;  // a disc image or a drive
             p.settings.medium = path;
         } else {
             p.settings.medium = existing_folder(value, p.env, "--medium " + value);
         }
     },
     For::Installer, "map folders with --drive X=DIR"},
    // expand_shorthands spells --demo out as the options it stands for.
    {"--demo", nullptr,
     "the demo medium installed with the programs as the medium, unless one is named; "
     "over an installation of the game that is not the demo's only when the window's question is answered Y",
     [](Parse&, const std::string&) {}, For::Installer},
    {"--demo", nullptr,
     "the demo medium installed with the programs as a write-protected D:, started in D:\\ANI; "
     "without DOS arguments the whole intro with its music",
     [](Parse&, const std::string&) {}, For::Player},
    {"--scale", "MODE", "window scaling at 4:3: sharp (default), integer or nearest",
     [](Parse& p, const std::string& value) {
         if (value == "sharp") p.settings.scaling = Scaling::Sharp;
         else if (value == "integer") p.settings.scaling = Scaling::Integer;
         else if (value == "nearest") p.settings.scaling = Scaling::Nearest;
         else throw Error("--scale " + value + ": expected sharp, integer or nearest");
     }},
    {"--fullscreen", nullptr, "start the window fullscreen (Alt+Enter switches)",
     [](Parse& p, const std::string&) { p.settings.fullscreen = true; }},
    {"--windowed", nullptr, "start in a window, whatever the settings file says",
     [](Parse& p, const std::string&) { p.settings.fullscreen = false; }},
    {"--volume", "N", "sound volume in percent, 0 to 100 (default 100)",
     [](Parse& p, const std::string& value) {
         int v = -1;
         if (!parse_number(value, v) || v < 0 || v > 100) throw Error("--volume " + value + ": expected 0 to 100");
         p.settings.volume = v;
     }},
    {"--sound", "DEVICE", "the sound device: default, none, or a device's name",
     [](Parse& p, const std::string& value) {
         if (value.empty()) throw Error("--sound: default, none or a device's name is needed");
         p.settings.sound_device = value == "default" ? "" : value;
     }},
    {"--record-input", "FILE", "write what is done in the window as an --input script",
     [](Parse& p, const std::string& value) {
         if (value.empty()) throw Error("--record-input: a file name is needed");
         p.settings.record_input = p.output("--record-input", value);
     }},
    {"--help", nullptr, "show this help and exit",
     [](Parse& p, const std::string&) {
         p.settings.help = true;
         // Makes parse_command_line return at once, before it resolves any drive, so asking for
         // help creates no drive C: folder.
         p.done = true;
     },
     For::Both, nullptr, "-h"},
    {"--version", nullptr, "show the version and exit",
     [](Parse& p, const std::string&) {
         p.settings.version = true;
         p.done = true;
     }},
};

// The option of this name for `program`, or for either where `program` is
// Both; nullptr if there is none.
const OptionInfo* find_option(std::string_view name, For program = For::Both) {
    // For::Both works as a wildcard on either side: as the argument it accepts any row, and as a
    // row's value it fits any program.
    for (const OptionInfo& o : kOptions) {
        if (name == o.name && (program == For::Both || o.only == For::Both || o.only == program)) return &o;
    }
    return nullptr;
}

// The option whose short name this is, or nullptr.
const OptionInfo* find_alias(std::string_view arg) {
    for (const OptionInfo& o : kOptions) {
        // Rows without a short name hold nullptr, which must not be compared with a string_view,
        // hence the first test.
        if (o.alias && arg == o.alias) return &o;
    }
    return nullptr;
}

}  // namespace

// Reads the process's surroundings once, so that the parsing functions below work from the
// Environment they are given. A variable that is not set leaves its field at the default.
Environment Environment::from_process() {
    Environment env;
    std::error_code ec;
    // On failure this gives an empty path instead of throwing. parse_command_line complains about
    // it only if drive D: has to be the current folder.
    env.cwd = fs::current_path(ec);
    env.stdout_terminal = isatty(STDOUT_FILENO) == 1;
    env.stderr_unseen = isatty(STDERR_FILENO) != 1;
    // Taken as it is, relative or not; default_drive_c does the check and falls back to HOME.
    if (const char* v = std::getenv("XDG_DATA_HOME")) env.xdg_data_home = v;
    // A relative HOME names no folder of its own (it would follow the current folder).
    if (const char* v = std::getenv("HOME"); v && fs::path(v).is_absolute()) env.home = v;
    // HOME must have been read by now, because the configuration and state folders fall back to
    // subfolders of it. With no usable HOME either, both keep their defaults.
    if (const char* v = std::getenv("XDG_CONFIG_HOME"); v && fs::path(v).is_absolute()) {
        env.config_home = v;
    } else if (!env.home.empty()) {
        env.config_home = (fs::path(env.home) / ".config").string();
    }
    if (const char* v = std::getenv("XDG_STATE_HOME"); v && fs::path(v).is_absolute()) {
        env.state_home = v;
    } else if (!env.home.empty()) {
        env.state_home = (fs::path(env.home) / ".local" / "state").string();
    }
    env.demo_medium = installed_data("medium");
    // Set but empty, or "0", means off; any other text means on.
    if (const char* v = std::getenv("QUARVEL_FM_FULL_SYNTHESIS")) env.fm_full_synthesis = *v && std::string(v) != "0";
    // One variable that is set and not empty is enough; an empty one counts as unset.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
        const char* v = std::getenv(name);
        if (v && *v) env.display = true;
    }
#ifdef __EMSCRIPTEN__
    // In a web page the page is the display, and its clock lets the browser
    // have its turn.
    if (in_web_page()) {
        env.display = true;
        env.host_clock = page_clock();
    }
#endif
    return env;
}

// Returns the host options, a "--", then the DOS arguments. It checks no option for validity:
// unknown or misused ones pass through for parse_command_line to report. Its idea of where the
// options end must stay the same as in that function, or words would change sides.
std::vector<std::string> expand_shorthands(const std::vector<std::string>& args, const Shorthands& program,
                                           const Environment& env) {
    std::vector<std::string> options, dos;
    bool demo = false, medium = false, drive_d = false, cwd = false;
    size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg.rfind("--", 0) != 0 && !find_alias(arg)) break;
        const std::string name = arg.substr(0, arg.find('='));
        if (name == "--demo") {
            demo = true;
            continue;
        }
        medium |= name == "--medium";
        cwd |= name == "--cwd";
        options.push_back(arg);
        // Whether the option takes a value has to be known here, or the value would be mistaken
        // for the first DOS argument. In "--mem 512 SONG.DAT" the 512 goes along with --mem and
        // the loop stops at SONG.DAT. A following word that begins with "--" is not taken as a
        // value, the same rule as in parse_command_line.
        const OptionInfo* option = find_option(name);
        std::string value = arg.size() > name.size() ? arg.substr(name.size() + 1) : "";
        if (option && option->value && arg.size() == name.size() && i + 1 < args.size() &&
            args[i + 1].rfind("--", 0) != 0) {
            value = args[++i];
            options.push_back(value);
        }
        // Remembers that the user has mapped D: in either letter case, since --demo must then
        // leave that drive alone.
        if (name == "--drive" && !value.empty() && pc::ascii_upper(value[0]) == 'D') drive_d = true;
    }
    dos.assign(args.begin() + long(i), args.end());

    // A medium named by its path, as a file manager hands it over.
    if (program.medium_argument && !medium && !dos.empty() && dos.front().find('/') != std::string::npos) {
        std::error_code ec;
        fs::path p = fs::path(dos.front()).is_absolute() ? fs::path(dos.front()) : env.cwd / dos.front();
        if (fs::is_directory(p, ec) || fs::is_regular_file(p, ec)) {
            options.insert(options.end(), {"--medium", dos.front()});
            dos.erase(dos.begin());
            medium = true;
        }
    }
    if (demo) {
        if (env.demo_medium.empty())
            throw Error("--demo: no demo medium installed (share/quarvel/medium beside the program's folder)");
        if (program.medium_argument) {
            // A medium named by the user, as an option or as a bare path, takes precedence over
            // the demo medium.
            if (!medium) options.insert(options.end(), {"--medium", env.demo_medium.string()});
        } else {
            // What the user gave wins piece by piece. With a D: of their own, neither the demo
            // drive nor its start directory is added, as that directory belongs to the demo
            // medium; a --cwd keeps the drive but not the directory; and any DOS argument replaces
            // the demo's arguments.
            if (!drive_d) options.insert(options.end(), {"--drive", "D=" + env.demo_medium.string() + ",ro"});
            if (!cwd && !drive_d) options.insert(options.end(), {"--cwd", program.demo_cwd});
            if (dos.empty()) dos = program.demo_arguments;
        }
    }
    // The separator is written even if the user gave none. Without it, a DOS argument that begins
    // with "--" and stood behind the user's own "--" would be read as a host option on the next
    // pass.
    options.push_back("--");
    options.insert(options.end(), dos.begin(), dos.end());
    return options;
}

// Works in layers: the settings file, then the options over it, then what depends on several
// options together. In that last part the folder drives come first, then the CD drive's letter,
// which depends on them, then the checks of free space and start directory, which need both, and
// finally the DOS command line, which needs the start directory. `takes_medium` selects which
// program's options are accepted.
Settings parse_command_line(const std::vector<std::string>& args, const std::string& dos_name, const Environment& env,
                            bool takes_medium) {
    Settings settings;
    // With --help among the words the settings file is not read, so nothing in it can keep the
    // help from being shown.
    bool asked_help = std::find(args.begin(), args.end(), "--help") != args.end();
    FileSettings file;
    if (!asked_help) {
        file = read_settings_file(env);
        settings.settings_file = file.file;
        if (!file.file.empty()) settings.inputs.push_back({file.file, "the settings file " + file.file.string()});
        // Only the values the file really gave are copied; the rest keep the Settings defaults.
        // Its drive-c is used further down, and only if no option maps C:.
        if (file.scaling) settings.scaling = *file.scaling;
        if (file.fullscreen) settings.fullscreen = *file.fullscreen;
        if (file.volume) settings.volume = *file.volume;
        if (file.sound) settings.sound_device = *file.sound == "default" ? "" : *file.sound;
    }
    Parse p(settings, env);
    const For program = takes_medium ? For::Installer : For::Player;
    // Declared outside the loop because it is needed afterwards: when the loop ends, it is the
    // index of the first DOS argument.
    size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            ++i;
            break;
        }
        // Short names begin with a single '-', so they must be tried before the test that ends the
        // options. They are applied with an empty value and take none from the next word, so an
        // alias suits only a switch.
        if (const OptionInfo* option = find_alias(arg)) {
            option->apply(p, "");
            // After --help or --version the Settings go back without drives, clock or DOS command
            // line, so the caller has to look at help and version before using the rest.
            if (p.done) return settings;
            continue;
        }
        if (arg.rfind("--", 0) != 0) break;
        size_t eq = arg.find('=');
        std::string name = arg.substr(0, eq);
        const OptionInfo* option = find_option(name, program);
        if (!option) {
            // A second lookup for any program tells a misplaced option from an unknown one, so the
            // message can name the program it belongs to.
            const OptionInfo* other = find_option(name);
            if (!other) throw Error("unknown option " + name);
            // The other program's option, refused as such before its value is asked for.
            throw Error(name + " is an option of " +
                        (other->only == For::Installer ? "quarvel-install" : "quarvel-fli") +
                        (other->refusal ? std::string(" (") + other->refusal + ")" : ""));
        }
        std::string value;
        if (!option->value) {
            if (eq != std::string::npos) throw Error("option " + name + " takes no value");
        } else if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
        } else {
            // A separate word beginning with "--" is taken as the next option and not as a value;
            // such a value can still be given in the form NAME=VALUE.
            if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0)
                throw Error("option " + name + " needs a value " + option->value);
            value = args[++i];
        }
        option->apply(p, value);
        if (p.done) return settings;
    }

    // The medium claims both drive D: and the start directory, so options that name either are
    // refused rather than silently overridden.
    if (settings.medium) {
        if (p.drives.count('D')) throw Error("--medium and --drive D=... both name drive D:");
        if (p.cwd) throw Error("--medium starts in D:\\; it does not go with --cwd");
        if (p.medium_disc) {
            if (p.cue) throw Error("--medium " + *p.medium_disc + " is the CD drive D:; it does not go with --cd");
            pc::CdDriveConfig drive;
            // Drive numbers count from A: as 0, so D: is 3.
            drive.drive_number = 'D' - 'A';
            std::vector<fs::path> read;
            drive.disc = load_disc(*settings.medium, "--medium " + *p.medium_disc, &read);
            add_disc_files(settings, "--medium " + *p.medium_disc, read);
            if (!drive.disc->files) throw Error("--medium " + *p.medium_disc + ": the disc holds no files, only audio");
            settings.machine.cd_drives.push_back(drive);
        } else {
            p.drives['D'] = *settings.medium;
            // An installation medium is read, never written, as a CD would be.
            p.read_only.insert('D');
        }
    }
    // Drives: D: is the current folder, C: a folder of our own, unless mapped otherwise.
    if (!p.drives.count('D') && !p.medium_disc) {
        std::error_code ec;
        if (env.cwd.empty() || !fs::is_directory(env.cwd, ec)) throw Error("the current folder is not readable");
        p.drives['D'] = env.cwd;
    }
    // Evaluated only when C: is unmapped, because both functions create their folder if it is
    // missing; with --drive C=DIR nothing is created.
    if (!p.drives.count('C'))
        p.drives['C'] = file.drive_c ? settings_drive_c(*file.drive_c, file.file) : default_drive_c(env);
    settings.machine.drives.clear();
    for (const auto& [letter, folder] : p.drives) settings.machine.drives[letter] = folder;
    // The folders must be in place first. Each read-only letter also has a folder in p.drives, so
    // this adds no entries. The free space line below can add one without a folder, for a CD
    // drive's letter; that is why other code asks mapped() and not just whether the letter is
    // present.
    for (char letter : p.read_only) settings.machine.drives[letter].read_only = true;
    for (const auto& [letter, mb] : p.free_mb) settings.machine.drives[letter].free_mb = mb;
    settings.machine.start_drive = 'D';
    settings.machine.start_dir = "\\";

    if (p.cue) {
        fs::path file = fs::path(*p.cue).is_absolute() ? fs::path(*p.cue) : env.cwd / *p.cue;
        // The map is sorted by letter, so its last key is the highest one; C: is in it by now, so
        // it is not empty. With C: and D: mapped the disc becomes number 'D' + 1 - 'A' = 4, which
        // is E:.
        char highest = p.drives.rbegin()->first;
        if (highest >= 'Z') throw Error("--cd: no drive letter left after " + std::string(1, highest) + ":");
        pc::CdDriveConfig drive;
        drive.drive_number = uint8_t(highest + 1 - 'A');
        std::vector<fs::path> read;
        drive.disc = load_disc(file, "--cd " + *p.cue, &read);
        add_disc_files(settings, "--cd " + *p.cue, read);
        settings.machine.cd_drives.push_back(drive);
    }
    // Free space is set for a drive the run has: a folder, a file system or a CD drive.
    for (const auto& [letter, mb] : p.free_mb) {
        // The letter is copied into the lambda under a new name because it is a structured
        // binding, which C++ before C++20 does not let a lambda capture directly.
        const bool cd = std::any_of(settings.machine.cd_drives.begin(), settings.machine.cd_drives.end(),
                                    [l = letter](const pc::CdDriveConfig& d) { return d.drive_number == l - 'A'; });
        if (!p.drives.count(letter) && !cd)
            throw Error("--free-mb " + std::string(1, letter) + "=" + std::to_string(mb) + ": drive " +
                        std::string(1, letter) + ": is not mapped");
    }
    if (p.cwd) apply_cwd(*p.cwd, settings);
    if (p.input) {
        fs::path file = fs::path(*p.input).is_absolute() ? fs::path(*p.input) : env.cwd / *p.input;
        std::error_code ec;
        if (fs::is_directory(file, ec)) throw Error("--input " + *p.input + ": is a folder, not an input script");
        settings.script = load_script(file);
        settings.inputs.push_back({file, "--input " + *p.input});
    }

    // Only a headless run without --realtime is free of the host clock; with a window --realtime
    // changes nothing.
    settings.machine.clock = settings.headless && !p.realtime ? pc::ClockMode::Virtual : pc::ClockMode::RealTime;
    settings.machine.host_clock = env.host_clock;
    settings.machine.fm_skip_silence = !env.fm_full_synthesis;
    // A limit given as 0 is still a given one, so "--time-limit 0" lifts the default of a headless
    // run.
    settings.machine.time_limit_s = p.time_limit ? *p.time_limit : (settings.headless ? kDefaultTimeLimitS : 0);

    // The DOS command line: the program's own path, then the arguments as given.
    std::string dos_dir = settings.machine.start_dir;
    // The root already ends in a backslash and other directories do not: "\" gives "D:\NAME",
    // "\ANI" gives "D:\ANI\NAME".
    if (dos_dir.back() != '\\') dos_dir += '\\';
    settings.dos_argv.push_back(std::string(1, settings.machine.start_drive) + ":" + dos_dir + dos_name);
    for (; i < args.size(); ++i) {
        bool all_mapped = false;
        std::string converted = pc::utf8_to_cp437(args[i], &all_mapped);
        // A host file named by its path may have any name: it becomes a
        // DOS name of its own (map_host_file_arguments).
        std::error_code ec;
        fs::path as_file = fs::path(args[i]).is_absolute() ? fs::path(args[i]) : env.cwd / args[i];
        // A word counts as a host file only if it contains a '/' and names a regular file; without
        // the '/', a plain DOS argument could be confused with a file that happens to lie in the
        // current folder.
        bool host_file = args[i].find('/') != std::string::npos && fs::is_regular_file(as_file, ec);
        if (!all_mapped && !host_file)
            throw Error("argument '" + args[i] + "' has characters that code page 437 lacks");
        // Both lists grow together, so dos_argv[n] belongs to host_args[n - 1], the program's own
        // path being dos_argv[0]. map_host_file_arguments depends on this offset.
        settings.dos_argv.push_back(std::move(converted));
        settings.host_args.push_back(args[i]);
    }
    return settings;
}

// Replaces each DOS argument that is the path of a host file by "X:\NAME", where X: is a drive
// whose root is the file's folder. It needs the arguments and drives left by parse_command_line
// and changes both, so it must run before a machine is built from the Settings.
void map_host_file_arguments(Settings& settings, const Environment& env) {
    auto& drives = settings.machine.drives;
    for (size_t i = 1; i < settings.dos_argv.size(); ++i) {
        // The host's own spelling is preferred because characters outside code page 437 are lost
        // in dos_argv; converting back serves only where host_args has no matching entry.
        const std::string host_arg = i - 1 < settings.host_args.size() ? settings.host_args[i - 1]
                                                                       : pc::cp437_to_utf8(settings.dos_argv[i]);
        if (host_arg.find('/') == std::string::npos) continue;
        fs::path file = fs::path(host_arg).is_absolute() ? fs::path(host_arg) : env.cwd / host_arg;
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) {
            // Left to the program as it stands, with a note for the person:
            // DOS finds no file there, whatever the host has by that name.
            std::string full = file.lexically_normal().string();
            // The full path is added only when it differs from what was typed, as for a relative
            // path.
            std::string named = host_arg + (full == host_arg ? "" : " (" + full + ")");
            const fs::file_status status = fs::status(file, ec);
            if (!fs::exists(status)) settings.notes.push_back("no such file: " + named);
            else if (fs::is_directory(status)) settings.notes.push_back("not a file but a folder: " + named);
            else settings.notes.push_back("not a file but a device, FIFO or socket: " + named);
            continue;
        }
        if (is_disc_image(file))
            throw Error("'" + host_arg + "' is a CD image: put it in the CD drive with --cd " + host_arg +
                        " and name the file on the disc (for example --cwd 'E:\\ANI' -- intro.dat)");
        // Follows links, so the folder and name used below are those of the real file. If that
        // fails, the argument stays as it is.
        file = fs::weakly_canonical(file, ec);
        if (ec) continue;
        settings.inputs.push_back({file, "the file " + host_arg + " of the DOS command line"});
        const std::string name = file.filename().string();
        const fs::path folder = file.parent_path();
        // The name DOS shows for the file, its own or an alias; a DOS name
        // keeps the host's spelling, and an alias a lower-case extension, so
        // that a lower-case ".dat" still names the player's song.
        auto shown = pc::Dos::dos_name_of(folder, name);
        if (!shown) throw Error("'" + host_arg + "': DOS cannot see " + name);
        std::string dos_name = *shown;
        bool all_mapped = false;
        const std::string host_cp437 = pc::utf8_to_cp437(name, &all_mapped);
        // For "song.dat" DOS shows "SONG.DAT", which equals the host name in upper case, so the
        // argument keeps "song.dat". If the two differ, DOS shows an alias, and only the case of
        // its extension is adjusted.
        if (all_mapped && pc::dos_upper(host_cp437) == dos_name) {
            dos_name = host_cp437;
        } else if (size_t host_dot = name.rfind('.'), dot = dos_name.rfind('.');
                   host_dot != std::string::npos && dot != std::string::npos) {
            const std::string ext = name.substr(host_dot + 1);
            // True when the host's extension has no capital A to Z: ".dat" turns the alias's
            // ".DAT" into ".dat", while ".Dat" leaves it in upper case.
            const bool lower = std::none_of(ext.begin(), ext.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
            if (lower) {
                for (size_t k = dot + 1; k < dos_name.size(); ++k)
                    dos_name[k] = char(std::tolower(static_cast<unsigned char>(dos_name[k])));
            }
        }
        char letter = 0;
        // Compares the folders themselves and not their spelling, so a drive mapped through a link
        // is recognised. Only a drive's root counts: with D: on /games, a file in /games/ani gets
        // a drive of its own. If several drives share the folder, the lowest letter is taken.
        for (const auto& [l, spec] : drives) {
            if (!spec.folder.empty() && fs::equivalent(spec.folder, folder, ec)) {
                letter = l;
                break;
            }
        }
        if (!letter) {
            // The first letter after every drive and CD drive there is.
            char highest = 0;
            // The map runs in ascending order, so the last mapped letter seen is the highest. With
            // C: and D: mapped and a CD drive at E:, the new drive is F:.
            for (const auto& [l, spec] : drives) {
                if (spec.mapped()) highest = l;
            }
            if (!highest) highest = 'C';
            for (const auto& cd : settings.machine.cd_drives) highest = std::max(highest, char('A' + cd.drive_number));
            if (highest >= 'Z') throw Error("'" + host_arg + "': no drive letter left for its folder");
            letter = char(highest + 1);
            // The new drive goes into the machine's own map, so a later argument from the same
            // folder finds it in the search above and shares the letter.
            drives[letter].folder = folder;
        }
        settings.dos_argv[i] = std::string(1, letter) + ":\\" + dos_name;
        // Keyed by the position in dos_argv, this keeps the real file name, which the DOS name may
        // have shortened.
        settings.host_names[i] = name;
    }
}

// Breaks the text at spaces into lines of at most 80 columns. The first line gets no indent and
// only first_width columns, because the caller has already written something in front of it; later
// lines get `indent` blanks and the remaining columns. Runs of spaces shrink to one, and the
// result ends with a newline even for an empty text.
std::string wrap(const std::string& text, size_t indent, size_t first_width) {
    constexpr size_t kWidth = 80;
    std::string out, line;
    size_t room = first_width;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(' ', pos);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(pos, end - pos);
        pos = end + 1;
        if (word.empty()) continue;
        // The 1 is the space before the word: with room for 8, "aaaa" takes "bbb" (4 + 1 + 3 = 8)
        // but not "bbbb". A word longer than the room is left whole on a line of its own, and the
        // first test keeps an empty line from being written before it.
        if (!line.empty() && line.size() + 1 + word.size() > room) {
            out += line + "\n" + std::string(indent, ' ');
            line.clear();
            room = kWidth - indent;
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return out + line + "\n";
}

// Builds the whole help from kOptions and host_keys(). `medium` plays the part of takes_medium in
// parse_command_line, so both must be given the same value for the help to list the options that
// are accepted.
std::string help_text(const std::string& host_name, const std::string& about, bool medium,
                      const std::string& exit_status) {
    constexpr size_t kColumn = 24;
    std::string text = "Usage: " + host_name + " [HOST OPTION]... [--] [DOS ARGUMENTS]\n\n" + about;
    if (!about.empty() && about.back() != '\n') text += "\n";
    if (!about.empty()) text += "\n";
    text += wrap(
        "The host options come first and begin with --; a lone -- or the first other argument "
        "starts the DOS command line, which the program sees unchanged.",
        0, 80);
    text += "\nOptions:\n";
    for (const OptionInfo& o : kOptions) {
        if (o.only == (medium ? For::Player : For::Installer)) continue;
        // The short name is written out here for --help alone and not taken from the row's alias,
        // so another row with an alias needs a change here to show it.
        std::string head = std::string("  ") + (std::string_view(o.name) == "--help" ? "-h, " : "") + o.name +
                           (o.value ? std::string(" ") + o.value : "");
        // At least two blanks must separate the option from its text. "  --audio-out FILE.wav" is
        // 22 characters and just fits the 24 columns; a longer head gets a line to itself and the
        // text starts below it.
        if (head.size() + 2 > kColumn) {
            text += head + "\n" + std::string(kColumn, ' ');
        } else {
            head.resize(kColumn, ' ');
            text += head;
        }
        text += wrap(o.help, kColumn, 80 - kColumn);
    }
    text += "\n" + wrap(
                       "Drive D: is the current folder and C: is $XDG_DATA_HOME/quarvel/c (or "
                       "~/.local/share/quarvel/c) unless mapped otherwise; the first letter after them goes "
                       "to the CD drive of --cd.",
                       0, 80);
    text += "\n" + wrap(
                       "Settings file: $XDG_CONFIG_HOME/quarvel/quarvel.conf (or ~/.config/quarvel/quarvel.conf), "
                       "NAME = VALUE lines: scale, fullscreen (yes or no), volume, drive-c (a folder), sound "
                       "(default, none or a device); the options above win over it.",
                       0, 80);
    text += "\nWindow keys (never passed to the DOS program):\n";
    constexpr size_t kKeyColumn = 16;
    for (const HostKey& k : host_keys()) {
        std::string head = std::string("  ") + k.keys;
        // Pads the keys to the column, but would also cut a longer text, so with the two leading
        // blanks `keys` has 14 characters at most.
        head.resize(kKeyColumn, ' ');
        text += head + wrap(k.what, kKeyColumn, 80 - kKeyColumn);
    }
    text += "\n" + wrap(
                       "The window's message line, drawn over the foot of the picture (never into captures, "
                       "screenshots or videos), says what a window key did, every failure the host knows the "
                       "reason for, and how the run ended; it fades after a few seconds. The first window says "
                       "that Alt+H lists the window keys.",
                       0, 80);
    // The caller's text about its own exit statuses comes first, followed by the ones listed here.
    std::string status = exit_status.empty() ? "" : exit_status + "; ";
    status +=
        "2 a bad host option, a missing folder, an output that would replace a file the run reads or "
        "another output, or an output that could not be written; 3 the time limit ended the run; "
        "130 the window was closed, Ctrl-C pressed or SIGTERM, SIGHUP or SIGQUIT received.";
    text += "\nExit status:\n  " + wrap(status, 2, 78);
    return text;
}

}  // namespace host
