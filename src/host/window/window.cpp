/*
 * Loads the window module when the first window is wanted, and turns the null and text it returns
 * on failure back into a host::Error.
 */
#include "host/window/window.h"

#include <mutex>

#include "host/base/error.h"
#include "host/base/module.h"

namespace host {

std::unique_ptr<Window> open_window(const WindowOptions& options, Automation& automation) {
    static decltype(&quarvel_window_open) open = nullptr;
    static std::string failure;
    static std::once_flag once;
    // A failed load is remembered too: later calls throw the same reason without trying again.
    std::call_once(once, [] {
        open = reinterpret_cast<decltype(&quarvel_window_open)>(
            module_entry(QUARVEL_WINDOW_MODULE_NAME, QUARVEL_WINDOW_MODULE_ENTRY, &failure));
    });
    if (!open) throw Error("cannot open a window: the window module does not load (" + failure + ")");
    std::string error;
    std::unique_ptr<Window> window(open(&options, &automation, &error));
    if (!window) throw Error(error);
    return window;
}

}  // namespace host
