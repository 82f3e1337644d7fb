/*
 * Handles the command-line conventions shared by the tools, giving back exit statuses and leaving
 * the exit itself to the caller.
 */
#include "cli/tool_cli.h"

#include <cstdio>
#include <cstring>

namespace toolcli {

// The first match wins: "--version --help" prints only the version.
std::optional<int> standard_options(int argc, char** argv, const char* name, const char* help) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(help, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", name, QUARVEL_VERSION);
            return 0;
        }
    }
    return std::nullopt;
}

int usage_error(const char* name, const std::string& problem) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", name, problem.c_str(), name);
    return kStatusUsage;
}

// The terminator "--" also counts as an option here, so a caller must test for it first.
bool is_option(const char* arg) { return arg[0] == '-' && arg[1] != '\0'; }

}  // namespace toolcli
