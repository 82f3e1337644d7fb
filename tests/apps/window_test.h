// Support for tests that drive the programs' windows under a virtual X
// server: waiting, xdotool's answers, text screens read back from pictures.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

// A window manager on the test's display (openbox), for what only a window
// manager does: fullscreen, focus on mapping. Ended with the test.
class WindowManager {
public:
    // ok() is false when openbox is not there or did not start.
    explicit WindowManager(const std::string& display)
        : wm_("DISPLAY=" + display + " exec openbox --sm-disable >/dev/null 2>&1", "/") {
        ok_ = std::system("command -v openbox >/dev/null 2>&1") == 0;
        // Running once it has said so on the root window.
        const std::string check = "DISPLAY=" + display +
                                  " xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'";
        if (ok_) ok_ = wait_for([&] { return std::system(check.c_str()) == 0; }, 20);
    }
    bool ok() const { return ok_; }

private:
    Background wm_;
    bool ok_ = false;
};

// The id of the first window on `display` whose title contains `title`,
// waiting up to `seconds` (or until `program` ends); empty if none came.
inline std::string find_window(const std::string& display, const std::string& title, Background& program, int seconds) {
    std::string id;
    wait_for(
        [&] {
            id = shell_output("DISPLAY=" + display + " xdotool search --name '" + title + "' 2>/dev/null");
            return !id.empty() || program.ended();
        },
        seconds);
    return id.substr(0, id.find('\n'));
}

// The whole screen of `display` (`width` x `height`) as RGB, grabbed with
// ffmpeg's x11grab into `png`. False when that failed.
inline bool grab_screen(const std::string& display, int width, int height, const std::string& png,
                        std::vector<uint8_t>& rgb) {
    std::string cmd = "ffmpeg -nostdin -v error -f x11grab -video_size " + std::to_string(width) + "x" +
                      std::to_string(height) + " -i " + display + " -frames:v 1 -y '" + png + "' 2>&1";
    if (testrun::run(cmd).status != 0) return false;
    int w = 0, h = 0;
    std::string error;
    return host::read_rgb_png(png, w, h, rgb, &error) && w == width && h == height;
}

// The window's message line read back from a screen grab: the pixels of
// its ink colour matched against the VGA font, cell by cell, for each line
// (text drawn at its own size, as on a window up to 959 pixels high).
inline std::vector<std::string> message_lines(const std::vector<uint8_t>& rgb, int width, int height) {
    auto ink = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= width || y >= height) return false;
        const uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
        return std::abs(p[0] - 0xFF) < 4 && std::abs(p[1] - 0xF0) < 4 && std::abs(p[2] - 0xA0) < 4;
    };
    int top = -1;
    for (int y = 0; y < height && top < 0; ++y)
        for (int x = 0; x < width; ++x)
            if (ink(x, y)) {
                top = y;
                break;
            }
    if (top < 0) return {};
    // One line of cells whose top row is `y0`: its text, or "" when some
    // cell is no character.
    auto decode = [&](int y0) -> std::string {
        int left = width, right = -1;
        for (int y = y0; y < y0 + 16; ++y)
            for (int x = 0; x < width; ++x)
                if (ink(x, y)) left = std::min(left, x), right = std::max(right, x);
        if (right < 0) return "";
        for (int dx = 0; dx < 8; ++dx) {
            std::string text;
            bool ok = true;
            for (int x0 = left - dx; x0 <= right && ok; x0 += 8) {
                int found = -1;
                for (int c = 32; c < 256 && found < 0; ++c) {
                    const uint8_t* glyph = host::text_glyph(uint8_t(c));
                    bool same = true;
                    for (int y = 0; y < 16 && same; ++y)
                        for (int x = 0; x < 8 && same; ++x) same = ink(x0 + x, y0 + y) == bool(glyph[y] & (0x80 >> x));
                    if (same) found = c;
                }
                if (found < 0) ok = false;
                else text += char(found);
            }
            if (ok) return text;
        }
        return "";
    };
    for (int y0 = top; y0 > top - 16; --y0) {
        std::vector<std::string> lines;
        for (int y = y0;; y += 16) {
            std::string line = decode(y);
            if (line.empty()) break;
            lines.push_back(line);
        }
        if (!lines.empty()) return lines;
    }
    return {};
}

// The message line's lines joined with blanks (the line breaks at blanks).
inline std::string message_text(const std::vector<uint8_t>& rgb, int width, int height) {
    std::string text;
    for (const std::string& line : message_lines(rgb, width, height)) text += (text.empty() ? "" : " ") + line;
    return text;
}

// One line of the host's text (the message line's ink, the VGA font at its
// own size) whose cells' top row is `y0`: its text, or "" when a cell is
// no character or the row holds no ink.
inline std::string host_text_at(const std::vector<uint8_t>& rgb, int width, int height, int y0) {
    auto ink = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= width || y >= height) return false;
        const uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
        return std::abs(p[0] - 0xFF) < 4 && std::abs(p[1] - 0xF0) < 4 && std::abs(p[2] - 0xA0) < 4;
    };
    int left = width, right = -1;
    for (int y = y0; y < y0 + 16; ++y)
        for (int x = 0; x < width; ++x)
            if (ink(x, y)) left = std::min(left, x), right = std::max(right, x);
    if (right < 0) return "";
    for (int dx = 0; dx < 8; ++dx) {
        std::string text;
        bool ok = true;
        for (int x0 = left - dx; x0 <= right && ok; x0 += 8) {
            int found = -1;
            for (int c = 32; c < 256 && found < 0; ++c) {
                const uint8_t* glyph = host::text_glyph(uint8_t(c));
                bool same = true;
                for (int y = 0; y < 16 && same; ++y)
                    for (int x = 0; x < 8 && same; ++x) same = ink(x0 + x, y0 + y) == bool(glyph[y] & (0x80 >> x));
                if (same) found = c;
            }
            if (found < 0) ok = false;
            else text += char(found);
        }
        if (ok) return text;
    }
    return "";
}

// Every line of the host's text on the screen, top to bottom: a page the
// window draws of its own (blank lines left out), then the message line.
// Each line is read from its first ink pixel on, so its leading blanks go.
inline std::vector<std::string> screen_lines(const std::vector<uint8_t>& rgb, int width, int height) {
    auto row_inked = [&](int y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            if (std::abs(p[0] - 0xFF) < 4 && std::abs(p[1] - 0xF0) < 4 && std::abs(p[2] - 0xA0) < 4) return true;
        }
        return false;
    };
    std::vector<std::string> lines;
    for (int y = 0; y < height;) {
        if (!row_inked(y)) {
            ++y;
            continue;
        }
        // The glyphs' top rows may be blank: the cell starts up to 15 rows above.
        int next = y + 1;
        for (int y0 = y; y0 > y - 16 && y0 >= 0; --y0) {
            std::string line = host_text_at(rgb, width, height, y0);
            if (line.empty()) continue;
            lines.push_back(line);
            next = y0 + 16;
            break;
        }
        y = next;
    }
    return lines;
}

}  // namespace windowtest
