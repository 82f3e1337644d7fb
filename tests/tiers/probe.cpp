// One header, named by PROBE, compiled with one library's include roots: the
// tier tests see whether that library can reach it.
#include PROBE
