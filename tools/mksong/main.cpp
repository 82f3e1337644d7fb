// quarvel-mksong: compiles a text score into a song file.
//   quarvel-mksong [--limit BYTES] SCORE SONG
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "host/record/output_file.h"
#include "score.h"

int main(int argc, char** argv) {
    size_t limit = 0xFFFF;
    int i = 1;
    if (i + 1 < argc && std::string(argv[i]) == "--limit") {
        limit = size_t(std::strtoul(argv[i + 1], nullptr, 10));
        i += 2;
    }
    if (argc - i != 2) {
        std::cerr << "usage: quarvel-mksong [--limit BYTES] SCORE SONG\n";
        return 2;
    }
    std::string in_name = argv[i];
    std::string out_name = argv[i + 1];
    std::ifstream in(in_name, std::ios::binary);
    if (!in) {
        std::cerr << in_name << ": cannot read the score\n";
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    mksong::Result r = mksong::compile(text.str(), limit);
    for (const auto& w : r.warnings) {
        std::cerr << mksong::format(in_name, {w.line, w.col, "warning: " + w.message}) << "\n";
    }
    if (r.error) {
        std::cerr << mksong::format(in_name, *r.error) << "\n";
        return 1;
    }
    std::string error;
    if (!host::write_whole_file(out_name, r.song.data(), r.song.size(), &error)) {
        std::cerr << "quarvel-mksong: " << error << "\n";
        return 1;
    }
    return 0;
}
