// The web page as the host's display, in the build for WebAssembly.
#pragma once

#include "pc/host_clock.h"

namespace host {

// Whether the program runs in the web page (page.js), not under node.
bool in_web_page();
// The page's clock, whose sleeps give the browser its turn.
pc::HostClock* page_clock();

}  // namespace host
