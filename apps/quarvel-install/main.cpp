// quarvel-install: the game's installer on the virtual PC.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "host/run/runner.h"
#include "installer/copy.h"
#include "installer/install.h"
#include "installer/run_end.h"
#include "pc/cp437.h"
#include "pc/disc/volume.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace {

// The disc image or drive in the CD drive `letter`, as it was named
// ("game.iso", "/dev/sr0"); empty when the drive is a folder.
std::string disc_in(const pc::MachineConfig& cfg, char letter) {
    const pc::CdDriveConfig* cd = pc::disc_drive_at(cfg, letter);
    if (!cd) return "";
    std::string shown = cd->disc->files->shown();  // "--medium game.iso"
    if (size_t blank = shown.find(' '); shown.rfind("--", 0) == 0 && blank != std::string::npos)
        shown = shown.substr(blank + 1);
    return shown;
}

// The whole install list as the copy run will see it: its files and
// bytes, counted before the start on a machine of the same drives, so that
// the window can say how far the copy has come.
struct ListTotals {
    bool known = false;
    uint32_t files = 0;
    uint64_t bytes = 0;
} totals;

void count_list(const pc::MachineConfig& config) {
    totals = {};
    pc::MachineConfig probe_cfg = config;
    probe_cfg.xms_kb = 0;
    probe_cfg.mouse = false;
    probe_cfg.vesa.present = false;
    probe_cfg.time_limit_s = 0;
    probe_cfg.clock = pc::ClockMode::Virtual;  // counted at once, never paced
    probe_cfg.host_clock = nullptr;
    pc::Machine probe(probe_cfg);
    pc::Dos& dos = probe.dos();
    pc::DosFile* list = dos.open(inst::kListFile, "r");
    if (!list) return;
    std::string source = dos.cwd_path();
    if (source.empty() || source.back() != '\\') source += '\\';
    std::string line;
    bool more = true;
    while (more) {
        int c = dos.getc(list);
        more = c >= 0;
        if (more && c != '\n') {
            // Upper case, blanks out: the list line as the copy run reads it.
            if (c != ' ' && c != '\t' && c != '\r' && c != '\f') line += char(c >= 'a' && c <= 'z' ? c - 32 : c);
            continue;
        }
        const size_t cut = line.find_last_of("\\/");
        const bool names_file = cut == std::string::npos ? !line.empty() : cut + 1 < line.size();
        if (names_file) {
            if (!inst::list_line_safe(line.c_str())) break;  // the run stops here too
            pc::ffblk ff{};
            for (int found = dos.find_first(source + line, 0, &ff); found == 0; found = dos.find_next(&ff)) {
                std::string path = source + line.substr(0, cut == std::string::npos ? 0 : cut + 1) + ff.ff_name;
                if (path.find(".FLI") != std::string::npos) continue;  // animations stay on the medium
                ++totals.files;
                totals.bytes += ff.ff_fsize;
            }
        }
        line.clear();
    }
    dos.close(list);
    totals.known = true;
}

std::string megabytes(uint64_t bytes) {
    char s[32];
    std::snprintf(s, sizeof s, "%.1f", double(bytes) / (1024.0 * 1024.0));
    return s;
}

// The window's title during the copy: files and bytes of the whole list.
std::string copy_progress() {
    const inst::RunEnd now = inst::run_end();
    if (!now.copy_open) return "";
    std::string text = "copying: " + std::to_string(now.files_copied);
    if (totals.known) text += " of " + std::to_string(totals.files);
    text += " files, " + megabytes(now.bytes_copied);
    if (totals.known) text += " of " + megabytes(totals.bytes);
    return text + " MB";
}

// What the terminal learns beyond the installer's own closing text: that a
// copy run was cut off from outside, or where the installer looked for a
// medium that was not there and how to give it one.
std::string end_note(pc::Machine& machine, bool ended_by_host) {
    const inst::RunEnd end = inst::run_end();
    if (ended_by_host) {
        return end.copy_open ? "the installation was interrupted: each file of the destination is complete "
                               "or as it was before"
                             : "";
    }
    if (end.installed_already) {
        std::string where = end.destination[0] ? " in " + pc::cp437_to_utf8(end.destination) : "";
        return "the game is installed already" + where + ", and with WIN the installer then ends at once";
    }
    if (!end.missing_file) {
        // A copy run that went through: where its files are on the host.
        if (end.stopped || !end.files_copied) return "";
        std::string where = pc::cp437_to_utf8(end.destination);
        std::string files = std::to_string(end.files_copied) + " files (" + megabytes(end.bytes_copied) + " MB)";
        std::string host_dir;
        if (auto dir = machine.dos().resolve(end.destination, true)) host_dir = ": the folder " + dir->string();
        // The files are there, but the installer failed: without its record
        // the game is not found again.
        if (end.record_failed)
            return "the installation failed: C:\\QUARVEL.INI could not be written, so the game is not recorded as "
                   "installed (" +
                   files + " were copied to " + where + host_dir + ")";
        return "installed " + files + " in " + where + host_dir;
    }
    const pc::MachineConfig& cfg = machine.config();
    std::string dir = std::string(1, cfg.start_drive) + ":" + cfg.start_dir;
    std::string note = "no installation medium: " + std::string(end.missing_file) + " is not in " +
                       pc::cp437_to_utf8(dir);
    if (std::string disc = disc_in(cfg, cfg.start_drive); !disc.empty()) {
        // The disc that was named is not the game's: naming a folder instead
        // would be no help.
        return note + " (the disc " + disc +
               "): it is not the game's installation disc; name the game's disc, "
               "its image or its folder with --medium";
    }
    if (auto host_dir = machine.dos().resolve(dir, true)) note += " (" + host_dir->string() + ")";
    note += "; name the medium's folder with --medium DIR";
    return note;
}

// The files by which the installer recognises an installation below the
// folder C:\QUARVEL.INI names.
const char* const kMarkers[] = {"\\QUARVEL.EXE", "\\BELM.EXE", "\\OSTK.EXE", "\\GRF\\KU.DAX", "\\RES\\W_NEST.TSM"};

// A file read whole through DOS, up to 16 MB; nothing when it cannot be.
std::optional<std::string> dos_contents(pc::Dos& dos, const std::string& name) {
    pc::DosFile* f = dos.open(name.c_str(), "rb");
    if (!f) return std::nullopt;
    std::string data;
    char buf[8192];
    size_t n = 0;
    while ((n = dos.read(buf, 1, sizeof buf, f)) > 0 && data.size() < (16u << 20)) data.append(buf, n);
    dos.close(f);
    return data;
}

// Whether installing the demo medium (D:) would replace an installation
// of the game that is not the demo's. The installation is the one the
// installer itself would recognise, by C:\QUARVEL.INI; it is the demo's
// when each of its marker files that is there is the demo medium's file
// byte for byte (the game's own QUARVEL.EXE is not the demo's
// placeholder). Nothing is written to tell them apart, so an installation
// made before, by the game's own disc or by hand, is told apart as well.
std::string demo_conflict(const pc::MachineConfig& config) {
    pc::MachineConfig probe = config;
    probe.xms_kb = 0;
    probe.mouse = false;
    probe.vesa.present = false;
    probe.time_limit_s = 0;
    pc::Machine machine(probe);
    pc::Dos& dos = machine.dos();
    std::optional<std::string> ini = dos_contents(dos, "C:\\QUARVEL.INI");
    if (!ini) return "";
    // As the installer reads it: up to the zero byte or a line end, blanks
    // removed, one trailing backslash dropped.
    std::string dir = ini->substr(0, std::min(ini->find('\0'), ini->find_first_of("\r\n")));
    std::string kept;
    for (char c : dir) {
        if (c != ' ' && c != '\t' && c != '\f') kept += c;
    }
    if (!kept.empty() && kept.back() == '\\') kept.pop_back();
    if (kept.empty() || kept.size() > 100) return "";
    for (const char* marker : kMarkers) {
        std::optional<std::string> installed = dos_contents(dos, kept + marker);
        if (!installed) continue;
        std::optional<std::string> demo = dos_contents(dos, std::string("D:") + marker);
        if (demo && *demo == *installed) continue;
        std::string where = pc::cp437_to_utf8(pc::dos_upper(kept));
        if (auto host_dir = dos.resolve(kept, true)) where += " (" + host_dir->string() + ")";
        return where + " holds an installation of the game that is not the demo's (its " + std::string(marker + 1) +
               " is not the demo's): installing the demo there replaces the game's files with the demo's";
    }
    return "";
}

const char kAbout[] =
    "Installs the game from its installation medium (the current DOS\n"
    "directory, D:\\ by default, or --medium DIR, or the game's CD image:\n"
    "--medium game.iso): shows the logo with the title music, asks for the\n"
    "destination (default C:\\QUARVEL), copies every file of the install list\n"
    "TARVENT.INS and records the destination in C:\\QUARVEL.INI. A later run\n"
    "recognises the installation.\n"
    "\n"
    "DOS arguments:\n"
    "  WIN...       (any argument beginning with WIN or /WIN, any case) show the\n"
    "               notice for Windows users; end at once when the game is\n"
    "               already installed\n"
    "A first argument that names an existing folder or CD image by a path with\n"
    "'/' (/media/cdrom, ./game.iso) is the medium, as with --medium.\n"
    "\n"
    "Started with no medium named, in a folder that is none, the installer\n"
    "takes the game's disc from a CD drive (/dev/sr0, ...); with none there, the\n"
    "window shows a start screen: drop the disc image, its .cue, the disc's\n"
    "folder or its drive on it, or press Enter (or click) for the desktop's file\n"
    "chooser, F to choose a folder, D for the demo medium, Esc to close.\n"
    "The demo medium (D, --demo) never goes over an installation of the game\n"
    "that is not the demo's unless the person answers Y to the window's question\n"
    "that says so; headless that is refused with status 2.\n"
    "\n"
    "Keys: Enter confirms, Esc cancels; in the destination field and at the\n"
    "questions a left click confirms and a right click cancels too, while the\n"
    "notice and the result box take keys only. Esc during the copy stops it.\n"
    "When the installer has ended, the window shows its closing text until a\n"
    "key, a click or closing the window; its own keys (pause, sound,\n"
    "fullscreen, screenshot; Alt+H shows them in the window) are listed below.\n"
    "A failure before the start is shown in a window too when stderr is no\n"
    "terminal (a desktop launcher).\n";

}  // namespace

int main(int argc, char** argv) {
    host::Program program;
    program.host_name = "quarvel-install";
    program.window_name = "Quarvel installer";
    program.window_class = "org.quarvel.Installer";
    program.dos_name = "INSTALL.EXE";
    program.dos_main = inst::install_main;
    program.about = kAbout;
    program.exit_status = "0 (the installer's own, whatever happened)";
    program.takes_medium = true;
    program.end_note = end_note;
    program.prepare_progress = count_list;
    program.progress = copy_progress;
    program.install_list = "TARVENT.INS";
    program.demo_conflict = demo_conflict;
    return host::run(argc, argv, program);
}
