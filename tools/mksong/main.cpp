// quarvel-mksong: compiles a text score into a song file.
//   quarvel-mksong [--limit BYTES] SCORE SONG
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "cli/tool_cli.h"
#include "host/record/output_file.h"
#include "score.h"

namespace {

const char kMe[] = "quarvel-mksong";

const char kHelp[] =
    "Usage: quarvel-mksong [--limit BYTES] [--] SCORE SONG\n"
    "Compiles the text score SCORE into the song file SONG, as the programs'\n"
    "sound kit plays it (docs/song-format.md describes both), or names the first\n"
    "error by line and column. Warnings go to stderr too.\n"
    "\n"
    "Options:\n"
    "      --limit BYTES  refuse a song longer than BYTES, 1..65535 (default 65535)\n"
    "  -h, --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "Exit status: 0 written, 1 the score cannot be read or has an error or SONG\n"
    "cannot be written, 2 bad arguments.\n";

}  // namespace

int main(int argc, char** argv) {
    if (auto status = toolcli::standard_options(argc, argv, kMe, kHelp)) return *status;
    size_t limit = 0xFFFF;
    int i = 1;
    // The option is only taken as the first argument and only with another argument behind it.
    // Otherwise i stays at 1 and the tests below judge the word.
    if (i + 1 < argc && std::string(argv[i]) == "--limit") {
        // A song is played from a buffer of at most 64 KB.
        const std::string_view text = argv[i + 1];
        // from_chars stops at the first character it cannot use, so end has to reach the end of
        // the text: 12k parses as 12 but is refused. 70000 parses as well and fails the range
        // test.
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), limit);
        if (ec != std::errc() || end != text.data() + text.size() || limit < 1 || limit > 0xFFFF) {
            return toolcli::usage_error(kMe, "--limit takes 1..65535 bytes, not '" + std::string(text) + "'");
        }
        i += 2;
    }
    // A -- ends the options, so a score whose name starts with a dash can still be given.
    if (i < argc && std::string(argv[i]) == "--") ++i;
    else if (i < argc && toolcli::is_option(argv[i]))
        return toolcli::usage_error(kMe, std::string("unknown option ") + argv[i]);
    if (argc - i != 2) return toolcli::usage_error(kMe, "a score and a song file to write are needed");
    std::string in_name = argv[i];
    std::string out_name = argv[i + 1];
    // Comes before either file is opened, so a refusal leaves both as they were.
    if (auto status = toolcli::refuse_output_over_inputs(kMe, out_name, {in_name})) return *status;
    std::ifstream in(in_name, std::ios::binary);
    if (!in) {
        std::cerr << in_name << ": cannot read the score\n";
        return 1;
    }
    std::stringstream text;
    // An empty score sets the fail bit of text, but text.str() is then simply empty and compile
    // reports the missing order at 1:1.
    text << in.rdbuf();
    mksong::Result r = mksong::compile(text.str(), limit);
    for (const auto& w : r.warnings) {
        std::cerr << mksong::format(in_name, {w.line, w.col, "warning: " + w.message}) << "\n";
    }
    // Returning before the write below means that a score with an error leaves an existing SONG
    // untouched.
    if (r.error) {
        std::cerr << mksong::format(in_name, *r.error) << "\n";
        return 1;
    }
    std::string error;
    if (!host::write_whole_file(out_name, r.song.data(), r.song.size(), &error)) {
        std::cerr << kMe << ": " << error << "\n";
        return 1;
    }
    return 0;
}
