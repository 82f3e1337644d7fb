// The installer's face for its host: what it knows at its end beyond the
// texts it showed, so that the host can say it on the terminal.
#pragma once

#include <cstdint>

namespace inst {

struct RunEnd {
    bool copy_open = false;              // a copy run was under way: an end from outside interrupted it
    bool installed_already = false;      // WIN on an installed game: it ended before it showed anything
    const char* destination = "";        // the destination path (code page 437), "" when none
    const char* missing_file = nullptr;  // the medium's file the start directory does not hold
    bool stopped = false;                // the run was stopped (ESC, a failed file, a refused line)
    bool record_failed = false;          // every file copied, but C:\QUARVEL.INI not written: a failed run
    uint32_t files_copied = 0;           // files put in place so far
    uint64_t bytes_copied = 0;           // bytes copied of every file begun
};

// The state of the run under way or ended last.
RunEnd run_end();

}  // namespace inst
