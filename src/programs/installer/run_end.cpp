#include "installer/run_end.h"

#include "installer/copy.h"
#include "installer/install.h"

namespace inst {

RunEnd run_end() {
    RunEnd end;
    end.copy_open = run_open != 0;
    // WIN on a machine where the game is installed ends before anything is
    // shown: the resource path is set only after that test.
    end.installed_already = win && !res_p[0];
    end.destination = pfad;
    end.missing_file = missing_file;
    end.stopped = ende != 0;
    end.record_failed = record_failed != 0;
    end.files_copied = copied.files;
    end.bytes_copied = copied.bytes;
    return end;
}

}  // namespace inst
