// Host paths among the DOS arguments (map_host_file_arguments), one
// argument a line, in a folder of names DOS shows by an alias or not at all
// (long names, case twins, UTF-8, links out and dangling, a FIFO). An
// argument that was mapped names, through the machine's DOS, the very file
// it named on the host.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/base/error.h"
#include "host/run/options.h"
#include "pc/cp437.h"
#include "pc/dos.h"

namespace {

namespace fs = std::filesystem;

// Built once per process and shared by all inputs, so the drives see the same names every time.
// Each regular file under work holds its own relative name as content.
const fs::path& folder() {
    static const fs::path dir = [] {
        fs::path d = fuzz::fresh_folder("host_paths");
        const fs::path w = d / "work";
        for (const char* name :
             {"AKT1.FLI", "My Wave Animation.fli", "verylongname.fli", "DUP.DAX", "dup.dax", "intro.dat", "x.y.z",
              "\xc3\xa4\xc3\xb6\xc3\xbc.dat", "anims/wave.FLI", "anims/deeper/LONGER NAME.dat", "anims/.hidden"})
            fuzz::write_file(w / name, std::string(name));
        fs::create_directories(d / "outside");
        fuzz::write_file(d / "outside" / "secret.txt", std::string("secret"));
        std::error_code ec;
        fs::create_symlink("../outside/secret.txt", w / "anims" / "out.lnk", ec);
        fs::create_symlink("missing.fli", w / "anims" / "dangling.fli", ec);
        fs::create_symlink("AKT1.FLI", w / "inside.fli", ec);
        ::mkfifo((w / "pipe.fli").c_str(), 0644);
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& dir = folder();
    host::Environment env;
    env.cwd = dir / "work";
    host::Settings s;
    s.machine = fuzz::small_machine(1);
    // C: is the folder that out.lnk leads to, so the link's target also lies on a drive; D: is the
    // host's current folder.
    s.machine.drives['C'] = dir / "outside";
    s.machine.drives['D'] = env.cwd;
    s.dos_argv = {"D:\\FLI.EXE"};
    std::string text(reinterpret_cast<const char*>(data), size);
    // The bound is <= so that empty text still gives one empty piece. "a\n" gives "a" (0 to 1),
    // then "" at 2, and at = 3 ends the loop.
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        bool all_mapped = false;
        std::string arg = pc::utf8_to_cp437(text.substr(at, end - at), &all_mapped);
        // The check below turns the argument back into UTF-8 to find the host file, so a line that
        // did not convert completely is left out.
        if (all_mapped) s.dos_argv.push_back(arg);
        at = end + 1;
    }
    // The mapping rewrites dos_argv in place; the copy keeps the host spelling, matched by index,
    // hence the size check.
    const std::vector<std::string> before = s.dos_argv;
    try {
        host::map_host_file_arguments(s, env);
    } catch (const host::Error&) {
        return 0;
    }
    if (s.dos_argv.size() != before.size()) __builtin_trap();
    fuzz::QuietFrontend fe;
    pc::Machine machine(s.machine, &fe);
    for (size_t i = 1; i < before.size(); ++i) {
        if (s.dos_argv[i] == before[i]) continue;
        const std::string host_arg = pc::cp437_to_utf8(before[i]);
        const fs::path named = fs::path(host_arg).is_absolute() ? fs::path(host_arg) : env.cwd / host_arg;
        const std::string& mapped = s.dos_argv[i];
        // The length test comes first as it guards the indexing, and count comes before at, which
        // throws for an absent drive. "D:\" alone has 3 characters and names no file.
        if (mapped.size() < 4 || mapped[1] != ':' || mapped[2] != '\\' || !s.machine.drives.count(mapped[0]) ||
            s.machine.drives.at(mapped[0]).folder.empty())
            __builtin_trap();
        auto found = machine.dos().resolve(mapped, true);
        std::error_code ec;
        // Compares file identity, not spelling, so an alias or link may differ in name. An error
        // also yields false and traps.
        if (!found || !fs::equivalent(*found, named, ec)) __builtin_trap();
    }
    return 0;
}
