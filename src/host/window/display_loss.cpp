#include "host/window/display_loss.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>

namespace host {

namespace {

std::atomic<bool> g_lost{false};
std::string g_display_name;

// Called by Xlib for every request once the connection has failed.
int on_io_error(Display*) {
    g_lost = true;
    return 0;
}

// Xlib would end the process here; returning makes it give its caller an
// error instead (libX11 1.7 and later). Before calling the handlers Xlib
// locks the display for the process's end, and that end does not come: the
// lock is given back, or every later user of the display (another thread,
// the libraries' own exit handlers) would wait for it for ever. They then
// fail at once on the dead connection.
void on_io_error_exit(Display* display, void*) { XUnlockDisplay(display); }

}  // namespace

void watch_display(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display) return;
    Display* display = info.info.x11.display;
    g_display_name = DisplayString(display);
    XSetIOErrorHandler(on_io_error);
    XSetIOErrorExitHandler(display, on_io_error_exit, nullptr);
}

bool display_lost() { return g_lost; }

int display_connection(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display) return -1;
    return ConnectionNumber(info.info.x11.display);
}

std::string portal_parent_of(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return "";
    char id[32];
    std::snprintf(id, sizeof id, "x11:%lx", static_cast<unsigned long>(info.info.x11.window));
    return id;
}

std::string display_loss_note() {
    return "lost the connection to the display" + (g_display_name.empty() ? "" : " " + g_display_name) +
           ": the window is gone";
}

}  // namespace host
