// The window front end lives in a module of its own (SDL and the many
// libraries it brings), loaded only when a run opens a window. This is the
// host's side of it; host/window/sdl_frontend.h is the module's.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/frontend/automation.h"
#include "host/window/scaling.h"
#include "pc/frontend.h"

namespace host {

class InputRecorder;

// What a window is opened with.
struct WindowOptions {
    std::string title;  // UTF-8
    // The window's class (X's WM_CLASS, Wayland's app id): the desktop
    // entry's name, so that a desktop finds the entry of a window.
    std::string window_class;
    // Where the screenshot key writes (made when first needed).
    std::filesystem::path screenshot_dir;
    // The first start: the window says which of its keys are the host's.
    bool first_start = false;
    // Asked now and then during the run: what the title adds to `title`.
    std::function<std::string()> progress;
    Scaling scaling = Scaling::Sharp;
    bool fullscreen = false;
    int volume = 100;          // percent, 0 to 100
    std::string sound_device;  // empty: the system's default; "none": no sound
    int audio_rate = 44100;
    InputRecorder* recorder = nullptr;  // --record-input: what the person does, as a script
};

// What the start screen shows and takes.
struct StartPage {
    std::string title;               // the window's title meanwhile
    std::vector<std::string> lines;  // UTF-8; "" is a blank line
    std::string chooser_title;       // the file chooser's title
};

struct StartChoice {
    enum class Kind { Path, Demo, Quit };
    Kind kind = Kind::Quit;
    std::string path;  // Kind::Path: a host path (UTF-8)
};

class Window : public pc::Frontend {
public:
    // A note on the message line (UTF-8); `long_note` keeps it longer
    // before it fades (failures, the end of a run).
    virtual void message(const std::string& utf8, bool long_note = false) = 0;
    // After the program's end: shows its last screen under `title`, with
    // `note` on the message line, until a key, a click, closing the window
    // or Ctrl-C.
    virtual void hold(const std::string& title, const std::string& note) = 0;
    // True once the connection to the display was lost.
    virtual bool display_lost() const = 0;

    // ---- the desktop's way in (host/window/start_screen.cpp)
    // A failure before the program could start, for a person who sees no
    // terminal: `reason` stays on the message line under `title` until a
    // key, a click, closing the window or Ctrl-C.
    virtual void failure(const std::string& title, const std::string& reason) = 0;
    // The start screen: `page`'s lines (UTF-8, "" a blank line) drawn by
    // the host over the whole window, until the person chooses. A drop or
    // a file chooser's answer is a path; the demo key is StartChoice::Demo.
    virtual StartChoice start_screen(const StartPage& page) = 0;
    // A question put on a page of its own (its lines say which keys
    // answer): Y is yes, N or Esc no.
    enum class Answer { Yes, No, Closed };
    virtual Answer ask(const std::string& title, const std::vector<std::string>& lines) = 0;
    // What a file, folder or drive dropped on the window means while a
    // program runs or holds its last screen: `handler` is called on the
    // machine's thread with the dropped path, and true ends the run (or
    // the hold) so that the runner can start what was dropped.
    virtual void on_drop(std::function<bool(const std::string& path)> handler) = 0;
    virtual void retitle(const std::string& title) = 0;
};

// Opens the window and, if there is one, the audio device. Throws
// host::Error when no window can be opened.
std::unique_ptr<Window> open_window(const WindowOptions& options, Automation& automation);

}  // namespace host

// The module's one entry point: the window, or null with `error` set.
// Nothing is thrown across the module's edge. The module calls back into
// the program for the machine and the automation, so a program that opens
// windows exports its symbols (ENABLE_EXPORTS).
extern "C" host::Window* quarvel_window_open(const host::WindowOptions* options, host::Automation* automation,
                                             std::string* error);
#define QUARVEL_WINDOW_MODULE_ENTRY "quarvel_window_open"
