// quarvel-install: the game's installer on the virtual PC.
#include "host/runner.h"
#include "installer/install.h"

int main(int argc, char** argv) {
    host::Program program;
    program.host_name = "quarvel-install";
    program.dos_name = "INSTALL.EXE";
    program.dos_main = inst::install_main;
    return host::run(argc, argv, program);
}
