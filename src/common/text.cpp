/*
 * Compacts a string in one pass; the write position never overtakes the read position.
 */
#include "common/text.h"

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

}  // namespace inst
