// The window front end lives in a module of its own (SDL and the many
// libraries it brings), loaded only when a run opens a window. This is the
// host's side of it; host/window/sdl_frontend.h is the module's.
#pragma once

#include <memory>
#include <string>

#include "host/run/automation.h"
#include "host/run/options.h"
#include "pc/frontend.h"

namespace host {

class Window : public pc::Frontend {
public:
    // After the program's end: shows its last screen under `title` until a
    // key, a click, closing the window or Ctrl-C.
    virtual void hold(const std::string& title) = 0;
};

// Opens the window and, if there is one, the audio device. Throws
// host::Error when no window can be opened.
std::unique_ptr<Window> open_window(const std::string& title, Automation& automation, int audio_rate,
                                    Scaling scaling);

}  // namespace host

// The module's one entry point: the window, or null with `error` set.
// Nothing is thrown across the module's edge. The module calls back into
// the program for the machine and the automation, so a program that opens
// windows exports its symbols (ENABLE_EXPORTS).
extern "C" host::Window* quarvel_window_open(const char* title, host::Automation* automation, int audio_rate,
                                             host::Scaling scaling, std::string* error);
#define QUARVEL_WINDOW_MODULE_ENTRY "quarvel_window_open"
