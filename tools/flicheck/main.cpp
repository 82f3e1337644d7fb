// quarvel-flicheck FILE.fli...: plays each file in the player and in ffmpeg's
// decoder and tells whether they show the same pictures.
#include <cstdio>

#include "flicheck/flicheck.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: quarvel-flicheck FILE.fli...\n");
        return 2;
    }
    int bad = 0;
    for (int i = 1; i < argc; ++i) {
        auto c = flicheck::compare(argv[i]);
        std::printf("%s: %s: %s\n", argv[i], c.same ? "same" : c.stopped ? "STOPPED" : "DIFFERENT", c.detail.c_str());
        bad += !c.same;
    }
    return bad ? 1 : 0;
}
