/*
 * Edits zero-terminated strings without allocating: one routine packs in place, the other fills
 * the caller's buffer.
 */
#include "common/text.h"

#include <cstring>

namespace inst {

void free_s(char* str) {
    if (!str) return;
    char* out = str;
    for (const char* in = str; *in; ++in) {
        char c = *in;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\f') continue;
        *out++ = c;
    }
    *out = 0;
}

char* shown_path(char* out, const char* path) {
    if (!path) path = "";
    size_t n = std::strlen(path);
    if (n <= size_t(kShownPathChars)) {
        std::memcpy(out, path, n + 1);
        return out;
    }
    constexpr size_t kKept = size_t(kShownPathChars) - 3;
    std::memcpy(out, "...", 3);
    // For 70 characters the copy starts at 70 - 57 = 13; the extra byte is the closing zero.
    std::memcpy(out + 3, path + n - kKept, kKept + 1);
    return out;
}

}  // namespace inst
