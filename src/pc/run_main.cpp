/*
 * Turns either ending of a program, a return or a ProgramExit, into one status.
 */
#include "pc/run_main.h"

#include "pc/machine.h"
#include "pc/pc.h"

namespace pc {

int run_main(const DosMain& main, std::vector<std::string> args, OnReturn on_return) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    try {
        int result = main(int(args.size()), argv.data());
        if (on_return == OnReturn::Keep) return result;
        // Stays inside the try so that a ProgramExit thrown here is caught below.
        dos_exit(result);
    } catch (const ProgramExit& e) {
        return e.status;
    }
}

}  // namespace pc
