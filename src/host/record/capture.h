// Screen capture: DIR/000001.png, 000002.png, ... an indexed PNG of the whole
// screen each time the picture (pixels or palette) changes; text screens as
// the VGA shows them (720 x 400, cursor on). DIR/timing.tsv gives each
// picture's emulated time, to put pictures and recorded sound together.
#pragma once

#include <filesystem>
#include <fstream>

#include "host/screen/picture.h"
#include "host/screen/text_screen.h"
#include "pc/frontend.h"

namespace host {

class Capture {
public:
    // Creates `dir` when missing. Throws host::Error, also for a folder that
    // already holds numbered pictures: two runs are never mixed.
    explicit Capture(std::filesystem::path dir);

    // At every vertical retrace and at the end, `now_ns` being emulated time:
    // writes the picture when it differs from the last one written. Throws
    // host::Error when a file cannot be written.
    void frame(const pc::Screen& screen, uint64_t now_ns = 0);

    int written() const { return written_; }
    // The file the n-th capture goes to (n from 1).
    std::filesystem::path file(int n) const;

private:
    std::filesystem::path dir_;
    PictureTracker last_;
    TextPicture text_;
    std::ofstream timing_;
    int written_ = 0;
};

}  // namespace host
