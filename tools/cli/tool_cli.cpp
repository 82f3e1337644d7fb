/*
 * Answers the standard options and turns bad arguments into a message and a status, leaving the
 * exit itself to the caller. The optional results share one meaning: a value is the status to end
 * with, nullopt means carry on. Both overlap checks report through usage_error(), whose int
 * becomes that value.
 */
#include "cli/tool_cli.h"

#include <cstdio>
#include <cstring>

#include "host/record/file_identity.h"

namespace toolcli {

std::optional<int> standard_options(int argc, char** argv, const char* name, const char* help) {
    // The first match wins: `--version --help` prints only the version.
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

// An empty argument fails the first test, so arg[1] is not read past its end; `--` counts as an
// option.
bool is_option(const char* arg) { return arg[0] == '-' && arg[1] != '\0'; }

std::optional<int> refuse_output_over_inputs(const char* name, const std::string& output,
                                             const std::vector<std::string>& inputs) {
    auto out = host::identity_of(output);
    if (!out || !out->exists() || !out->regular) return std::nullopt;
    for (const std::string& input : inputs) {
        auto in = host::identity_of(input);
        if (in && in->same(*out))
            return usage_error(name, output + " is the input " + input + ": the output may not replace what it reads");
    }
    return std::nullopt;
}

std::optional<int> refuse_folder_over_inputs(const char* name, const std::string& output,
                                             const std::vector<std::string>& inputs) {
    auto out = host::identity_of(output);
    for (const std::string& input : inputs) {
        auto in = host::identity_of(input);
        // Tested both ways, each half needing only the outer folder's identity, so a missing one
        // still leaves the other test.
        bool clash = (out && host::lies_in(input, *out)) || (in && host::lies_in(output, *in));
        if (clash)
            return usage_error(name, output + " and the input folder " + input +
                                         " overlap: the output may not replace what it reads");
    }
    return std::nullopt;
}

}  // namespace toolcli
