// Screen capture: DIR/000001.png, 000002.png, ... an indexed PNG of the whole
// graphics screen each time the picture (pixels or palette) changes. Text
// mode is not captured.
#pragma once

#include <filesystem>

#include "host/picture.h"
#include "pc/frontend.h"

namespace host {

class Capture {
public:
    // Creates `dir` when missing. Throws host::Error.
    explicit Capture(std::filesystem::path dir);

    // At every vertical retrace and at the end: writes the picture when it
    // differs from the last one written. Throws host::Error when a file
    // cannot be written.
    void frame(const pc::Screen& screen);

    int written() const { return written_; }
    // The file the n-th capture goes to (n from 1).
    std::filesystem::path file(int n) const;

private:
    std::filesystem::path dir_;
    PictureTracker last_;
    int written_ = 0;
};

}  // namespace host
