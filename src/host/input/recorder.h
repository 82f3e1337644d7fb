// --record-input FILE: what the person did in the window (keys, typed text,
// pointer moves, button presses), written as an --input script in emulated
// time, so that `--headless --input FILE` replays the same session: the
// same pictures, timing and sound.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "host/input/keys.h"
#include "host/record/output_file.h"

namespace host {

class InputRecorder {
public:
    // Throws host::Error when the file cannot be written.
    explicit InputRecorder(const std::filesystem::path& file);

    // Each at the emulated time it reached the machine.
    void key(uint64_t now_ns, BiosKey key);
    void mouse(uint64_t now_ns, int x, int y, int buttons);

    // The script so far.
    const std::string& text() const { return text_; }
    // Writes the file whole under its name. Throws host::Error.
    void close();

private:
    void at(uint64_t now_ns);

    std::filesystem::path file_;
    std::string text_;
    uint64_t last_ns_ = 0;
    int x_ = -1, y_ = -1, buttons_ = 0;
    bool closed_ = false;
};

// One script line for a BIOS key: "key Enter", "key a", or "key 2d:00".
std::string script_key(BiosKey key);

}  // namespace host
