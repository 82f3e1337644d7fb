// Text scores through the song compiler: either an error that points into
// the score or a song within the limit, in bounded time and memory.
#include <string_view>

#include "mksong/score.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t limit = 20000;
    mksong::Result r = mksong::compile(text, limit);
    if (r.error) {
        if (!r.song.empty() || r.error->line < 1 || r.error->col < 1 || r.error->message.empty()) __builtin_trap();
    } else if (r.song.empty() || r.song.size() > limit) {
        __builtin_trap();
    }
    return 0;
}
