// The window module's entry point.
#include <exception>

#include "host/window/sdl_frontend.h"
#include "host/window/window.h"

// Hands any std::exception back as null with its text in `error`, which must not be null; the
// caller owns the returned window.
extern "C" __attribute__((visibility("default"))) host::Window*
quarvel_window_open(const host::WindowOptions* options, host::Automation* automation, std::string* error) {
    try {
        return new host::SdlFrontend(*options, *automation);
    } catch (const std::exception& e) {
        *error = e.what();
        return nullptr;
    }
}
