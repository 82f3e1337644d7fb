// The installer's main flow: options, recognition of an earlier
// installation, the dialog sequence, the copy run, the result and the ini
// file; the shutdown routine that every later end of the program runs.
#pragma once

#include <cstdint>

#include "installer/msgbox.h"
#include "pc/pc.h"

namespace inst {

constexpr int kPathSize = 96;  // pfad, res_p and the path buffers of the run

// Destination path: "c:\QUARVEL", the ini file's path, or what the user chose.
extern char pfad[kPathSize];
// Prefix of the resource files below the installation source.
extern char res_p[kPathSize];
// 1 when the WIN option was given.
extern int16_t win;
// Abort flag of the copy run: 1 after ESC or a failed file.
extern int16_t ende;
// 1 from the start of the copy run until its result is settled (the ini
// file written, or the run given up): a program ended meanwhile from outside
// leaves an interrupted installation.
extern int16_t run_open;
// A file of the medium that the start directory does not hold (the logo
// picture or the install list, as the installer names it), or nullptr.
extern const char* missing_file;
// 1 when the copy run went through but its record, C:\QUARVEL.INI, could
// not be written: the run failed.
extern int16_t record_failed;
// errv, the first argument of the last message box, selects the closing
// text; it lives with the message boxes (installer/msgbox.h).
// Vectors of INT 1Bh, 23h and 24h as found at start-up.
extern pc::RealAddr ctrl_br, ctrl_c, crtiticl;

// Where the installation is recorded, and the temporary file it is written
// through so that it is replaced in one step.
inline constexpr const char* kIniFile = "c:\\quarvel.ini";
inline constexpr const char* kIniTemp = "c:\\quarvel.$$$";

// The program's main. Every end after start-up goes through end_pb; the
// exit status is 0 on every path.
int install_main(int argc, char** argv);
// Every module of the installer back to its state as loaded from disk.
void program_start();
// Shutdown: vectors back, music off, memory and XMS freed, text mode, mouse
// reset, closing text: the start hint when the last message box was no
// failure and an installation exists (recognised at start or just made),
// otherwise the abort text.
void end_pb();
// Do-nothing handler for Ctrl-Break, Ctrl-C and critical errors.
void dummy1();
// Saves the vectors of INT 1Bh, 23h and 24h and installs dummy1 for all
// three; end_pb puts them back.
void set_breaks();

// Writes pfad and its zero byte as the ini file: through the temporary file,
// then renamed over the old one. 1 when the new file is in place; 0 leaves
// the old file as it was.
int16_t write_ini();

// Back to the state of a freshly loaded program (tests).
void install_reset_state();

}  // namespace inst
