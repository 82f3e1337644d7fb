// quarvel-install: the game's installer on the virtual PC.
#include <cstdio>
#include <string>

#include "host/run/runner.h"
#include "installer/copy.h"
#include "installer/install.h"
#include "pc/cp437.h"
#include "pc/disc/volume.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace {

// The disc image or drive in the CD drive `letter`, as it was named
// ("game.iso", "/dev/sr0"); empty when the drive is a folder.
std::string disc_in(const pc::MachineConfig& cfg, char letter) {
    for (const pc::CdDriveConfig& cd : cfg.cd_drives) {
        if (char('A' + cd.drive_number) != letter || !cd.disc || !cd.disc->files) continue;
        std::string shown = cd.disc->files->shown();  // "--medium game.iso"
        if (size_t blank = shown.find(' '); shown.rfind("--", 0) == 0 && blank != std::string::npos)
            shown = shown.substr(blank + 1);
        return shown;
    }
    return "";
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
    if (!inst::run_open) return "";
    std::string text = "copying: " + std::to_string(inst::copied.files);
    if (totals.known) text += " of " + std::to_string(totals.files);
    text += " files, " + megabytes(inst::copied.bytes);
    if (totals.known) text += " of " + megabytes(totals.bytes);
    return text + " MB";
}

// What the terminal learns beyond the installer's own closing text: that a
// copy run was cut off from outside, or where the installer looked for a
// medium that was not there and how to give it one.
std::string end_note(pc::Machine& machine, bool ended_by_host) {
    if (ended_by_host) {
        return inst::run_open ? "the installation was interrupted: each file of the destination is complete "
                                "or as it was before"
                              : "";
    }
    // WIN on a machine where the game is installed ends before anything
    // is shown (the resource path is set only after that test).
    if (inst::win && !inst::res_p[0]) {
        std::string where = inst::pfad[0] ? " in " + pc::cp437_to_utf8(inst::pfad) : "";
        return "the game is installed already" + where + ", and with WIN the installer then ends at once";
    }
    if (!inst::missing_file) {
        // A copy run that went through: where its files are on the host.
        if (inst::ende || !inst::copied.files) return "";
        std::string where = pc::cp437_to_utf8(inst::pfad);
        std::string note = "installed " + std::to_string(inst::copied.files) + " files (" +
                           megabytes(inst::copied.bytes) + " MB) in " + where;
        if (auto host_dir = machine.dos().resolve(inst::pfad, true)) note += ": the folder " + host_dir->string();
        return note;
    }
    const pc::MachineConfig& cfg = machine.config();
    std::string dir = std::string(1, cfg.start_drive) + ":" + cfg.start_dir;
    std::string note = "no installation medium: " + std::string(inst::missing_file) + " is not in " +
                       pc::cp437_to_utf8(dir);
    if (std::string disc = disc_in(cfg, cfg.start_drive); !disc.empty()) {
        // The disc that was named is not the game's: naming a folder instead
        // would be no help.
        return note + " (the disc " + disc + "): it is not the game's installation disc; name the game's disc, "
                      "its image or its folder with --medium";
    }
    if (auto host_dir = machine.dos().resolve(dir, true)) note += " (" + host_dir->string() + ")";
    note += "; name the medium's folder with --medium DIR";
    return note;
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
    "Keys: Enter confirms, Esc cancels; in the destination field and at the\n"
    "questions a left click confirms and a right click cancels too, while the\n"
    "notice and the result box take keys only. Esc during the copy stops it.\n"
    "When the installer has ended, the window shows its closing text until a\n"
    "key, a click or closing the window; its own keys (pause, sound,\n"
    "fullscreen, screenshot; Alt+H shows them in the window) are listed below.\n";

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
    return host::run(argc, argv, program);
}
