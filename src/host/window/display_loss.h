// The X server can go away under a running window (killed, the session
// ended, the connection cut). Xlib then calls its I/O error handler, whose
// default writes a line and ends the process on the spot: no clean-up of
// the program, outputs cut off, temporary files left. Here the loss is only
// noted and Xlib hands errors back from then on; the front end ends the run
// the orderly way and calls no X function again.
#pragma once

#include <SDL.h>

#include <string>

namespace host {

// Watches the X connection of `window`; nothing for other video drivers.
void watch_display(SDL_Window* window);
// True once the connection to the X server is lost.
bool display_lost();
// The file descriptor of the X server connection of `window`, -1 when it
// is not on X.
int display_connection(SDL_Window* window);
// `window` as the desktop portal names a parent window: "x11:XID" on X,
// empty elsewhere.
std::string portal_parent_of(SDL_Window* window);
// What stderr says about it.
std::string display_loss_note();

}  // namespace host
