// Outputs that would replace what the run reads, or one another: refused
// before anything is written.
#pragma once

#include "host/run/options.h"

namespace host {

// Throws host::Error with one line when an output (--audio-out, --video-out,
// --capture and the files it writes, --record-input) is, by identity and not
// by spelling:
//   - one of settings.inputs, or a host file a DOS argument names as a DOS
//     path ("akt1.fli" on D:), or one of `also_read`;
//   - another output, or a file another output's capture folder writes;
//   - inside the folder of a drive the run reads as its source (a
//     write-protected drive, and drive D: when `d_is_medium`), or of drive
//     C:, the machine's own disk, where the program writes files of its own
//     that an output would replace or be replaced by.
// Other drives (the player's D:, the current folder; --drive X=DIR) are the
// user's folders, and take outputs beside the files the run reads.
// `also_read` are DOS names of files the program reads besides those its
// arguments name.
void refuse_outputs_over_inputs(const Settings& settings, bool d_is_medium,
                                const std::vector<std::string>& also_read = {});

}  // namespace host
