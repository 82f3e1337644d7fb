/*
 * Checks how a host command line and an environment turn into the settings of an emulated DOS
 * machine, and which message comes back when they can't. Each fixture-based test starts from its
 * own temporary folder tree and a hand-filled environment, passes arguments to the parser and
 * compares the settings or the error text. Further tests take later stages: shorthands are
 * expanded before parsing, host file paths are mapped to drives after it, and the runner turns
 * errors into a line on its stream and exit status 2. Folders must exist before the parse that
 * names them, because drives and directories are checked against the disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "host/base/error.h"
#include "host/run/options.h"
#include "host/run/runner.h"
#include "pc/dos.h"
#include "support/test_machine.h"

namespace {

namespace fs = std::filesystem;
using host::Environment;
using host::Settings;
using testsupport::TempDir;

// Base for tests that need real folders. A test may change env before calling parse or error_of,
// since both read the member at the time of the call.
class OptionsTest : public ::testing::Test {
protected:
    TempDir dir;
    Environment env;

    // The xdg and home folders are named here but not created. That lets a test tell whether the
    // parser made the folder for drive C: or left the disk alone. The display flag is on, so that
    // a run without --headless is not refused for want of a display.
    OptionsTest() {
        fs::create_directories(dir.path() / "work" / "Sub" / "Deeper");
        fs::create_directories(dir.path() / "games");
        env.cwd = dir.path() / "work";
        env.xdg_data_home = (dir.path() / "xdg").string();
        env.home = (dir.path() / "home").string();
        env.display = true;
    }

    // FLI.EXE is the program's DOS name. It comes back as the last part of dos_argv[0], behind the
    // start drive and directory.
    Settings parse(std::vector<std::string> args) { return host::parse_command_line(args, "FLI.EXE", env); }

    // Only host::Error is turned into text; another exception type escapes and fails the test.
    // When parsing succeeds the fixed text "(no error)" is returned, so a failed comparison shows
    // that nothing was refused.
    std::string error_of(std::vector<std::string> args) {
        try {
            parse(args);
        } catch (const host::Error& e) {
            return e.what();
        }
        return "(no error)";
    }
};

TEST_F(OptionsTest, DefaultsMapCurrentFolderAsDAndCreateDriveC) {
    Settings s = parse({});
    EXPECT_FALSE(s.headless);
    EXPECT_EQ(s.machine.drives.size(), 2u);
    EXPECT_EQ(s.machine.drives.at('D').folder, env.cwd);
    // Nothing in the fixture creates this path, so finding a directory here shows that parsing
    // made it, parents included.
    fs::path c = dir.path() / "xdg" / "quarvel" / "c";
    EXPECT_EQ(s.machine.drives.at('C').folder, c);
    EXPECT_TRUE(fs::is_directory(c));
    EXPECT_EQ(s.machine.start_drive, 'D');
    EXPECT_EQ(s.machine.start_dir, "\\");
    EXPECT_EQ(s.machine.clock, pc::ClockMode::RealTime);
    EXPECT_EQ(s.machine.time_limit_s, 0);
    EXPECT_EQ(s.machine.conventional_kb, 640u);
    EXPECT_TRUE(s.machine.cd_drives.empty());
    // The first DOS argument is built from the start drive, the start directory and the program
    // name: D, the root and FLI.EXE give D:\FLI.EXE.
    EXPECT_EQ(s.dos_argv, std::vector<std::string>{"D:\\FLI.EXE"});
}

TEST_F(OptionsTest, DriveCFallsBackToHomeWhenXdgIsUnsetOrRelative) {
    // An empty and a relative XDG_DATA_HOME are treated alike: both are passed over in favour of
    // the home folder. A relative one is not resolved against the current folder.
    for (std::string xdg : {"", "relative/data"}) {
        env.xdg_data_home = xdg;
        Settings s = parse({});
        fs::path c = dir.path() / "home" / ".local" / "share" / "quarvel" / "c";
        EXPECT_EQ(s.machine.drives.at('C').folder, c) << "XDG_DATA_HOME=" << xdg;
        EXPECT_TRUE(fs::is_directory(c));
    }
    // With XDG_DATA_HOME empty, the home folder is the one remaining source for the default C:. If
    // that is empty or relative too, parsing stops with an error instead of choosing some other
    // place.
    env.xdg_data_home.clear();
    for (std::string home : {"", "relative/home"}) {
        env.home = home;
        EXPECT_NE(error_of({}).find("no home folder"), std::string::npos) << "HOME=" << home;
    }
    // A C: of one's own needs neither.
    EXPECT_EQ(parse({"--drive", "C=" + (dir.path() / "games").string()}).machine.drives.at('C').folder,
              dir.path() / "games");
}

// The process's own environment: a relative HOME is no home, for drive C:,
// the settings file and the state folder alike.
TEST(ProcessEnvironment, ARelativeHomeIsNoHome) {
    // Both variables are cleared first because a value in either would stand in for the folder
    // derived from HOME, and the checks below would no longer depend on HOME.
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", "relative/home", 1);
    Environment relative = Environment::from_process();
    EXPECT_TRUE(relative.home.empty());
    EXPECT_TRUE(relative.config_home.empty());
    EXPECT_TRUE(relative.state_home.empty());
    setenv("HOME", "/home/someone", 1);
    Environment absolute = Environment::from_process();
    EXPECT_EQ(absolute.home, "/home/someone");
    // With XDG_CONFIG_HOME unset, the settings folder is derived as HOME plus .config.
    EXPECT_EQ(absolute.config_home, "/home/someone/.config");
}

TEST_F(OptionsTest, ExplicitDriveCIsUsedAndNoDefaultFolderIsCreated) {
    // The drive letter may be lower case, and the relative folder is taken from env.cwd: ../games
    // seen from work is games. Paths compare by their text, so the stored folder must have its
    // ".." already resolved.
    Settings s = parse({"--drive", "c=../games"});
    EXPECT_EQ(s.machine.drives.at('C').folder, dir.path() / "games");
    // With C: given by the user the default folder isn't needed, and parsing must leave no trace
    // of it on the disk.
    EXPECT_FALSE(fs::exists(dir.path() / "xdg"));
}

TEST_F(OptionsTest, ClockAndTimeLimitFollowTheFrontEnd) {
    // --headless brings a virtual clock and a limit of 600 seconds; without it the clock is real
    // time and the limit 0, meaning none. Each can be overridden alone: --realtime with --headless
    // changes the clock and keeps 600. An explicit limit wins in either order, so --time-limit=0
    // before --headless must not be replaced by 600.
    struct Case {
        std::vector<std::string> args;
        bool headless;
        pc::ClockMode clock;
        double limit;
    } cases[] = {
        {{"--headless"}, true, pc::ClockMode::Virtual, 600},
        {{"--headless", "--realtime"}, true, pc::ClockMode::RealTime, 600},
        {{"--headless", "--time-limit", "2.5"}, true, pc::ClockMode::Virtual, 2.5},
        {{"--time-limit=0", "--headless"}, true, pc::ClockMode::Virtual, 0},
        {{"--time-limit", "30"}, false, pc::ClockMode::RealTime, 30},
        {{"--time-limit", "0.001"}, false, pc::ClockMode::RealTime, 0.001},  // the shortest limit
        {{"--realtime"}, false, pc::ClockMode::RealTime, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Settings s = parse(c.args);
        EXPECT_EQ(s.headless, c.headless);
        EXPECT_EQ(s.machine.clock, c.clock);
        EXPECT_DOUBLE_EQ(s.machine.time_limit_s, c.limit);
    }
}

TEST_F(OptionsTest, DosCommandLineStartsAtDoubleDashOrFirstOtherArgumentAndIsKept) {
    // Host options end at the first "--", which is dropped, or at the first argument that is not
    // an option, which is kept. From there on nothing is interpreted: after LOOP, "--mem" and "5"
    // go to the program, and a second "--" is an ordinary argument. A single dash as in -headless
    // makes no host option, so that word starts the DOS arguments. Empty strings and inner spaces
    // survive unchanged.
    struct Case {
        std::vector<std::string> args;
        bool headless;
        std::vector<std::string> dos_args;
    } cases[] = {
        {{"--headless", "LOOP", "--mem", "5", "-x", "/S", ""}, true, {"LOOP", "--mem", "5", "-x", "/S", ""}},
        {{"--", "--headless", "x"}, false, {"--headless", "x"}},
        {{"--headless", "--", "--", "A"}, true, {"--", "A"}},
        {{"--headless", "--"}, true, {}},
        {{"-headless"}, false, {"-headless"}},
        {{"SINGLE", "--"}, false, {"SINGLE", "--"}},
        {{"  spaced  arg "}, false, {"  spaced  arg "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Settings s = parse(c.args);
        EXPECT_EQ(s.headless, c.headless);
        // The program's own path precedes the arguments, so a case without DOS arguments still
        // gives a list of one.
        std::vector<std::string> expected{"D:\\FLI.EXE"};
        expected.insert(expected.end(), c.dos_args.begin(), c.dos_args.end());
        EXPECT_EQ(s.dos_argv, expected);
    }
}

TEST_F(OptionsTest, DosArgumentsAreConvertedToCodePage437) {
    // Arguments arrive as UTF-8 and leave as one byte per character: the two bytes C3h A4h become
    // the single byte 84h.
    Settings s = parse({"Grüße.fli", "\xC3\xA4"});  // ü 81h, ß E1h, ä 84h
    ASSERT_EQ(s.dos_argv.size(), 3u);
    // The literal is split because a hex escape takes in as many hex digits as follow. Written in
    // one piece, the "e" after \xE1 would be read as part of the number.
    EXPECT_EQ(s.dos_argv[1],
              "Gr\x81\xE1"
              "e.fli");
    EXPECT_EQ(s.dos_argv[2], "\x84");
    // The euro sign has no place in code page 437. The argument is refused rather than passed on
    // with a substitute character.
    EXPECT_NE(error_of({"price€"}).find("code page 437"), std::string::npos);
}

TEST_F(OptionsTest, CwdPicksDriveAndDirectoryIgnoringCase) {
    // Either slash is accepted, letter case is ignored and a trailing backslash is dropped. The
    // host folders are Sub and Deeper, yet the stored directory is the upper-case DOS form, which
    // also goes into dos_argv[0].
    Settings s = parse({"--cwd", "d:\\sub/DEEPER\\"});
    EXPECT_EQ(s.machine.start_drive, 'D');
    EXPECT_EQ(s.machine.start_dir, "\\SUB\\DEEPER");
    EXPECT_EQ(s.dos_argv[0], "D:\\SUB\\DEEPER\\FLI.EXE");

    // A bare "E:" stands for the root of that drive, and it may be a drive that the same command
    // line maps.
    s = parse({"--drive", "E=" + (dir.path() / "games").string(), "--cwd=E:"});
    EXPECT_EQ(s.machine.drives.at('E').folder, dir.path() / "games");
    EXPECT_EQ(s.machine.start_drive, 'E');
    EXPECT_EQ(s.machine.start_dir, "\\");
    EXPECT_EQ(s.dos_argv[0], "E:\\FLI.EXE");
}

TEST_F(OptionsTest, MemoryAndRepeatedOptions) {
    EXPECT_EQ(parse({"--mem", "64"}).machine.conventional_kb, 64u);
    // When an option is repeated the last value counts, whichever of the two spellings, --mem=16
    // or --mem 640, is used.
    EXPECT_EQ(parse({"--mem=16", "--mem", "640"}).machine.conventional_kb, 640u);
    // Upper and lower case name the same drive, so the second mapping replaces the first instead
    // of adding another drive.
    Settings s = parse({"--drive", "E=../games", "--drive", "e=Sub"});
    EXPECT_EQ(s.machine.drives.at('E').folder, env.cwd / "Sub");
}

TEST_F(OptionsTest, MachineProfilesForCardMemoryMouseAndDisk) {
    Settings s = parse({});
    // These are the defaults a program sees without any machine option: one writable window with
    // 64 KB granularity, no second window, 16384 KB of XMS and a mouse.
    EXPECT_TRUE(s.machine.vesa.present);
    EXPECT_EQ(s.machine.vesa.granularity_kb, 64);
    EXPECT_TRUE(s.machine.vesa.win_a.writable);
    EXPECT_FALSE(s.machine.vesa.win_b.exists);
    EXPECT_EQ(s.machine.xms_kb, 16384u);
    EXPECT_TRUE(s.machine.mouse);
    // The two windows are split by direction here, A for reading and B for writing, so that each
    // flag is seen to be set on its own. A count of 0 for --xms is a valid value, and the drive
    // letter of --free-mb may be lower case.
    s = parse({"--vesa", "gran=4,winA=r,winB=w,vram=512", "--xms", "0", "--no-mouse", "--free-mb", "c=19"});
    EXPECT_EQ(s.machine.vesa.granularity_kb, 4);
    EXPECT_TRUE(s.machine.vesa.win_a.readable);
    EXPECT_FALSE(s.machine.vesa.win_a.writable);
    EXPECT_TRUE(s.machine.vesa.win_b.writable);
    EXPECT_FALSE(s.machine.vesa.win_b.readable);
    EXPECT_EQ(s.machine.vesa.vram_kb, 512u);
    EXPECT_EQ(s.machine.xms_kb, 0u);
    EXPECT_FALSE(s.machine.mouse);
    // The amount is an optional, so a drive for which nobody set free space stays distinct from
    // one set to a number.
    EXPECT_EQ(s.machine.drives.at('C').free_mb, std::optional<uint32_t>(19));
    EXPECT_FALSE(parse({"--vesa", "none"}).machine.vesa.present);
}

TEST_F(OptionsTest, CdDriveTakesTheLetterAfterTheHighestMappedDrive) {
    // The image holds ten raw sectors of 2352 bytes. Disc addresses start after a lead of 150
    // sectors, two seconds at 75 a second, so the lead-out is expected at 150 + 10 = 160.
    dir.write("disc/game.bin", std::string(2352 * 10, '\0'));
    dir.write("disc/game.cue", "FILE \"game.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    std::string cue = (dir.path() / "disc" / "game.cue").string();
    Settings s = parse({"--cd", cue});
    ASSERT_EQ(s.machine.cd_drives.size(), 1u);
    // Drive numbers count from A: as 0. C: and D: are the default drives, so the next letter is
    // E:, number 4.
    EXPECT_EQ(s.machine.cd_drives[0].drive_number, 4);  // E:
    ASSERT_TRUE(s.machine.cd_drives[0].disc.has_value());
    EXPECT_EQ(s.machine.cd_drives[0].disc->leadout, 160u);

    s = parse({"--cd", cue, "--drive", "G=../games"});
    // The letter follows the highest mapped drive and doesn't fill a gap: with C:, D: and G: in
    // use it is H:, although E: and F: are free. A mapping of Z: therefore leaves no letter, and
    // the CD drive is refused.
    EXPECT_EQ(s.machine.cd_drives[0].drive_number, 7);  // H:
    EXPECT_NE(error_of({"--cd", cue, "--drive", "Z=../games"}).find("no drive letter left"), std::string::npos);
    // Free space may be set for the CD drive's letter, and for no letter after it.
    EXPECT_EQ(parse({"--cd", cue, "--free-mb", "E=3"}).machine.drives.at('E').free_mb, std::optional<uint32_t>(3));
    EXPECT_NE(error_of({"--cd", cue, "--free-mb", "F=3"}).find("drive F: is not mapped"), std::string::npos);
}

TEST_F(OptionsTest, BadOptionsAndValuesGiveOneLineMessages) {
    // An existing folder is used for the cases about letters, so that the letter is what gets
    // refused and not a missing folder.
    std::string games = (dir.path() / "games").string();
    // Each case holds a part of the expected message. A word that starts with two dashes is not
    // taken as a value, so "--capture --headless" lacks one, while "-64" is taken and then refused
    // as out of range. The bounds are tried from just outside, 15 and 641 for a range of 16 to
    // 640. An unknown option is named without its "=1".
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--headless", "--bogus=1"}, "unknown option --bogus"},
        {{"--headless=yes"}, "--headless takes no value"},
        {{"--help=1"}, "--help takes no value"},
        {{"--mem"}, "--mem needs a value"},
        {{"--capture", "--headless"}, "--capture needs a value"},
        {{"--mem", "abc"}, "--mem abc"},
        {{"--mem", "64k"}, "--mem 64k"},
        {{"--mem", "15"}, "--mem 15"},
        {{"--mem", "641"}, "--mem 641"},
        {{"--mem", "-64"}, "--mem -64"},
        {{"--time-limit", "-1"}, "--time-limit -1"},
        {{"--vesa", "gran=3x"}, "gran is 1 to 64"},
        {{"--vesa", "gran=128"}, "gran is 1 to 64"},
        {{"--vesa", "winA=x"}, "rw, r, w or none"},
        {{"--vesa", "vram=100"}, "vram is 256 to 16384"},
        {{"--vesa", "speed=1"}, "unknown item speed"},
        {{"--vesa", "gran"}, "KEY=VALUE"},
        {{"--xms", "lots"}, "--xms lots"},
        {{"--free-mb", "C"}, "expected X=N"},
        {{"--free-mb", "C=many"}, "expected X=N"},
        {{"--free-mb", "z=5"}, "--free-mb Z=5: drive Z: is not mapped"},
        {{"--time-limit", "soon"}, "--time-limit soon"},
        {{"--time-limit", "nan"}, "--time-limit nan"},
        {{"--drive", "E"}, "expected X=DIR"},
        {{"--drive", "EF=" + games}, "expected X=DIR"},
        {{"--drive", "1=" + games}, "drive letter"},
        {{"--drive", "E="}, "a folder is needed"},
        {{"--drive", "E=/no/such/folder"}, "no such folder: /no/such/folder"},
        {{"--drive", "D=missing"}, "no such folder: missing"},
        {{"--cwd", "D"}, "expected X:\\DIR"},
        {{"--cwd", "Q:\\"}, "drive Q: is not mapped"},
        {{"--cwd", "D:\\nothere"}, "no such directory"},
        {{"--cwd", "D:\\SUB\\..\\SUB"}, "'..' are not allowed"},
        {{"--input", "missing.txt"}, "cannot read input script"},
        {{"--cd", "missing.cue"}, "--cd missing.cue: no such file"},
        {{"--capture="}, "a folder is needed"},
        {{"--audio-out="}, "a file name is needed"},
        {{"--video-out="}, "a file name is needed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::string message = error_of(c.args);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        // The runner prints the message behind the program's name as one line, so the text itself
        // must not contain a line break.
        EXPECT_EQ(message.find('\n'), std::string::npos);
    }
}

// Values that would silently turn into something else (no limit, the drive's
// root, an empty script) are refused, on the command line and by the runner.
TEST_F(OptionsTest, ValuesThatWouldBeTakenAsSomethingElseAreRefused) {
    // These folders exist on the host, so a refusal below comes from what DOS can see and not from
    // a missing folder. Their names don't fit the eight plus three characters of a DOS name.
    fs::create_directories(env.cwd / "Long Folder Name");
    fs::create_directories(env.cwd / "Sub" / "toolongname9");
    // D: is the work folder and games lies beside it, so both links lead out of the drive. One
    // sits in the root and one a level down, to show that deeper parts of the path are checked as
    // well.
    fs::create_directory_symlink(dir.path() / "games", env.cwd / "OUT");
    fs::create_directory_symlink(dir.path() / "games", env.cwd / "Sub" / "LINK");
    bool started = false;
    // The program only records that it was entered. Its return value of 0 differs from the status
    // 2 expected of a refusal.
    host::Program program{.host_name = "quarvel-fli", .dos_name = "FLI.EXE", .dos_main = [&](int, char**) {
                              started = true;
                              return 0;
                          }};
    // The small time limits are positive but under the shortest one allowed, 0.001, and must not
    // be rounded to 0, which means no limit. For --input, a folder is recognised with and without
    // a trailing slash.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--time-limit", "0.0000001"}, "--time-limit 0.0000001: expected 0 (no limit) or 0.001 to 1e9 seconds"},
        {{"--time-limit", "0.0009"}, "--time-limit 0.0009: expected 0 (no limit)"},
        {{"--time-limit", "1e-300"}, "--time-limit 1e-300: expected 0 (no limit)"},
        {{"--cwd", "D:\\Long Folder Name"}, "--cwd D:\\Long Folder Name: not a directory DOS can see"},
        {{"--cwd", "D:\\SUB\\TOOLONGNAME9"}, "--cwd D:\\SUB\\TOOLONGNAME9: not a directory DOS can see"},
        {{"--cwd", "D:\\OUT"}, "--cwd D:\\OUT: not a directory DOS can see"},
        {{"--cwd", "D:\\SUB\\LINK"}, "--cwd D:\\SUB\\LINK: not a directory DOS can see"},
        {{"--input", "Sub"}, "--input Sub: is a folder, not an input script"},
        {{"--input", (env.cwd / "Sub").string() + "/"}, "is a folder, not an input script"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::string message = error_of(c.args);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        // The same arguments go through the runner as well. Other refusals also end with status 2,
        // so the message on the stream is compared too, to prove that this value was the reason.
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--headless");
        std::ostringstream err;
        EXPECT_EQ(host::run(args, program, env, err), 2);
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    }
    EXPECT_FALSE(started);
    // What DOS can enter still works, a link that stays inside the drive included.
    fs::create_directory_symlink(env.cwd / "Sub" / "Deeper", env.cwd / "INSIDE");
    // The link's target lies within the drive, so it can be entered. The start directory keeps the
    // name of the link and not the path it points to.
    EXPECT_EQ(parse({"--cwd", "D:\\inside"}).machine.start_dir, "\\INSIDE");
    EXPECT_EQ(parse({"--cwd", "D:\\SUB\\DEEPER"}).machine.start_dir, "\\SUB\\DEEPER");
    // Umlauts: as DOS upper-cases them, in code page 437.
    fs::create_directories(env.cwd / "Grüße");
    // The lower-case input finds the host folder despite its different case. In code page 437 ü
    // (81h) becomes Ü (9Ah), while ß (E1h) has no capital and stays, giving G, R, 9Ah, E1h, E. The
    // literal is split so that the last E is not read as a hex digit.
    EXPECT_EQ(parse({"--cwd", "D:\\grüße"}).machine.start_dir,
              "\\GR\x9A\xE1"
              "E");
}

TEST_F(OptionsTest, RunReportsErrorsAsOneLineWithStatus2AndNeverStartsTheProgram) {
    const std::string hint = "Try 'quarvel-fli --help' for more information.\n";
    bool started = false;
    host::Program program{.host_name = "quarvel-fli", .dos_name = "FLI.EXE", .dos_main = [&](int, char**) {
                              started = true;
                              return 0;
                          }};
    // The whole of the error stream is compared, so nothing may be printed besides these lines. A
    // missing display is not a usage error and gets no hint. The other two cases have a display,
    // which rules it out as the cause.
    struct Case {
        std::vector<std::string> args;
        bool display;
        std::string line;
    } cases[] = {
        // A usage error is followed by the hint to --help.
        {{"--mem", "abc", "--headless"}, true, "quarvel-fli: --mem abc: expected 16 to 640 (KB)\n" + hint},
        {{"--frob"}, true, "quarvel-fli: unknown option --frob\n" + hint},
        {{"LOOP"}, false, "quarvel-fli: no display: use --headless\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // The runner reads the display flag from the environment it is given, so it has to be set
        // anew before each run.
        env.display = c.display;
        std::ostringstream err;
        EXPECT_EQ(host::run(c.args, program, env, err), 2);
        EXPECT_EQ(err.str(), c.line);
    }
    EXPECT_FALSE(started);
}

TEST_F(OptionsTest, HelpListsEveryHostOptionOnItsOwnLine) {
    bool started = false;
    host::Program program{.host_name = "quarvel-fli", .dos_name = "FLI.EXE", .dos_main = [&](int, char**) {
                              started = true;
                              return 0;
                          }};
    // The help text goes to standard output, and this separate stream must stay empty because
    // asking for help is no error.
    std::ostringstream err;
    ::testing::internal::CaptureStdout();
    // --help takes effect when it is reached: the unknown option behind it is not reported, and
    // the status is 0.
    int status = host::run({"--headless", "--help", "--bogus"}, program, env, err);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(started);
    EXPECT_EQ(err.str(), "");
    for (const char* option :
         {"--headless", "--realtime", "--drive X=DIR", "--cwd X:\\DIR", "--input FILE", "--capture DIR",
          "--audio-out FILE.wav", "--video-out FILE", "--mem KB", "--cd IMAGE", "--time-limit S", "-h, --help"}) {
        // The line break, the two spaces before and the space after tie the match to the start of
        // a help line. A mention of the option inside another description doesn't count.
        EXPECT_NE(out.find(std::string("\n  ") + option + " "), std::string::npos) << option;
    }
}

}  // namespace

namespace {

// Adds files on both sides of the drive border: anims lies outside D:, so a file there needs a new
// drive, while HERE.FLI lies in the work folder that is D: already. Folder.FLI is a directory with
// the name of a file, for the cases where the name alone would mislead.
class HostFileArguments : public OptionsTest {
protected:
    HostFileArguments() {
        dir.write("anims/AKT1.FLI", "x");
        dir.write("anims/akt2.fli", "x");
        dir.write("anims/intro.dat", "x");
        dir.write("anims/verylongname.fli", "x");
        dir.write("work/HERE.FLI", "x");
        fs::create_directories(dir.path() / "anims" / "Folder.FLI");
    }
    // Mapping is a second step that works on finished settings and changes them in place: it may
    // add drives, rewrite DOS arguments and leave notes. It comes after parsing because it needs
    // to know which letters are taken.
    Settings mapped(std::vector<std::string> args) {
        Settings s = parse(args);
        host::map_host_file_arguments(s, env);
        return s;
    }
};

TEST_F(HostFileArguments, AHostPathToAFileBecomesADriveAndItsDosName) {
    // The folder of a new drive is expected in canonical form. Paths compare by their text, so the
    // expected value must have links and ".." resolved in the same way.
    const fs::path anims = fs::weakly_canonical(dir.path() / "anims");
    const std::string abs = (anims / "akt2.fli").string();
    // Two files of one folder share one new drive, even if one is given by an absolute and the
    // other by a relative path: akt2.fli and intro.dat both land on E:. When the folder is already
    // mapped, as D: or through --drive G=, no drive is added and that letter is used.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> dos_args;  // after argv[0]
        std::map<char, fs::path> new_drives;
    } cases[] = {
        {{"--", "../anims/AKT1.FLI"}, {"E:\\AKT1.FLI"}, {{'E', anims}}},
        // The host's spelling stays: a lower-case ".dat" still names the song.
        {{"--", "LOOP", abs, "../anims/intro.dat"}, {"LOOP", "E:\\akt2.fli", "E:\\intro.dat"}, {{'E', anims}}},
        // A folder that is a drive already keeps its letter.
        {{"--", "./HERE.FLI"}, {"D:\\HERE.FLI"}, {}},
        {{"--drive", "G=../anims", "--", "../anims/AKT1.FLI"}, {"G:\\AKT1.FLI"}, {}},
        // Nothing else changes: DOS names, missing files, folders, options.
        {{"--", "AKT1.FLI", "MAD", "../anims/NONE.FLI", "../anims/Folder.FLI", "cd:1/2"},
         {"AKT1.FLI", "MAD", "../anims/NONE.FLI", "../anims/Folder.FLI", "cd:1/2"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // A plain parse of the same arguments gives the state before mapping. Comparing with it
        // shows which letters are new, and that the program's own path was left alone.
        Settings before = parse(c.args);
        Settings s = mapped(c.args);
        EXPECT_EQ(std::vector<std::string>(s.dos_argv.begin() + 1, s.dos_argv.end()), c.dos_args);
        EXPECT_EQ(s.dos_argv[0], before.dos_argv[0]);
        std::map<char, fs::path> added;
        for (const auto& [letter, spec] : s.machine.drives) {
            if (!before.machine.drives.count(letter)) added[letter] = spec.folder;
        }
        EXPECT_EQ(added, c.new_drives);
    }
}

TEST_F(HostFileArguments, TheNewDriveComesAfterTheCdDriveAndOtherNamesGoByTheirAlias) {
    dir.write("disc/game.bin", std::string(2352 * 10, '\0'));
    dir.write("disc/game.cue", "FILE \"game.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    // C: and D: are mapped and the CD drive takes E:, so the folder added for the file has to move
    // on to F:. Without --cd, as in the second call below, it gets E:.
    Settings s = mapped({"--cd", (dir.path() / "disc" / "game.cue").string(), "--", "../anims/AKT1.FLI"});
    EXPECT_EQ(s.machine.cd_drives[0].drive_number, 4);  // E: is the CD drive
    EXPECT_EQ(s.dos_argv[1], "F:\\AKT1.FLI");
    // Names that are not DOS names: the alias DOS lists, a lower-case
    // extension kept so that the song is still a song.
    dir.write("anims/My Song.dat", "x");
    dir.write("anims/Wave Two.FLI", "x");
    // The alias keeps six characters of the name, leaves out spaces and adds ~1: "My Song" becomes
    // MYSONG~1 and "Wave Two" becomes WAVETW~1. Only the extension keeps the host's letter case.
    s = mapped({"--", "../anims/verylongname.fli", "../anims/My Song.dat", "../anims/Wave Two.FLI"});
    EXPECT_EQ(std::vector<std::string>(s.dos_argv.begin() + 1, s.dos_argv.end()),
              (std::vector<std::string>{"E:\\VERYLO~1.fli", "E:\\MYSONG~1.dat", "E:\\WAVETW~1.FLI"}));
    // The alias itself is upper case throughout. The lower-case extension seen in the arguments
    // above is thus put back by the mapping step.
    EXPECT_EQ(pc::Dos::dos_name_of(dir.path() / "anims", "verylongname.fli"), "VERYLO~1.FLI");
}

TEST_F(OptionsTest, ScaleMediumAndVersion) {
    EXPECT_EQ(parse({}).scaling, host::Scaling::Sharp);
    EXPECT_EQ(parse({"--scale", "integer"}).scaling, host::Scaling::Integer);
    EXPECT_EQ(parse({"--scale=nearest"}).scaling, host::Scaling::Nearest);
    EXPECT_EQ(error_of({"--scale", "big"}), "--scale big: expected sharp, integer or nearest");

    // The medium takes the place of the current folder as D:, and the program starts in its root.
    // Words after the option's value are DOS arguments as usual.
    Settings s = parse({"--medium", "../games", "WIN"});
    EXPECT_EQ(s.machine.drives.at('D').folder, dir.path() / "games");
    EXPECT_EQ(s.machine.start_drive, 'D');
    EXPECT_EQ(s.machine.start_dir, "\\");
    EXPECT_EQ(testsupport::read_only_letters(s.machine), std::set<char>{'D'});  // a medium is not written to
    EXPECT_EQ(s.dos_argv, (std::vector<std::string>{"D:\\FLI.EXE", "WIN"}));
    EXPECT_EQ(error_of({"--medium", "../nowhere"}), "--medium ../nowhere: no such folder: ../nowhere");
    // A device that is not there is a missing drive, not a folder.
    EXPECT_EQ(error_of({"--medium", "/dev/quarvel-sr9"}),
              "--medium /dev/quarvel-sr9: no such drive (this machine has no device /dev/quarvel-sr9)");
    EXPECT_EQ(error_of({"--cd", "/dev/quarvel-sr9"}),
              "--cd /dev/quarvel-sr9: no such drive (this machine has no device /dev/quarvel-sr9)");
    // Two --drive options for one letter override each other, but --medium and --drive D= together
    // are an error, since neither is plainly the later choice.
    EXPECT_NE(error_of({"--medium", "../games", "--drive", "D=Sub"}).find("both name drive D:"), std::string::npos);

    // The player has no medium; --version prints the version and nothing runs.
    host::Program player{.host_name = "quarvel-fli", .dos_name = "FLI.EXE", .dos_main = [](int, char**) { return 0; }};
    // Refused as the option it is, before what it names is looked at (a
    // folder, a file that is no disc, a name that is not there) or whether
    // it has a value at all.
    dir.write("bad.iso", "just some text\n");
    // The values range from a good folder to none at all, yet one and the same message is
    // expected. The refusal must therefore come before the value is read, or a missing one would
    // give "needs a value" and a bad one "no such folder".
    const std::vector<std::vector<std::string>> medium_args = {{"--headless", "--medium", "../games"},
                                                               {"--headless", "--medium", "../bad.iso"},
                                                               {"--headless", "--medium", "../nowhere"},
                                                               {"--headless", "--medium"},
                                                               {"--medium", "--headless"},
                                                               {"--headless", "--medium="}};
    for (const auto& args : medium_args) {
        std::ostringstream err;
        EXPECT_EQ(host::run(args, player, env, err), 2) << args.back();
        EXPECT_EQ(err.str(),
                  "quarvel-fli: --medium is an option of quarvel-install (map folders with --drive X=DIR)\n"
                  "Try 'quarvel-fli --help' for more information.\n")
            << args.back();
    }
    std::ostringstream err;
    bool started = false;
    host::Program installer{.host_name = "quarvel-install", .dos_name = "INSTALL.EXE", .dos_main = [&](int, char**) {
                                started = true;
                                return 0;
                            }};
    installer.takes_medium = true;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(host::run({"--version"}, installer, env, err), 0);
    std::string out = ::testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // output begins with the program's name. The next check asks for a digit and no particular
    // number, so a new version doesn't break the test.
    EXPECT_EQ(out.rfind("quarvel-install ", 0), 0u) << out;
    EXPECT_NE(out.find_first_of("0123456789"), std::string::npos) << out;
    EXPECT_FALSE(started);
}

}  // namespace

namespace {

TEST_F(OptionsTest, WindowOptionsAndTheirBadValues) {
    // A relative file for --record-input is resolved against the current folder of the
    // environment, as the folders of --drive are.
    Settings s = parse({"--fullscreen", "--volume", "35", "--sound", "none", "--record-input", "rec.txt"});
    EXPECT_TRUE(s.fullscreen);
    EXPECT_EQ(s.volume, 35);
    EXPECT_EQ(s.sound_device, "none");
    EXPECT_EQ(s.record_input, dir.path() / "work" / "rec.txt");
    // The two options set the same switch, and the later one wins.
    EXPECT_FALSE(parse({"--fullscreen", "--windowed"}).fullscreen);
    EXPECT_EQ(parse({"--sound=default"}).sound_device, "");
    // The messages are compared whole here, so a change of wording in the parser has to be made in
    // this test too.
    EXPECT_EQ(error_of({"--volume", "120"}), "--volume 120: expected 0 to 100");
    EXPECT_EQ(error_of({"--volume", "x"}), "--volume x: expected 0 to 100");
    EXPECT_EQ(error_of({"--sound="}), "--sound: default, none or a device's name is needed");
    EXPECT_EQ(error_of({"--fullscreen=1"}), "option --fullscreen takes no value");
}

TEST_F(HostFileArguments, AFolderOrFileOfAnyNameIsFoundAndAPathToNothingGetsANote) {
    // Characters beyond code page 437 in the folder and the file: the
    // folder is a drive, the file goes by its alias; its own name is kept
    // for the title.
    dir.write("Видео/日本 wave.fli", "x");
    // The path holds characters with no code page 437 form and still passes the parser, because it
    // names an existing host file that will be replaced by its alias.
    Settings s = mapped({"--", "../Видео/日本 wave.fli"});
    ASSERT_EQ(s.dos_argv.size(), 2u);
    // Only the drive and the last letter are checked, which leaves open what alias is made from a
    // name that has no DOS characters to start with.
    EXPECT_EQ(s.dos_argv[1].substr(0, 3), "E:\\");
    EXPECT_EQ(s.dos_argv[1].back(), 'i');  // a lower-case extension stays lower case
    EXPECT_EQ(s.machine.drives.at('E').folder, fs::weakly_canonical(dir.path() / "Видео"));
    // The key is the position in dos_argv, so the title can be looked up for the argument it
    // belongs to.
    EXPECT_EQ(s.host_names.at(1), "日本 wave.fli");
    EXPECT_TRUE(s.notes.empty());
    // A path to nothing is left to the program, with a note for the person.
    s = mapped({"--", "../anims/NONE.FLI", "/x/nosuch.fli"});
    // A relative path is followed by the full path in brackets, so that a person can see where it
    // was looked for. An absolute one would only repeat itself and stands alone. The notes keep
    // the order of the arguments.
    EXPECT_EQ(s.notes, (std::vector<std::string>{"no such file: ../anims/NONE.FLI (" +
                                                     (dir.path() / "anims" / "NONE.FLI").string() + ")",
                                                 "no such file: /x/nosuch.fli"}));
    // Only a host file may have such characters: other arguments are refused.
    EXPECT_NE(error_of({"--", "../Видео/none.fli"}).find("code page 437"), std::string::npos);
}

// A path to something that is there but is no file (a folder, a device, a
// FIFO) is left to the program, which finds no file by that name, and the
// note says what the host has there instead.
TEST_F(HostFileArguments, APathToAFolderOrADeviceGetsANoteOfWhatItIs) {
    // Opening a FIFO for reading waits until something writes to it. The kind of the path must be
    // found from its file status, or this case would hang.
    ASSERT_EQ(::mkfifo((dir.path() / "anims" / "pipe.fli").c_str(), 0600), 0);
    const struct {
        std::string arg;
        std::string note;
    } cases[] = {
        {"../anims/Folder.FLI",
         "not a file but a folder: ../anims/Folder.FLI (" + (dir.path() / "anims" / "Folder.FLI").string() + ")"},
        {"/dev/null", "not a file but a device, FIFO or socket: /dev/null"},
        {"../anims/pipe.fli", "not a file but a device, FIFO or socket: ../anims/pipe.fli (" +
                                  (dir.path() / "anims" / "pipe.fli").string() + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        Settings s = mapped({"--", "SINGLE", c.arg});
        // The arguments reach the program exactly as typed, with no drive added to their text; the
        // note is the only sign that the path was looked at.
        EXPECT_EQ(std::vector<std::string>(s.dos_argv.begin() + 1, s.dos_argv.end()),
                  (std::vector<std::string>{"SINGLE", c.arg}));
        EXPECT_EQ(s.notes, std::vector<std::string>{c.note});
    }
}

// An input script and a cue sheet are read whole, up to 16 MB: /dev/zero or
// a huge file named by mistake is an error that names the limit, not all of
// the memory. A file of exactly the limit is still read.
TEST_F(OptionsTest, InputScriptsAndCueSheetsHaveASizeLimit) {
    // The track lies beside the cue sheets written below, because a sheet names its file relative
    // to itself. The full-size sheet must be read without error, so its track has to be there.
    dir.write("work/track.bin", std::string(2352 * 10, '\0'));
    const std::string sheet = "FILE \"track.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n";
    const std::string script = "key Enter\n";
    // A comment line fills each up to the size.
    auto padded = [](const std::string& text, const std::string& comment, size_t size) {
        return text + comment + std::string(size - text.size() - comment.size() - 1, 'x') + "\n";
    };
    // The limit is 16 * 1048576 = 16777216 bytes and belongs to the allowed range: a file of that
    // size is read, one byte more is refused.
    const size_t limit = size_t(16) << 20;
    const std::string work = env.cwd.string() + "/";
    // /dev/zero never ends and reports no useful size, so for a script the limit must hold while
    // reading. As a CD it is turned down for its kind instead. An input script is named by its
    // full path in the message, a CD image as it was typed.
    struct Case {
        const char* option;
        std::string file;  // in work/, or a device
        std::string content;
        std::string error;  // empty: read
    } cases[] = {
        {"--input", "/dev/zero", "", "input script /dev/zero: larger than the limit of 16 MB"},
        {"--cd", "/dev/zero", "", "--cd /dev/zero: not a CD image or a CD drive"},
        {"--input", "big.txt", padded(script, "#", limit + 1),
         "input script " + work + "big.txt: larger than the limit of 16 MB"},
        {"--cd", "big.cue", padded(sheet, "REM ", limit + 1), "--cd big.cue: larger than the limit of 16 MB"},
        {"--input", "full.txt", padded(script, "#", limit), ""},
        {"--cd", "full.cue", padded(sheet, "REM ", limit), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.file + " of " + std::to_string(c.content.size()) + " bytes");
        if (!c.content.empty()) dir.write("work/" + c.file, c.content);
        if (!c.error.empty()) {
            EXPECT_EQ(error_of({c.option, c.file}), c.error);
        } else {
            Settings s = parse({c.option, c.file});
            // Just one of the two counts is filled in each case: the script gives one step and the
            // sheet one CD drive. The padding is a comment and must add nothing.
            EXPECT_EQ(s.script.steps.size() + s.machine.cd_drives.size(), 1u);
        }
    }
}

// --demo and a medium named by its path become the host options they stand
// for, and only where the command line says nothing else.
TEST_F(OptionsTest, DemoAndAMediumByItsPathBecomeHostOptions) {
    // The ANI folder is needed by the parser calls at the end, where D:\ANI has to be a directory
    // that exists.
    fs::create_directories(dir.path() / "demo" / "ANI");
    env.demo_medium = dir.path() / "demo";
    const std::string demo = env.demo_medium.string();
    const std::string games = (dir.path() / "games").string();
    // The installer accepts a medium by its path and has no demo directory or arguments. The
    // player takes no medium; its demo starts in D:\ANI with intro.dat when the user names
    // neither.
    const host::Shorthands installer{true, "", {}};
    const host::Shorthands player{false, "D:\\ANI", {"intro.dat"}};
    using Args = std::vector<std::string>;
    // The result is the user's own host options, then the added ones, then "--" and the DOS
    // arguments. What the user gives replaces its demo counterpart: a folder displaces the demo
    // medium, --cwd the directory, a DOS argument intro.dat. A drive D: of the user's own also
    // drops D:\ANI, as that directory belongs to the demo medium.
    struct Case {
        const char* what;
        const host::Shorthands& program;
        Args args, expanded;
    } cases[] = {
        {"installer demo", installer, {"--demo", "--headless"}, {"--headless", "--medium", demo, "--"}},
        {"installer demo, medium named", installer, {"--demo", "--medium", games}, {"--medium", games, "--"}},
        {"medium by path", installer, {"--demo", games, "WIN"}, {"--medium", games, "--", "WIN"}},
        {"medium by relative path",
         installer,
         {"--headless", "../games"},
         {"--headless", "--medium", "../games", "--"}},
        {"no such folder: a DOS argument", installer, {"/WIN"}, {"--", "/WIN"}},
        {"a name without /", installer, {"--", "games"}, {"--", "games"}},
        {"player demo", player, {"--demo"}, {"--drive", "D=" + demo + ",ro", "--cwd", "D:\\ANI", "--", "intro.dat"}},
        {"player demo, own directory and file",
         player,
         {"--demo", "--cwd=D:\\", "LOOP", "x.fli"},
         {"--cwd=D:\\", "--drive", "D=" + demo + ",ro", "--", "LOOP", "x.fli"}},
        {"player demo, own drive D:",
         player,
         {"--demo", "--drive", "d=" + games},
         {"--drive", "d=" + games, "--", "intro.dat"}},
        {"player: a folder stays a DOS argument", player, {"../games"}, {"--", "../games"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(host::expand_shorthands(c.args, c.program, env), c.expanded);
    }

    // The expanded list is fed to the real parser, which proves that the options produced are ones
    // it accepts. Both routes end with a read-only D:, the installer through --medium and the
    // player through the ",ro" suffix.
    Settings s = host::parse_command_line(host::expand_shorthands({"--demo"}, installer, env), "INSTALL.EXE", env);
    EXPECT_EQ(s.machine.drives.at('D').folder, env.demo_medium);
    EXPECT_EQ(testsupport::read_only_letters(s.machine), std::set<char>{'D'});
    s = host::parse_command_line(host::expand_shorthands({"--demo"}, player, env), "FLI.EXE", env);
    EXPECT_EQ(s.machine.start_dir, "\\ANI");
    EXPECT_EQ(s.dos_argv, (Args{"D:\\ANI\\FLI.EXE", "intro.dat"}));

    // Without a demo medium, --demo is an error. Command lines that don't use it are expanded as
    // before.
    env.demo_medium.clear();
    EXPECT_THROW(host::expand_shorthands({"--demo"}, player, env), host::Error);
    EXPECT_EQ(host::expand_shorthands({"LOOP"}, player, env), (Args{"--", "LOOP"}));
}

}  // namespace
