/*
 * Runs small functions as DOS programs through host::run and checks what the user would get from
 * them: exit status, messages on the error stream, console text, captured pictures and sound. The
 * fixture gives a test a temporary directory, an Environment and one error stream; the test passes
 * arguments and a lambda to run(), and the lambda hands back what it saw through captured or
 * static variables. Inside the lambda the machine is the current one, so the helpers read its
 * emulated clock and wait by it. Environment and error stream outlive a single run, so a test that
 * runs several cases has to set or clear them itself.
 */
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <sstream>

#include "host/record/png_io.h"
#include "host/run/runner.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "support/test_machine.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

constexpr uint64_t kMs = 1'000'000;

uint64_t now_ns() { return pc::Machine::current().now_ns(); }

// The end is fixed once on entry and cpu_idle is called until the clock gets there, since one call
// may return sooner. A wait may overshoot, and the next one starts from the later time, so several
// waits in a row drift a little. If the host ends the program meanwhile, the loop is left by
// unwinding and the wait does not finish.
void idle_for_ms(uint64_t ms) {
    uint64_t end = now_ns() + ms * kMs;
    while (now_ns() < end) pc::cpu_idle();
}

class RunnerTest : public ::testing::Test {
protected:
    TempDir dir;
    // Read again at each run, so a test may change a field between two runs, as the terminal test
    // does with stdout_terminal.
    host::Environment env;
    // Text from several runs piles up here. A test that compares the text of one case must empty
    // it first with err.str("").
    std::ostringstream err;

    // The directory "d" is what the program sees as drive D:, so d/GAME on the host is D:\GAME
    // inside. The data home lies beside it, not in it, which keeps the host's own files off the
    // program's drive and out of the user's real home.
    RunnerTest() {
        fs::create_directories(dir.path() / "d");
        env.cwd = dir.path() / "d";
        env.xdg_data_home = (dir.path() / "xdg").string();
        env.display = false;
    }

    // Fills in the two names and the main function only. The program gets no end_note this way, so
    // the test of that note builds its own Program and calls host::run directly.
    int run(std::vector<std::string> args, std::function<int(int, char**)> main) {
        return host::run(args,
                         host::Program{.host_name = "quarvel-fli", .dos_name = "FLI.EXE", .dos_main = std::move(main)},
                         env, err);
    }
};

// The function given to dos_atexit captures nothing, so it can only report through a variable with
// static storage.
bool g_atexit_ran = false;

TEST_F(RunnerTest, ExitStatusComesFromTheWayTheProgramEnded) {
    struct Case {
        const char* what;
        std::function<int(int, char**)> main;
        // The status as the host's shell would see it, so one byte: 256 + 7 = 263 comes back as 7.
        // All three ends from outside, window, SIGINT and SIGTERM, give 130.
        int status;
    } cases[] = {
        {"main returns 1", [](int, char**) { return 1; }, 1},
        {"main returns 0", [](int, char**) { return 0; }, 0},
        {"exit(5) deep inside", [](int, char**) -> int { pc::dos_exit(5); }, 5},
        {"status beyond a byte", [](int, char**) { return 256 + 7; }, 7},
        {"the window was closed",
         [](int, char**) {
             // The loop below has no way out of its own, so the run can end only through this
             // request.
             pc::Machine::current().request_quit();
             while (true) pc::cpu_idle();
             // Never reached, but without a return statement the lambda's type would be deduced as
             // void and it would not fit std::function<int(int, char**)>.
             return 0;
         },
         130},
        {"Ctrl-C on the terminal",
         [](int, char**) {
             // The signal goes to the test process itself. Its default action would end the whole
             // test program, so getting past this line already shows that the runner handles it
             // for the length of the run.
             std::raise(SIGINT);
             while (true) pc::cpu_idle();
             return 0;
         },
         130},
        {"SIGTERM, as from kill",
         [](int, char**) {
             std::raise(SIGTERM);
             while (true) pc::cpu_idle();
             return 0;
         },
         130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run({"--headless"}, c.main), c.status);
    }
    // The stream is not cleared between the cases, so this one check covers all of them: no way of
    // ending writes a message by itself.
    EXPECT_EQ(err.str(), "");
}

// The program's own note for the terminal comes after its console output,
// on a line of its own, and knows whether the host ended the program.
TEST_F(RunnerTest, TheProgramsEndNoteFollowsItsOutput) {
    struct Case {
        const char* what;
        std::function<int(int, char**)> main;
        int status;
        // The whole expected text. If the program's last console line is still open, it starts
        // with a line end, so that the note does not run on behind "abgebrochen."; with no output
        // before it there is none.
        std::string err;
    } cases[] = {
        {"a plain end", [](int, char**) { return 0; }, 0, "quarvel-fli: ended by itself\n"},
        {"a line left open",
         [](int, char**) {
             pc::dos_puts("abgebrochen.");
             return 1;
         },
         1, "\nquarvel-fli: ended by itself\n"},
        {"SIGTERM",
         [](int, char**) {
             pc::dos_puts("kopiere");
             std::raise(SIGTERM);
             while (true) pc::cpu_idle();
             return 0;
         },
         130, "\nquarvel-fli: ended by the host\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        err.str("");
        host::Program program{"quarvel-fli", "FLI.EXE", c.main};
        // Called while the machine still exists and is the current one, so a note may look at the
        // program's final state. by_host is true for the SIGTERM case and false where main
        // returned.
        program.end_note = [](pc::Machine& m, bool by_host) {
            EXPECT_EQ(&m, &pc::Machine::current());
            return std::string(by_host ? "ended by the host" : "ended by itself");
        };
        EXPECT_EQ(host::run({"--headless"}, program, env, err), c.status);
        EXPECT_EQ(err.str(), c.err);
    }
    // An empty note says nothing.
    err.str("");
    host::Program quiet{"quarvel-fli", "FLI.EXE", [](int, char**) { return 0; }};
    quiet.end_note = [](pc::Machine&, bool) { return std::string(); };
    EXPECT_EQ(host::run({"--headless"}, quiet, env, err), 0);
    EXPECT_EQ(err.str(), "");
}

TEST_F(RunnerTest, ReturningFromMainRunsTheAtexitFunctions) {
    // The flag is static and keeps its value when the test is repeated in one process, so it is
    // reset before the run.
    g_atexit_ran = false;
    EXPECT_EQ(run({"--headless"},
                  [](int, char**) {
                      pc::dos_atexit([] { g_atexit_ran = true; });
                      return 4;
                  }),
              4);
    EXPECT_TRUE(g_atexit_ran);
}

TEST_F(RunnerTest, AProgramThatEndsInAnotherDirectorySaysWhere) {
    // Upper case on the host, while the program below asks for "\\game": the change must find it
    // regardless of case, and the message must give both the DOS name and the host path.
    fs::create_directories(dir.path() / "d" / "GAME");
    // Staying where it started: nothing to say.
    EXPECT_EQ(run({"--headless"}, [](int, char**) { return 0; }), 0);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(run({"--headless"},
                  [](int, char**) {
                      pc::dos_puts("no line end");
                      // The result of the change becomes the exit status, so the expected 0 also
                      // shows that the change succeeded.
                      return pc::dos_chdir("\\game");
                  }),
              0);
    EXPECT_EQ(err.str(),
              "\nquarvel-fli: the program ended in D:\\GAME (" + (dir.path() / "d" / "GAME").string() + ")\n");
}

TEST_F(RunnerTest, OnATerminalAClosingTextWithoutLineEndGetsOne) {
    fs::create_directories(dir.path() / "d" / "GAME");
    struct Case {
        const char* what;
        bool terminal;
        const char* text;
        bool change_dir;
        // Where the missing line end goes depends on the terminal. On a terminal it is added to
        // stdout, so "starten" becomes "starten\n" and the directory message needs nothing before
        // it. Otherwise stdout stays byte for byte as written and the message in err begins with
        // "\n".
        std::string out, err;
    } cases[] = {
        {"terminal, open line", true, "\nInstallation abgebrochen.", false, "\nInstallation abgebrochen.\n", ""},
        {"terminal, line ended", true, "fertig\n", false, "fertig\n", ""},
        {"terminal, nothing printed", true, "", false, "", ""},
        {"a file or pipe gets the bytes as written", false, "\nabgebrochen.", false, "\nabgebrochen.", ""},
        {"terminal, then the final directory on its own line", true, "starten", true, "starten\n",
         "quarvel-fli: the program ended in D:\\GAME"},
        {"no terminal: the directory line starts a line of its own", false, "starten", true, "starten",
         "\nquarvel-fli: the program ended in D:\\GAME"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env.stdout_terminal = c.terminal;
        err.str("");
        const std::string text = c.text;
        const bool change_dir = c.change_dir;
        ::testing::internal::CaptureStdout();
        run({"--headless"}, [&](int, char**) {
            pc::dos_puts(text.c_str());
            if (change_dir) pc::dos_chdir("\\game");
            return 0;
        });
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out);
        // Compares only as far as the expected text goes, because the message continues with the
        // host path of the temporary directory.
        EXPECT_EQ(err.str().substr(0, c.err.size()), c.err);
    }
}

// A program is ended once: its clean-up, which runs while it unwinds, is
// not cut short by a second end coming meanwhile (Ctrl-C again, the window
// closed again, the time limit passing). The clean-up here removes the
// program's temporary file, as the installer's copy does.
TEST_F(RunnerTest, AProgramsCleanUpIsNotCutShortByASecondEnd) {
    enum End { kCtrlC, kWindowClosed, kTimeLimit };
    struct Case {
        const char* what;
        End first, second;
        // The first end decides the status: 130 if it was Ctrl-C, 3 if it was the time limit,
        // whatever comes second.
        int status;
    } cases[] = {
        {"Ctrl-C, then Ctrl-C again", kCtrlC, kCtrlC, 130},
        {"Ctrl-C, then the window closed", kCtrlC, kWindowClosed, 130},
        {"Ctrl-C, then the time limit passes", kCtrlC, kTimeLimit, 130},
        {"the time limit, then Ctrl-C", kTimeLimit, kCtrlC, 3},
    };
    fs::create_directories(dir.path() / "d" / "GAME");
    const fs::path temp = dir.path() / "d" / "GAME" / "QINSTALL.$$$";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A local struct cannot use the automatic variables of the function around it, so its
        // destructor needs these to be static. They therefore keep their values from case to case
        // and are set anew at the start of each.
        static bool cleaned_up, cut_short;
        static End second;
        cleaned_up = cut_short = false;
        second = c.second;
        struct CleanUp {
            // Runs while the first end unwinds the program and brings on the second one itself.
            // Nothing may be thrown out of a destructor during unwinding, as that would call
            // std::terminate, so the catch turns an interruption into cut_short.
            ~CleanUp() {
                try {
                    if (second == kCtrlC) std::raise(SIGINT);
                    if (second == kWindowClosed) pc::Machine::current().request_quit();
                    // Twice the limit of 0.2 s, so the limit is sure to pass during this wait.
                    if (second == kTimeLimit) idle_for_ms(400);
                    const bool removed = pc::dos_remove("GAME\\QINSTALL.$$$") == 0;
                    // Idling once more gives a second end that is still pending the chance to
                    // strike. cleaned_up is set only after it, so it proves that the file was
                    // removed and that the clean-up ran to its end.
                    idle_for_ms(50);
                    cleaned_up = removed;
                } catch (...) {
                    cut_short = true;
                }
            }
        };
        std::vector<std::string> args = {"--headless", "--time-limit",
                                         c.first == kTimeLimit || c.second == kTimeLimit ? "0.2" : "0"};
        const End first = c.first;
        EXPECT_EQ(run(args,
                      [first](int, char**) {
                          // Made and closed before CleanUp is constructed, so the file is there
                          // and not held open when the destructor removes it.
                          pc::dos_fclose(pc::dos_fopen("GAME\\QINSTALL.$$$", "wb"));
                          CleanUp clean_up;
                          if (first == kCtrlC) std::raise(SIGINT);
                          while (true) pc::cpu_idle();
                          return 0;
                      }),
                  c.status);
        EXPECT_TRUE(cleaned_up);
        EXPECT_FALSE(cut_short);
        EXPECT_FALSE(fs::exists(temp));
    }
}

TEST_F(RunnerTest, TimeLimitEndsAStuckProgramWithStatus3) {
    // Written after each idle step, so it keeps the last moment the program was still running. The
    // limit must not strike more than 100 ms early, nor let the program run on past 2000 ms.
    uint64_t last_seen = 0;
    EXPECT_EQ(run({"--headless", "--time-limit", "2"},
                  [&](int, char**) {
                      while (true) {
                          pc::cpu_idle();
                          last_seen = now_ns();
                      }
                      return 0;
                  }),
              3);
    EXPECT_EQ(err.str(), "quarvel-fli: time limit of 2 s reached\n");
    EXPECT_GE(last_seen, 1900 * kMs);
    EXPECT_LE(last_seen, 2000 * kMs);
}

TEST_F(RunnerTest, ProgramGetsItsDosPathAndArgumentsInCodePage437) {
    // The command line is UTF-8 and the program gets code page 437, so the two bytes C3 A4 arrive
    // as the single byte 84. --mem stands after the program's first argument, so it is passed on
    // and not taken as an option of the host.
    std::vector<std::string> seen;
    bool terminated = false;
    fs::create_directories(env.cwd / "Anim");
    EXPECT_EQ(run({"--headless", "--cwd", "D:\\anim", "LOOP", "b\xC3\xA4r.fli", "--mem"},
                  [&](int argc, char** argv) {
                      for (int i = 0; i < argc; ++i) seen.push_back(argv[i]);
                      terminated = argv[argc] == nullptr;
                      return 0;
                  }),
              0);
    EXPECT_EQ(seen, (std::vector<std::string>{"D:\\ANIM\\FLI.EXE", "LOOP", "b\x84r.fli", "--mem"}));
    EXPECT_TRUE(terminated);
}

TEST_F(RunnerTest, ScriptedKeysArriveInEmulatedTime) {
    testsupport::TempDir scripts;
    fs::path script = scripts.write("keys.txt", "wait 100\ntext h\xC3\xA4\nkey Esc\nwait 2000\nkey Enter\n");
    std::string typed;
    uint64_t first_at = 0, enter_at = 0;
    EXPECT_EQ(run({"--headless", "--input", script.string()},
                  [&](int, char**) {
                      while (true) {
                          int c = pc::dos_getch();
                          // Must come before the character is appended: the empty string is what
                          // marks the first key.
                          if (typed.empty()) first_at = now_ns();
                          if (c == '\r') break;
                          typed += char(c);
                      }
                      // The script's waits add up, so Enter is due at 100 + 2000 = 2100 ms. The
                      // checks below allow 50 ms for the program to notice each key.
                      enter_at = now_ns();
                      return 0;
                  }),
              0);
    EXPECT_EQ(typed, "h\x84\x1B");
    EXPECT_GE(first_at, 100 * kMs);
    EXPECT_LT(first_at, 150 * kMs);
    EXPECT_GE(enter_at, 2100 * kMs);
    EXPECT_LT(enter_at, 2150 * kMs);
}

TEST_F(RunnerTest, ScriptedMouseStepsReachTheMouseDriver) {
    testsupport::TempDir scripts;
    fs::path script = scripts.write("mouse.txt", "wait 10\nmouse 100 50\nwait 90\nclick left\nmouse 300 150\n");
    std::vector<std::array<int, 3>> seen;  // x, y, buttons
    // Function 3 of the mouse interrupt returns the position in CX and DX and the buttons held in
    // BX, bit 0 being the left one.
    auto look = [&] {
        pc::Regs r;
        r.ax = 3;
        pc::int86(0x33, r);
        seen.push_back({r.cx, r.dx, r.bx});
    };
    EXPECT_EQ(run({"--headless", "--input", script.string()},
                  [&](int, char**) {
                      pc::Regs r;
                      pc::int86(0x33, r);  // reset the driver
                      // Idling ends at the first event past the time asked for
                      // (a retrace comes every 14.3 ms).
                      idle_for_ms(50);
                      look();
                      idle_for_ms(70);  // 120 ms: pressed at 100 ms, held 50 ms
                      look();
                      idle_for_ms(80);  // 200 ms: released and moved at 150 ms
                      look();
                      return 0;
                  }),
              0);
    EXPECT_EQ(seen, (std::vector<std::array<int, 3>>{{100, 50, 0}, {100, 50, 1}, {300, 150, 0}}));
}

TEST_F(RunnerTest, ConsoleOutputReachesStdoutAsUtf8) {
    ::testing::internal::CaptureStdout();
    int status = run({"--headless"}, [](int, char**) {
        // The literal is split because a hex escape takes in every hex digit that follows: written
        // in one piece, the "e" would become part of \xE1.
        pc::dos_puts(
            "Gr\x81\xE1"
            "e\r\n");
        return 0;
    });
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Grüße\r\n");
    EXPECT_EQ(status, 0);
}

// Mode 13h, one pixel, one palette change; each is one capture.
int draw_program(int, char**) {
    pc::Regs r;
    r.ax = 0x0013;
    pc::int86(0x10, r);
    idle_for_ms(50);
    // Mode 13h has one byte per pixel and 320 per row, so offset 3220 is column 20 of row 10.
    pc::pokeb(0xA000, 320 * 10 + 20, 15);
    idle_for_ms(50);
    // The colour index goes to 3C8h first, then red, green and blue to 3C9h in that order. A
    // component has six bits, so 63 is full red, which the picture's palette shows as 255.
    pc::outp(0x3C8, 15);
    pc::outp(0x3C9, 63);
    pc::outp(0x3C9, 0);
    pc::outp(0x3C9, 0);
    idle_for_ms(400);
    r.ax = 0x0003;
    pc::int86(0x10, r);
    idle_for_ms(50);
    return 1;
}

TEST_F(RunnerTest, HeadlessRunCapturesPicturesAndRecordsSound) {
    fs::path shots = dir.path() / "shots";
    fs::path wav = dir.path() / "sound.wav";
    EXPECT_EQ(run({"--headless", "--capture", shots.string(), "--audio-out", wav.string()}, draw_program), 1);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(shots)) names.push_back(e.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    // Three graphics pictures, then the text screen the program ends on.
    EXPECT_EQ(names, (std::vector<std::string>{"000001.png", "000002.png", "000003.png", "000004.png", "timing.tsv"}));

    host::IndexedImage img;
    std::string error;
    ASSERT_TRUE(host::read_indexed_png(shots / "000003.png", img, &error)) << error;
    EXPECT_EQ(img.width, 320);
    EXPECT_EQ(img.height, 200);
    // The pixel still holds index 15 after the palette change; only the colour behind that index
    // has become red.
    EXPECT_EQ(img.pixels[320 * 10 + 20], 15);
    EXPECT_EQ(img.palette[15 * 3], 255);
    EXPECT_EQ(img.palette[15 * 3 + 1], 0);
    ASSERT_TRUE(host::read_indexed_png(shots / "000004.png", img, &error)) << error;
    EXPECT_EQ(img.width, 720);
    EXPECT_EQ(img.height, 400);

    // Each picture's emulated time: the pixel after 50 ms, the palette after
    // 100 ms, text mode after 500 ms, each within two frames (1/70 s each; a
    // mode change starts the frame timing anew).
    std::istringstream timing(testsupport::read_file(shots / "timing.tsv"));
    std::string header;
    std::getline(timing, header);
    EXPECT_EQ(header, "picture\tms");
    int n = 0;
    double ms = 0;
    std::vector<double> times;
    while (timing >> n >> ms) {
        // The pictures must be numbered from 1 without a gap, in the order of their lines.
        EXPECT_EQ(n, int(times.size()) + 1);
        times.push_back(ms);
    }
    ASSERT_EQ(times.size(), 4u);
    const double from[4] = {0, 50, 100, 500};
    for (int i = 0; i < 4; ++i) {
        EXPECT_GE(times[size_t(i)], from[i]) << i;
        // Two frames are 2000 / 70 = 28.6 ms, with 1 ms for rounding, so the picture of the pixel
        // may come from 50 to about 79.6 ms.
        EXPECT_LE(times[size_t(i)], from[i] + 2000.0 / 70 + 1) << i;
    }

    // About 0.55 s of emulated sound at 44100 frames a second.
    std::string bytes = testsupport::read_file(wav);
    ASSERT_GE(bytes.size(), 44u);
    // The length of the sound data, four bytes from offset 40, lowest first. The casts to uint8_t
    // keep a byte of 80h or more from being sign-extended.
    uint32_t data = uint32_t(uint8_t(bytes[40])) | uint32_t(uint8_t(bytes[41])) << 8 |
                    uint32_t(uint8_t(bytes[42])) << 16 | uint32_t(uint8_t(bytes[43])) << 24;
    EXPECT_EQ(data, bytes.size() - 44);
    // Four bytes make one stereo frame. The program's waits add up to 550 ms, about 24255 frames,
    // and the bounds are 22050 and 26460.
    EXPECT_GT(data / 4, 44100u * 50 / 100);
    EXPECT_LT(data / 4, 44100u * 60 / 100);
}

}  // namespace
