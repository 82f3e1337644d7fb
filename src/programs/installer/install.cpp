#include "installer/install.h"

#include <cstring>

#include "installer/copy.h"
#include "installer/fit.h"
#include "installer/font.h"
#include "installer/msgbox.h"
#include "installer/path.h"
#include "installer/startup.h"
#include "common/text.h"
#include "kit/kit.h"
#include "music/install_music.h"
#include "pc/ascii.h"
#include "pcservices/admi.h"
#include "pcservices/timer.h"
#include "pcservices/xms.h"
#include "pictures/box.h"
#include "pictures/pcx.h"
#include "vesa/vesa.h"

namespace inst {

char pfad[kPathSize] = "c:\\QUARVEL";
char res_p[kPathSize] = "";
int16_t win = 0;
int16_t ende = 1;
int16_t run_open = 0;
const char* missing_file = nullptr;
int16_t record_failed = 0;
pc::RealAddr ctrl_br = 0, ctrl_c = 0, crtiticl = 0;

namespace {

bool vectors_saved = false;
// An installation exists: recognised at start or made by this run.
bool installed = false;

const char* const kMarkers[5] = {"\\quarvel.exe", "\\belm.exe", "\\ostk.exe", "\\grf\\ku.dax", "\\res\\w_nest.tsm"};
const char* const kTree[4] = {"\\res", "\\grf", "\\mus", "\\ani"};

const char* const kStartHint =
    "\nGeben Sie QUARVEL ein und dr\x81"
    "cken dann die ENTER Taste,\num Quarvel zu starten";
const char* const kAbortText = "\nInstallation von Quarvel abgebrochen.";

const char* const kWinLines[5] = {
    "                                  ",
    "Benutzen Sie f\x81r die R\x81"
    "ckkehr zu  ",
    "WINDOWS die ALT-ESC-Tasten.       ",
    "Benutzen Sie nicht die WINDOWS-   ",
    "Taste!!                           ",
};

bool file_exists(const char* name) {
    pc::DosFile* f = pc::dos_fopen(name, "rb");
    if (!f) return false;
    pc::dos_fclose(f);
    return true;
}

// The directory pfad names: a bare drive (C:) stands for its root (C:\),
// as the files copied there and the game's "\FILE" after the record show.
const char* pfad_dir(char* buf) {
    if (std::strlen(pfad) != 2) return pfad;
    buf[0] = pfad[0];
    buf[1] = ':';
    buf[2] = '\\';
    buf[3] = 0;
    return buf;
}

// pfad + suffix (which begins with a backslash) into out; false when it
// does not fit. A root such as C:\ lends its own backslash.
bool with_suffix(char* out, size_t size, const char* suffix) {
    size_t a = std::strlen(pfad);
    if (a > 0 && pfad[a - 1] == '\\' && suffix[0] == '\\') ++suffix;
    size_t b = std::strlen(suffix);
    if (a + b + 1 > size) return false;
    std::memcpy(out, pfad, a);
    std::memcpy(out + a, suffix, b + 1);
    return true;
}

// Reads the ini file into pfad; 1 when it names a path. The path ends at
// its zero byte or at a line end an editor may have added; an empty path
// names no installation and leaves the default.
int16_t read_ini() {
    pc::DosFile* f = pc::dos_fopen(kIniFile, "rb");
    if (!f) return 0;
    char buf[kPathSize];
    size_t n = pc::dos_fread(buf, 1, kPathSize - 1, f);
    pc::dos_fclose(f);
    buf[n] = 0;
    buf[std::strcspn(buf, "\r\n")] = 0;
    free_s(buf);
    size_t len = std::strlen(buf);
    // One trailing backslash goes (C:\ is the bare drive C:).
    if (len > 0 && buf[len - 1] == '\\') buf[--len] = 0;
    if (len == 0) return 0;
    std::memcpy(pfad, buf, len + 1);
    return 1;
}

int16_t recognise() {
    if (!read_ini()) return 0;
    for (const char* marker : kMarkers) {
        char name[kPathSize + 20];
        if (!with_suffix(name, sizeof name, marker) || !file_exists(name)) return 0;
    }
    return 1;
}

void notice_box() {
    int16_t wis2 = win ? o_box(20, 20, 296, 127) : o_box(20, 20, 216, 42);
    char line[40];
    std::strcpy(line, "Lesen Sie bitte auch die");
    gr2str(24, 24, line, 6);
    std::strcpy(line, "Files READ.ME und ANI.TXT!");
    gr2str(24, 41, line, 6);
    if (win) {
        for (int i = 0; i < 5; ++i) {
            std::strcpy(line, kWinLines[i]);
            gr2str(24, int16_t(58 + 17 * i), line, 6);
        }
    }
    int key = wait_key();
    s_box(wis2);
    if (key == 27) pc::dos_exit(0);
}

void copy_run() {
    ende = 0;
    run_open = 1;
    char src[kPathSize];
    if (pc::dos_getcwd(src, 95) != 0) src[0] = 0;
    free_s(src);
    int16_t wis2 = o_box(20, 20, 200, 42);
    char line[32];
    std::strcpy(line,
                "DR\x9A"
                "CKEN SIE ESC, UM DIE");
    gr2str(24, 24, line, 6);
    std::strcpy(line, "INSTALLATION ZU BEENDEN.");
    gr2str(24, 41, line, 6);
    int16_t wis = o_box(50, 400, 540, 60);
    if (!src[0]) {
        // A source that cannot be named cannot be copied from.
        err(1, "Kann Quellverzeichnis nicht lesen.", nullptr, nullptr, nullptr);
        ende = 1;
    } else if (!ins_list(src, pfad)) {
        missing_file = "TARVENT.INS";
        err(1, "TARVENT.INS fehlt.", "Installation gescheitert.", nullptr, nullptr);
        ende = 1;
    }
    s_box(wis);
    s_box(wis2);
}

}  // namespace

void dummy1() {}

void set_breaks() {
    ctrl_br = pc::getvect(0x1B);
    ctrl_c = pc::getvect(0x23);
    crtiticl = pc::getvect(0x24);
    vectors_saved = true;
    pc::RealAddr h = pc::far_proc(dummy1);
    pc::setvect(0x1B, h);
    pc::setvect(0x23, h);
    pc::setvect(0x24, h);
}

int16_t write_ini() {
    pc::DosFile* f = pc::dos_fopen(kIniTemp, "wb");
    if (!f) return 0;
    size_t n = std::strlen(pfad) + 1;
    bool ok = pc::dos_fwrite(pfad, 1, n, f) == n;
    if (pc::dos_fclose(f) != 0) ok = false;
    if (ok && pc::dos_rename(kIniTemp, kIniFile) == 0) return 1;
    pc::dos_remove(kIniTemp);
    return 0;
}

// A program starts with its modules as loaded from disk.
void program_start() {
    install_reset_state();
    startup_reset_state();
    msgbox_reset_state();
    font_reset_state();
    admi_reset_state();
    path_reset_state();
    xms_reset_state();
    box_reset_state();
    pcx_reset_state();
    fit_reset_state();
    reset_state();
    install_mus::reset_state();
    kit::reset_state();
    timer_reset_state();
}

int install_main(int argc, char** argv) {
    program_start();
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && (pc::starts_nocase(argv[i], "WIN") || pc::starts_nocase(argv[i], "/WIN"))) win = 1;
    }
    int16_t is_ins = recognise();
    if (win && is_ins) return 0;
    installed = is_ins != 0;

    std::strcpy(res_p, "res\\");
    if (!init_ed(0)) pc::dos_exit(0);

    if (is_ins && get1ok(20, 20, "Programm ist schon   installiert.         Fortfahren?") != 0) pc::dos_exit(0);

    notice_box();

    if (!get_path(pfad)) pc::dos_exit(0);

    // Installing into the source's own directory would write over the files
    // it reads.
    char src[kPathSize], root[4];
    if (pc::dos_getcwd(src, 95) == 0 && pc::dos_samefile(pfad_dir(root), src)) {
        err(1, "Ziel und Quelle sind", "dasselbe Verzeichnis.", nullptr, nullptr);
        err(1, "Installation unterbrochen.", nullptr, nullptr, nullptr);
        pc::dos_exit(0);
    }

    for (const char* sub : kTree) {
        char path[kPathSize + 8];
        if (with_suffix(path, sizeof path, sub)) make_path(path);
    }

    copy_run();

    // The record is written before success is shown: without it the
    // installation is not found again.
    bool recorded = !ende && write_ini();
    run_open = 0;
    if (ende) {
        err(1, "Installation unterbrochen.", nullptr, nullptr, nullptr);
    } else if (!recorded) {
        record_failed = 1;
        err(1, "Kann C:\\QUARVEL.INI nicht schreiben.", "Installation gescheitert.", nullptr, nullptr);
    } else {
        installed = true;
        err(0, "Installation erfolgreich.", nullptr, nullptr, nullptr);
    }
    pc::dos_exit(0);
}

void end_pb() {
    if (vectors_saved) {
        pc::setvect(0x1B, ctrl_br);
        pc::setvect(0x23, ctrl_c);
        pc::setvect(0x24, crtiticl);
        vectors_saved = false;
    }
    install_mus::deini_mus();
    free_blocks();

    pc::Regs r;
    r.ax = 0x0003;
    pc::int86(0x10, r);

    m_init();
    r = pc::Regs{};
    r.ax = 0x000F;
    r.cx = 8;
    r.dx = 16;
    pc::int86(0x33, r);

    if (errv == 0 && installed) {
        pc::dos_puts(kStartHint);
        char d = pfad[0];
        if (d >= 'A' && d <= 'Z') pc::dos_setdisk(d - 'A');
        else if (d >= 'a' && d <= 'z') pc::dos_setdisk(d - 'a');
        char root[4];
        pc::dos_chdir(pfad_dir(root));
    } else {
        pc::dos_puts(kAbortText);
    }
}

void install_reset_state() {
    std::strcpy(pfad, "c:\\QUARVEL");
    res_p[0] = 0;
    win = 0;
    ende = 1;
    run_open = 0;
    missing_file = nullptr;
    record_failed = 0;
    copied = {};
    ctrl_br = ctrl_c = crtiticl = 0;
    vectors_saved = false;
    installed = false;
}

}  // namespace inst
