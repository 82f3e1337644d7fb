// The install list and the file copy: each line of "tarvent.ins" names files
// below the installation source (wildcards allowed); each match is copied
// into the same place below the destination in 8192-byte blocks with its
// progress in the progress box. ESC stops the run; so does a file that
// cannot be copied, after a message box that names it.
#pragma once

#include <cstdint>

namespace inst {

inline constexpr const char* kListFile = "tarvent.ins";
constexpr int kCopyBlock = 8192;
constexpr int kFilePathSize = 101;  // szSrc, szDst
constexpr int kListLineChars = 97;  // one read of the list
constexpr int kProgressCells = 66;
constexpr int kBarCells = 60;
constexpr int16_t kProgressX = 54;
constexpr int16_t kSrcRowY = 404, kDstRowY = 421, kBarRowY = 438;

// Full stops of the progress bar after `done` of `len` bytes: done * 60 /
// len, in 64-bit arithmetic so that large files do not overflow; a share
// below one dot (the first blocks of a file over 480 KB) or above the row
// is drawn as the full 60. 0 for an empty file.
int16_t bar_cells(uint32_t done, uint32_t len);

// True when a list line (upper case, blanks removed) stays below the source
// and destination directories: no ".." climbs above where the line starts.
// A drive or a leading backslash is no danger, as the line is put below
// both directories alike: there a drive names no file (D:\C:\AUTOEXEC.BAT)
// and the line is passed over, and a doubled backslash leads nowhere else.
bool list_line_safe(const char* line);

// Copies `name` from directory `from` to directory `to` (each with or
// without a trailing backslash). Files whose source path holds ".FLI" are
// passed over. The copy is written to a temporary file beside the
// destination and takes the destination's name only when complete, so the
// destination holds either its earlier content or the whole new file. A
// copy into the source's own directory or onto the source itself is
// refused. 1 = copied or passed over; 0 = failed: a message box named the
// file and ende = 1. ESC sets ende = 1 and returns 1; a file it cut short
// is not put in place.
int16_t install_f(const char* to, const char* from, const char* name);

// What the copy run has done so far, for the host to show: files put in
// place, and bytes copied of every file begun. Nothing in the run reads it.
struct CopyCount {
    uint32_t files = 0;
    uint64_t bytes = 0;
};
extern CopyCount copied;

// Runs the install list of the current directory from source directory
// `src` to destination `dst`. 0 when the list cannot be opened (nothing is
// copied), 1 otherwise; ende tells whether the run was stopped.
int16_t ins_list(const char* src, const char* dst);

}  // namespace inst
