// The tools that write one output file (quarvel-tsm2png, quarvel-mksong,
// quarvel-mkfli): the file
// appears whole or not at all, a failure leaves whatever was there before,
// devices included, and the message names the real cause; no tool writes
// over what it reads.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "host/record/png_io.h"
#include "support/test_machine.h"
#include "tools/run_command.h"

namespace fs = std::filesystem;

namespace {

// One tool's command line in shell form: command, a space, the quoted output path, then after. The
// pieces are pasted in as they stand, so paths that need quoting must already be quoted, and after
// must bring its own leading space.
struct Tool {
    const char* name;
    std::string command;     // everything before the output path
    std::string after = "";  // and after it
};

// An indexed 320 x 200 frame for quarvel-mkfli, made once.
fs::path mkfli_frame() {
    // Both statics are set up on the first call and last until the program ends, so the directory
    // is still there for later tests that use the path.
    static testsupport::TempDir dir;
    static const fs::path frame = [] {
        std::vector<uint8_t> pixels(320 * 200);
        // Neighbouring pixels differ, so there are no runs that could shrink the picture; the
        // output has to be larger than the 512 bytes the failure test allows.
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i % 251);
        std::array<uint8_t, 768> palette{};
        for (size_t i = 0; i < palette.size(); ++i) palette[i] = uint8_t(i * 7);
        std::string error;
        fs::path p = dir.path() / "frame.png";
        EXPECT_TRUE(host::write_indexed_png(p, 320, 200, pixels.data(), 320, palette.data(), &error)) << error;
        return p;
    }();
    return frame;
}

// The first two tools take their input before the output; quarvel-mkfli takes the output first, so
// its frame goes into after.
std::vector<Tool> tools() {
    return {
        {"quarvel-tsm2png",
         std::string(TSM2PNG_PATH) + " " + testrun::quote(fs::path(QUARVEL_TEST_DATA) / "pcx" / "c256.pcx")},
        {"quarvel-mksong", std::string(MKSONG_PATH) + " " +
                               testrun::quote(fs::path(QUARVEL_SOURCE_DIR) / "assets" / "songs" / "titel.txt")},
        {"quarvel-mkfli", MKFLI_PATH, std::string(" ").append(testrun::quote(mkfli_frame()))},
    };
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before a
// tool runs.
void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

struct ToolRun {
    int status;
    std::string err;
};

// `limit_blocks` > 0 runs the tool with a file size limit of that many 512-byte blocks.
ToolRun run_tool(const Tool& tool, const fs::path& out, const testsupport::TempDir& logs, int limit_blocks = 0) {
    // Kept in a directory apart from the output, or the log would show up when the output's folder
    // is listed before and after the run.
    fs::path errfile = logs.path() / "stderr.txt";
    std::string cmd = tool.command + " " + testrun::quote(out) + tool.after + " 2>" + testrun::quote(errfile);
    // Going over the limit raises SIGXFSZ, which by default would kill the tool. Ignored here, and
    // so ignored in the tool it starts, it lets the write fail with "File too large" instead, an
    // error the tool can report.
    if (limit_blocks > 0) cmd = "trap '' XFSZ; ulimit -f " + std::to_string(limit_blocks) + "; " + cmd;
    // A shell of its own keeps the limit and the trap to this run. cmd already holds quoted paths
    // and is quoted again as a whole.
    auto r = testrun::run("sh -c " + testrun::quote(cmd));
    return {r.status, testsupport::read_file(errfile)};
}

TEST(ToolOutput, AFailedWriteLeavesWhatWasThereAndNamesTheCause) {
    // prepare sets out and builds what should be there beforehand; check looks at it after the
    // run. A limit_blocks of 0 means no limit.
    struct Case {
        const char* what;
        std::function<bool(const fs::path& dir, fs::path& out)> prepare;  // false: not possible here
        int limit_blocks;
        const char* cause;
        std::function<void(const fs::path& out)> check;
    } cases[] = {
        {"an existing file, the write stopped by the file size limit",
         [](const fs::path& dir, fs::path& out) {
             out = dir / "out.bin";
             put(out, "old content");
             return true;
         },
         1, "File too large", [](const fs::path& out) { EXPECT_EQ(testsupport::read_file(out), "old content"); }},
        {"a device node that takes no bytes",
         [](const fs::path& dir, fs::path& out) {
             out = dir / "full";
             // On Linux, character device 1:7 is the one behind /dev/full: writing to it fails for
             // lack of space. Creating a node takes privileges, so false lets the loop pass over
             // the case.
             return ::mknod(out.c_str(), S_IFCHR | 0644, makedev(1, 7)) == 0;
         },
         0, "No space left on device", [](const fs::path& out) { EXPECT_TRUE(fs::is_character_file(out)); }},
        {"a folder that does not exist",
         [](const fs::path& dir, fs::path& out) {
             out = dir / "no" / "out.bin";
             return true;
         },
         0, "No such file or directory", [](const fs::path& out) { EXPECT_FALSE(fs::exists(out.parent_path())); }},
        {"a folder as the output",
         [](const fs::path& dir, fs::path& out) {
             out = dir / "sub";
             fs::create_directory(out);
             put(out / "keep", "kept");
             return true;
         },
         0, "Is a directory", [](const fs::path& out) { EXPECT_EQ(testsupport::read_file(out / "keep"), "kept"); }},
    };
    for (const Tool& tool : tools()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(tool.name) + ": " + c.what);
            testsupport::TempDir dir, logs;
            fs::path out;
            if (!c.prepare(dir.path(), out)) {
                // GTEST_SKIP would end the whole test, with the remaining cases and tools, so a
                // skipped case is just printed.
                std::printf("[ SKIPPED  ] %s: %s needs the right to make device nodes\n", tool.name, c.what);
                continue;
            }
            // Taken after prepare, so a difference later on, such as a temporary file left behind,
            // comes from the tool.
            auto before = names_in(dir.path());
            ToolRun r = run_tool(tool, out, logs, c.limit_blocks);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(std::string(tool.name) + ": cannot write " + out.string() + ": " + c.cause),
                      std::string::npos)
                << r.err;
            // The search above would pass a message that also blamed memory, so the word is ruled
            // out separately.
            EXPECT_EQ(r.err.find("memory"), std::string::npos) << r.err;
            EXPECT_EQ(names_in(dir.path()), before) << "nothing added, nothing removed";
            c.check(out);
        }
    }
}

TEST(ToolOutput, ASuccessfulWriteReplacesTheFileWholeAndKeepsItsPermissions) {
    for (const Tool& tool : tools()) {
        SCOPED_TRACE(tool.name);
        testsupport::TempDir dir, logs;
        fs::path fresh = dir.path() / "fresh.bin";
        ASSERT_EQ(run_tool(tool, fresh, logs).status, 0);
        // The first run gives the bytes to compare with, which relies on the tool writing the same
        // for the same input.
        std::string expected = testsupport::read_file(fresh);
        // More than one 512-byte block, so the limit of one block in the failure test does cut the
        // write short.
        ASSERT_GT(expected.size(), 512u);

        fs::path out = dir.path() / "out.bin";
        put(out, "old content");
        // 0640 differs from the 0644 a new file usually gets, so a replacement that lost the old
        // mode would show.
        fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        // A link keeps being a link; the file it names is replaced.
        fs::path link = dir.path() / "link.bin";
        fs::create_symlink(out, link);
        auto before = names_in(dir.path());
        ToolRun r = run_tool(tool, link, logs);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(testsupport::read_file(out), expected);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::status(out).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_EQ(names_in(dir.path()), before);
    }
}

}  // namespace

// An output that is the tool's own input, however it is named (the same
// name, another spelling with "..", a hard link, a symbolic link), or an
// output folder that is, holds or lies in an input folder, is refused
// before anything is read or written: every file stays as it was.
TEST(ToolOutput, AnOutputThatIsTheToolsInputIsRefused) {
    testsupport::TempDir dir;
    const fs::path d = dir.path();
    put(d / "s.txt", "a score the tool never reads\n");
    put(d / "t.tsm", "a picture the tool never decodes");
    put(d / "f.psf", "a font the tool never loads");
    // Resolving the path does not lead from hard.dat to s.txt; the shared inode is what shows they
    // are one file.
    fs::create_hard_link(d / "s.txt", d / "hard.dat");
    fs::create_symlink("t.tsm", d / "link.png");
    fs::create_directories(d / "sub");
    fs::create_directories(d / "assets" / "medium");
    put(d / "assets" / "medium" / "TARVENT.INS", "a list mkmedium would empty the folder of\n");
    fs::create_directories(d / "songs");
    fs::create_directories(d / "intro");
    struct Case {
        const char* what;
        std::string command;
        std::string says;
    } cases[] = {
        {"mksong, the same name", std::string(MKSONG_PATH) + " s.txt s.txt", "s.txt is the input s.txt"},
        {"mksong, a '..' spelling", std::string(MKSONG_PATH) + " s.txt sub/../s.txt",
         "sub/../s.txt is the input s.txt"},
        {"mksong, a hard link", std::string(MKSONG_PATH) + " s.txt hard.dat", "hard.dat is the input s.txt"},
        {"tsm2png, the same name", std::string(TSM2PNG_PATH) + " t.tsm t.tsm", "t.tsm is the input t.tsm"},
        {"tsm2png, a link", std::string(TSM2PNG_PATH) + " t.tsm link.png", "link.png is the input t.tsm"},
        {"tsm2png, an absolute path", std::string(TSM2PNG_PATH) + " t.tsm " + testrun::quote(d / "t.tsm"),
         (d / "t.tsm").string() + " is the input t.tsm"},
        {"songwav", std::string(SONGWAV_PATH) + " s.txt ./s.txt", "./s.txt is the input s.txt"},
        {"psf2font", std::string(PSF2FONT_PATH) + " f.psf f.psf", "f.psf is the input f.psf"},
        {"mkmedium into its assets", std::string(MKMEDIUM_PATH) + " assets/medium assets songs intro",
         "assets/medium and the input folder assets overlap"},
        {"mkmedium into the folder that holds its inputs", std::string(MKMEDIUM_PATH) + " . assets songs intro",
         ". and the input folder assets overlap"},
    };
    // Maps relative path to content for the whole tree. err.txt is left out because each run
    // rewrites it. A symbolic link to a file counts as a regular file here and is recorded with
    // its target's content.
    auto files = [&] {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(d)) {
            if (e.is_regular_file() && e.path().filename() != "err.txt")
                out[fs::relative(e.path(), d).string()] = testsupport::read_file(e.path());
        }
        return out;
    };
    const auto before = files();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = testrun::run("cd " + testrun::quote(d) + " && " + c.command + " 2>err.txt");
        EXPECT_EQ(r.status, 2);
        const std::string err = testsupport::read_file(d / "err.txt");
        EXPECT_NE(err.find(c.says + ": the output may not replace what it reads"), std::string::npos) << err;
        EXPECT_EQ(files(), before);
        // The map would look the same if link.png had become a plain copy of t.tsm, so the link is
        // checked itself.
        EXPECT_TRUE(fs::is_symlink(d / "link.png"));
    }
}
