// What every program and tool answers alike: --help and -h print the help
// and end with 0, --version the version, and a usage error a line naming
// the problem and a line pointing to --help, with status 2.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "support/test_machine.h"
#include "tools/run_command.h"

namespace fs = std::filesystem;

namespace {

struct Tool {
    const char* path;
    bool needs_arguments;  // run without any, it is a usage error
    bool installed;        // a user's program: its help gives the exit statuses
};

const Tool kTools[] = {
    {QUARVEL_FLI, false, true},     {QUARVEL_INSTALL, false, true},  {QUARVEL_FLICHECK, true, true},
    {QUARVEL_TSM2PNG, true, true},  {QUARVEL_MKFLI, true, true},     {QUARVEL_MKSONG, true, true},
    {QUARVEL_MKINTRO, true, false}, {QUARVEL_MKMEDIUM, true, false}, {QUARVEL_PSF2FONT, true, false},
    {QUARVEL_SONGWAV, true, false}, {QUARVEL_MKICON, true, false},
};

struct Outcome {
    int status;
    std::string out, err;
};

// Runs the tool by sh in a folder of its own that is deleted on return; stderr goes to a file
// there, so that stdout can be checked apart from it. args is not quoted, so the shell splits it
// into words and "" gives no argument. Stdin is empty, so a tool that reads it cannot hang.
Outcome run_tool(const Tool& tool, const std::string& args) {
    testsupport::TempDir dir;
    fs::path err = dir.path() / "stderr";
    auto r = testrun::run("cd " + testrun::quote(dir.path()) + " && " + testrun::quote(tool.path) + " " + args +
                          " </dev/null 2>" + testrun::quote(err));
    return {r.status, r.output, testsupport::read_file(err)};
}

std::string name_of(const Tool& tool) { return fs::path(tool.path).filename().string(); }

// Splits at empty lines, however many follow each other; the check after the loop keeps a last
// paragraph with no empty line behind it. "a\nb\n\nc" gives "a\nb\n" and "c\n".
std::vector<std::string> paragraphs(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) {
            if (!current.empty()) out.push_back(current);
            current.clear();
        } else {
            current += line + "\n";
        }
    }
    if (!current.empty()) out.push_back(current);
    return out;
}

TEST(Conventions, HelpAndMinusHPrintTheSameHelpInEightyColumnsSayingEachThingOnce) {
    for (const Tool& tool : kTools) {
        const std::string name = name_of(tool);
        SCOPED_TRACE(name);
        Outcome help = run_tool(tool, "--help");
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.err, "");
        // rfind with position 0 can match nowhere but at the start, so the usage line has to come
        // first.
        EXPECT_EQ(help.out.rfind("Usage: " + name + " ", 0), 0u) << help.out;
        Outcome h = run_tool(tool, "-h");
        EXPECT_EQ(h.status, 0);
        EXPECT_EQ(h.out, help.out);

        std::istringstream in(help.out);
        for (std::string line; std::getline(in, line);) EXPECT_LE(line.size(), 80u) << line;
        std::set<std::string> seen;
        // insert reports false for a paragraph that is already in the set, which is how a repeated
        // one is found.
        for (const std::string& p : paragraphs(help.out)) EXPECT_TRUE(seen.insert(p).second) << "twice:\n" << p;
        size_t status_paragraphs = 0;
        // Steps from one match to the next: an installed program's help must say this exactly
        // once, the help of the others not at all.
        for (size_t at = help.out.find("Exit status"); at != std::string::npos;
             at = help.out.find("Exit status", at + 1))
            ++status_paragraphs;
        EXPECT_EQ(status_paragraphs, tool.installed ? 1u : 0u) << help.out;
    }
}

TEST(Conventions, VersionPrintsTheNameAndTheVersion) {
    for (const Tool& tool : kTools) {
        SCOPED_TRACE(name_of(tool));
        Outcome v = run_tool(tool, "--version");
        EXPECT_EQ(v.status, 0);
        EXPECT_EQ(v.out, name_of(tool) + " " + QUARVEL_VERSION + "\n");
        EXPECT_EQ(v.err, "");
    }
}

TEST(Conventions, AUsageErrorNamesTheProblemAndPointsToHelpWithStatus2) {
    for (const Tool& tool : kTools) {
        const std::string name = name_of(tool);
        SCOPED_TRACE(name);
        const std::string hint = "Try '" + name + " --help' for more information.\n";
        Outcome bad = run_tool(tool, "--no-such-option");
        EXPECT_EQ(bad.status, 2);
        EXPECT_EQ(bad.out, "");
        EXPECT_EQ(bad.err, name + ": unknown option --no-such-option\n" + hint);
        // For the remaining tools an empty command line is no usage error, so there is nothing
        // more to check.
        if (!tool.needs_arguments) continue;
        Outcome none = run_tool(tool, "");
        EXPECT_EQ(none.status, 2);
        EXPECT_EQ(none.out, "");
        // Strictly longer than the hint: some text must come before it, and the substr below must
        // not start before the beginning.
        ASSERT_GT(none.err.size(), hint.size()) << none.err;
        EXPECT_EQ(none.err.substr(none.err.size() - hint.size()), hint) << none.err;
        // One newline ends the problem and one the hint, so neither may spread over more lines.
        EXPECT_EQ(std::count(none.err.begin(), none.err.end(), '\n'), 2) << none.err;
    }
}

}  // namespace
