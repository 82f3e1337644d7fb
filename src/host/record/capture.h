// Screen capture: DIR/000001.png, 000002.png, ... an indexed PNG of the whole
// screen each time the picture (pixels or palette) changes; text screens as
// the VGA shows them (720 x 400, cursor on). DIR/timing.tsv gives each
// picture's emulated time, to put pictures and recorded sound together.
//
// The pictures are encoded and written by threads of their own while the
// machine runs on, a few pictures behind it at most. In a folder the capture
// made itself each picture is written under its own name; in a folder that
// was there before, under a temporary name renamed into place. timing.tsv is
// collected under a temporary name and put in place at the end, replacing
// whatever was there (a link too, not what it points to).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "host/screen/picture.h"
#include "host/screen/text_screen.h"
#include "pc/frontend.h"

namespace host {

class Capture {
public:
    // Creates `dir` when missing. Throws host::Error, also for a folder that
    // already holds numbered pictures: two runs are never mixed.
    explicit Capture(std::filesystem::path dir);
    // Writes what is still pending and puts timing.tsv in place, as finish()
    // does, but says nothing of failures.
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // At every vertical retrace and at the end, `now_ns` being emulated time:
    // takes the picture when it differs from the last one taken. Throws
    // host::Error once a picture could not be written.
    void frame(const pc::Screen& screen, uint64_t now_ns = 0);
    // Waits until every picture taken is written and puts timing.tsv in
    // place. Throws host::Error when a picture or timing.tsv could not be
    // written; the folder then holds the pictures before the first that
    // failed, and timing.tsv lists them.
    void finish();

    // Pictures taken so far.
    int written() const { return taken_; }
    // The file the n-th capture goes to (n from 1).
    std::filesystem::path file(int n) const;

private:
    class Writer;
    std::filesystem::path dir_;
    PictureTracker last_;
    TextPicture text_;
    std::unique_ptr<Writer> writer_;
    int taken_ = 0;
};

}  // namespace host
