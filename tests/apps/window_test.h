// Support for tests that drive the programs' windows under a virtual X
// server: waiting, xdotool's answers, text screens read back from pictures.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "host/record/png_io.h"
#include "host/screen/text_screen.h"
#include "tools/run_command.h"

namespace windowtest {

// Rows of a text screen picture (720 x 400, grey on black) read back as
// characters by comparing each cell with the font (the first character
// whose top 13 lines match: blank cells are spaces).
inline std::vector<std::string> text_rows(const host::IndexedImage& img) {
    std::vector<std::string> rows;
    for (int row = 0; row < 25; ++row) {
        std::string line;
        for (int col = 0; col < 80; ++col) {
            char found = '?';
            for (int c = 32; c < 256 && found == '?'; ++c) {
                const uint8_t* glyph = host::text_glyph(uint8_t(c));
                bool same = true;
                // Lines 13 and up are left out: the cursor may cover them.
                for (int y = 0; y < 13 && same; ++y) {
                    for (int x = 0; x < 8 && same; ++x) {
                        bool lit = img.pixels[size_t(row * 16 + y) * 720 + size_t(col * 9 + x)] != 0;
                        same = lit == bool(glyph[y] & (0x80 >> x));
                    }
                }
                if (same) found = char(c);
            }
            line += found;
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        rows.push_back(line);
    }
    return rows;
}

inline bool wait_for(const std::function<bool()>& done, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        if (done()) return true;
        usleep(100 * 1000);
    }
    return done();
}

inline std::string shell_output(const std::string& cmd) { return testrun::run(cmd).output; }

// A program run in the background by `sh -c command` in folder `cwd`;
// killed at the end of the test if it is still running.
class Background {
public:
    Background(const std::string& command, const std::string& cwd) {
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(cwd.c_str()) != 0) _exit(99);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Background() {
        if (pid_ > 0 && !ended()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
        }
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    bool started() const { return pid_ > 0; }
    // To the shell, or to the program when the command begins with exec.
    void signal(int sig) const {
        if (pid_ > 0) kill(pid_, sig);
    }
    bool ended() {
        if (!done_ && pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) done_ = true;
        return done_;
    }
    // The exit status once ended, -1 when it did not exit normally.
    int exit_status() const { return done_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool done_ = false;
};

// The id of the first window on `display` whose title contains `title`,
// waiting up to `seconds` (or until `program` ends); empty if none came.
inline std::string find_window(const std::string& display, const std::string& title, Background& program,
                               int seconds) {
    std::string id;
    wait_for([&] {
        id = shell_output("DISPLAY=" + display + " xdotool search --name '" + title + "' 2>/dev/null");
        return !id.empty() || program.ended();
    }, seconds);
    return id.substr(0, id.find('\n'));
}

}  // namespace windowtest
