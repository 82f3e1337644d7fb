// String routines that the installer and the picture reader share.
#pragma once

namespace inst {

// Removes every blank, tab, line feed and form feed from the zero-terminated
// string `str` in place and closes the rest up in order. Carriage returns
// stay. A null pointer is left alone.
void free_s(char* str);

}  // namespace inst
