// The conventions every tool keeps: --help and -h print the help on stdout
// and end with status 0, --version prints "NAME VERSION" and ends with 0, and
// a usage error is one line naming the problem, then a line pointing to
// --help, on stderr, with status 2.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace toolcli {

constexpr int kStatusUsage = 2;

// Looks at the arguments before a lone "--" for --help, -h and --version and
// answers them; the status to end with, or nothing when none was given.
std::optional<int> standard_options(int argc, char** argv, const char* name, const char* help);

// "NAME: PROBLEM" and the hint to --help on stderr; returns kStatusUsage.
int usage_error(const char* name, const std::string& problem);

// Whether `arg` reads as an option ("-x", "--x"); a lone "-" does not.
bool is_option(const char* arg);

// When the file `output` is one of `inputs` by identity (the same name, a
// link, a hard link, another spelling with ".."): the usage error "OUTPUT
// is the input INPUT: ..." and its status; else nothing. A device or a pipe
// (/dev/stdout) may be both.
std::optional<int> refuse_output_over_inputs(const char* name, const std::string& output,
                                             const std::vector<std::string>& inputs);

// The same for an output folder that the tool fills (and empties first):
// refused when it is, holds or lies in one of the input folders.
std::optional<int> refuse_folder_over_inputs(const char* name, const std::string& output,
                                             const std::vector<std::string>& inputs);

}  // namespace toolcli
