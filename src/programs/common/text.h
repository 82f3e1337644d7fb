// String routines that the installer and the picture reader share.
#pragma once

namespace inst {

// Removes every blank, tab, line feed and form feed from the zero-terminated
// string `str` in place and closes the rest up in order. Carriage returns
// stay. A null pointer is left alone.
void free_s(char* str);

// Characters of a path that a message box shows; a longer path keeps its
// end, the file name, behind three full stops that mark the cut.
constexpr int kShownPathChars = 60;
// Copies what a message box shows of `path` into `out` (kShownPathChars + 1
// bytes) and returns `out`.
char* shown_path(char* out, const char* path);

}  // namespace inst
