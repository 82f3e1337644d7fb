// The check's side of ffmpeg: its flic demuxer and decoder in a module of
// their own, loaded only when a file is compared, so that --help, --version
// and the player's side start without FFmpeg's libraries. Nothing is thrown
// across the module's edge.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "flicheck/changes.h"

namespace flicheck {

// A limit in seconds as both sides name it when they give up.
inline std::string seconds_text(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", s);
    return buf;
}

class FlicDecoder;

struct FfmpegSide {
    // The decoder on `path`, the frames, width and height its header names;
    // null only when memory is short (a file it cannot read fails later, in
    // finish()).
    FlicDecoder* (*open)(const char* path, int frames, int width, int height,
                         std::chrono::steady_clock::time_point deadline, double max_seconds);
    // The next picture that differs from the one before, as it differs from
    // it (the first whole), into `out`; false at the end (of the frames the
    // header names, of the file, or of the time), or once `quit` is set.
    bool (*next)(FlicDecoder* decoder, Change* out, const std::atomic<bool>* quit);
    // Why it ended: ffmpeg could not decode the file (`error`), or a limit
    // was reached (`stopped`); both empty for a file decoded to its end.
    void (*finish)(const FlicDecoder* decoder, std::string* error, std::string* stopped);
    void (*destroy)(FlicDecoder* decoder);
};

}  // namespace flicheck

// The one symbol the module exports.
extern "C" const flicheck::FfmpegSide* quarvel_flicheck_ffmpeg();
#define QUARVEL_FLICHECK_FFMPEG_ENTRY "quarvel_flicheck_ffmpeg"
