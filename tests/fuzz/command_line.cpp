// The host's command line, one argument a line, read against a folder of a
// few files and folders (an input script, a cue sheet, odd names). What it
// accepts holds together: every drive is a folder, the start is on a mapped
// drive, the values are in their ranges.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/base/error.h"
#include "host/run/options.h"

namespace {

namespace fs = std::filesystem;

// Splits the input at newlines into arguments, hands them to host::parse_command_line with an
// environment that points into a prepared folder, and traps when an accepted result breaks a rule.
// folder() builds the tree on its first call and later inputs reuse it. A host::Error is an
// ordinary refusal and ends the input quietly; another exception would leave the target and count
// as a failure.
const fs::path& folder() {
    static const fs::path dir = [] {
        fs::path d = fuzz::fresh_folder("command_line");
        fuzz::write_file(d / "work" / "keys.txt", std::string("wait 100\nkey Enter\ntext ab\nmouse 3 4\nclick left\n"));
        fuzz::write_file(d / "work" / "track.bin", std::string(2352 * 20, '\0'));
        fuzz::write_file(d / "work" / "disc.cue", std::string("FILE \"track.bin\" BINARY\nTRACK 01 MODE1/2352\n"
                                                              "INDEX 01 00:00:00\n"));
        fuzz::write_file(d / "work" / "GAME" / "Sub Dir" / "AKT1.FLI", std::string("fli"));
        fuzz::write_file(d / "work" / "verylongname" / "x.dat", std::string("x"));
        fuzz::write_file(d / "work" / "\xc3\xa4\xc3\xb6\xc3\xbc" / "y.dat", std::string("y"));
        fs::create_directories(d / "medium");
        fs::create_directories(d / "home");
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& dir = folder();
    std::vector<std::string> args;
    std::string text(reinterpret_cast<const char*>(data), size);
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        args.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    host::Environment env;
    env.cwd = dir / "work";
    env.xdg_data_home = (dir / "xdg").string();
    env.home = (dir / "home").string();
    host::Settings s;
    try {
        s = host::parse_command_line(args, "FLI.EXE", env);
    } catch (const host::Error&) {
        return 0;
    }
    if (s.help || s.version) return 0;
    const pc::MachineConfig& m = s.machine;
    // A letter is mapped when its entry has a folder; other entries only
    // set the free space shown.
    auto mapped = [&m](char letter) {
        auto d = m.drives.find(letter);
        return d != m.drives.end() && !d->second.folder.empty();
    };
    if (!mapped(m.start_drive)) __builtin_trap();
    for (const auto& [letter, spec] : m.drives) {
        std::error_code ec;
        if (spec.file_system) __builtin_trap();
        if (!spec.folder.empty() && (letter < 'A' || letter > 'Z' || !fs::is_directory(spec.folder, ec)))
            __builtin_trap();
        if (spec.read_only && spec.folder.empty()) __builtin_trap();
    }
    for (const auto& cd : m.cd_drives) {
        if (cd.drive_number > 25 || mapped(char('A' + cd.drive_number))) __builtin_trap();
    }
    if (m.start_dir.empty() || m.start_dir[0] != '\\') __builtin_trap();
    if (s.dos_argv.empty() || s.dos_argv[0].rfind(std::string(1, m.start_drive) + ":", 0) != 0) __builtin_trap();
    if (m.conventional_kb < host::kMinMemoryKb || m.conventional_kb > host::kMaxMemoryKb) __builtin_trap();
    if (m.time_limit_s != 0 && (m.time_limit_s < host::kMinTimeLimitS || m.time_limit_s > 1e9)) __builtin_trap();
    return 0;
}
