// The installer's face for its host: what it knows at its end beyond the
// texts it showed, so that the host can say it on the terminal.
#pragma once

namespace inst {

struct RunEnd {
    bool copy_open = false;          // a copy run was under way: an end from outside interrupted it
    bool installed_already = false;  // WIN on an installed game: it ended before it showed anything
    const char* destination = "";    // the destination path (code page 437), "" when none
    const char* missing_file = nullptr;  // the medium's file the start directory does not hold
};

// The state of the run that ended last.
RunEnd run_end();

}  // namespace inst
