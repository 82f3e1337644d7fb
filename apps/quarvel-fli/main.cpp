// quarvel-fli: the FLI animation player on the virtual PC.
#include "host/runner.h"
#include "player/fli_dat.h"

int main(int argc, char** argv) {
    host::Program program;
    program.host_name = "quarvel-fli";
    program.dos_name = "FLI.EXE";
    program.dos_main = player::fli_main;
    return host::run(argc, argv, program);
}
