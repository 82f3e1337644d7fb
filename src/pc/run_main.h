// A DOS program's main run on the current machine, as DOS runs it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace pc {

using DosMain = std::function<int(int argc, char** argv)>;

// What becomes of main's result.
enum class OnReturn {
    Exit,  // returning from main ends the program as exit() does: the atexit functions run
    Keep,  // the machine stays as main left it (tests that look at it afterwards)
};

// Runs `main` with the DOS command line `args` (args[0] the program's own
// path) and gives its exit status: what it passed to dos_exit, or what main
// returned. The emulated time limit and the host's quit pass through
// (TimeLimitReached, HostQuit), as does anything else thrown.
int run_main(const DosMain& main, std::vector<std::string> args, OnReturn on_return = OnReturn::Exit);

}  // namespace pc
