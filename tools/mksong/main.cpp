// mksong: compiles a text score into a song file.
//   mksong [--limit BYTES] SCORE SONG
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "host/record/output_file.h"
#include "score.h"

int main(int argc, char** argv) {
    size_t limit = 0xFFFF;
    int i = 1;
    if (i + 1 < argc && std::string(argv[i]) == "--limit") {
        // A song is played from a buffer of at most 64 KB.
        const std::string_view text = argv[i + 1];
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), limit);
        if (ec != std::errc() || end != text.data() + text.size() || limit < 1 || limit > 0xFFFF) {
            std::cerr << "mksong: --limit takes 1..65535 bytes, not '" << text << "'\n"
                      << "usage: mksong [--limit BYTES] SCORE SONG\n";
            return 2;
        }
        i += 2;
    }
    if (argc - i != 2) {
        std::cerr << "usage: mksong [--limit BYTES] SCORE SONG\n";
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
        std::cerr << "mksong: " << error << "\n";
        return 1;
    }
    return 0;
}
