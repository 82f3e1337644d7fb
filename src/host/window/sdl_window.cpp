// The window module's entry point.
#include <exception>

#include "host/window/sdl_frontend.h"
#include "host/window/window.h"

extern "C" __attribute__((visibility("default"))) host::Window* quarvel_window_open(
    const char* title, host::Automation* automation, int audio_rate, host::Scaling scaling, std::string* error) {
    try {
        return new host::SdlFrontend(title, *automation, audio_rate, scaling);
    } catch (const std::exception& e) {
        *error = e.what();
        return nullptr;
    }
}
