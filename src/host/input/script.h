// Scripted input in emulated time, one step per line:
//   wait MS          later steps come MS milliseconds later (up to six
//                    decimals: 16.683333)
//   key NAME         a printable character, a key name (Enter, F1, KP7, ...)
//                    or SS:CC, scan code and character in hex (2d:00 Alt+X)
//   text STRING      the rest of the line, typed as code page 437 characters
//   mouse X Y        pointer position in the mouse driver's coordinates
//   click left|right press and release a button (held 50 ms)
//   press B, release B  a button (left, right, middle) down or up
// '#' starts a comment; in a text line it is typed like any other character.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/input/keys.h"

namespace host {

struct ScriptStep {
    enum class Kind { Key, Mouse };
    Kind kind = Kind::Key;
    uint64_t at_ns = 0;
    BiosKey key;       // Kind::Key
    int x = 0, y = 0;  // Kind::Mouse: position and buttons held (bit 0 left, bit 1 right)
    int buttons = 0;
    friend bool operator==(const ScriptStep&, const ScriptStep&) = default;
};

struct Script {
    std::vector<ScriptStep> steps;  // in time order; steps of one time in script order
};

// How long a click holds its button down.
constexpr uint64_t kClickHoldNs = 50'000'000;

// Parses a script; `name` prefixes error messages ("NAME:LINE: message").
// Throws host::Error.
Script parse_script(std::string_view text, const std::string& name);
Script load_script(const std::filesystem::path& file);

// Receives the steps as they fall due.
class InputSink {
public:
    virtual ~InputSink() = default;
    virtual void key(BiosKey key) = 0;
    virtual void mouse(int x, int y, int buttons) = 0;
};

// Hands out the steps of a script as emulated time passes.
class ScriptPlayer {
public:
    explicit ScriptPlayer(Script script) : script_(std::move(script)) {}
    // Delivers every step due at or before `now_ns`, in order.
    void deliver(uint64_t now_ns, InputSink& sink);
    // Time of the next step, pc::kNever when the script is done.
    uint64_t next_ns() const;
    bool done() const { return next_ >= script_.steps.size(); }

private:
    Script script_;
    size_t next_ = 0;
};

}  // namespace host
