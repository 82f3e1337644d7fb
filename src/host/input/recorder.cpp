/*
 * Builds an input script in memory from timed key and mouse events, and writes it out in one go on
 * close(). An event first adds the wait since the last one, then its own lines, so the text
 * depends on events arriving in time order. Only changes of pointer position and buttons are
 * written.
 */
#include "host/input/recorder.h"

#include <cstdio>

#include "host/base/error.h"

namespace host {

namespace fs = std::filesystem;

// Tries the most readable form first. The keypad's {0x47, '7'} gives "key KP7", since "key 7"
// would replay as {0x08, '7'}.
std::string script_key(BiosKey key) {
    for (const NamedKey& named : named_keys()) {
        if (named.key == key) return "key " + std::string(named.name);
    }
    // A printable character typed by its own US key; '#' would read as a comment.
    if (key.ch > 0x20 && key.ch < 0x7F && key.ch != '#' && key_for_char(key.ch) == key)
        return "key " + std::string(1, char(key.ch));
    // The raw form keeps pairs the other forms would alter: '#' on its own key becomes "key
    // 04:23".
    char raw[16];
    std::snprintf(raw, sizeof raw, "key %02x:%02x", key.scan, key.ch);
    return raw;
}

InputRecorder::InputRecorder(const fs::path& file) : file_(file) {
    std::error_code ec;
    fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    if (!fs::is_directory(folder, ec)) throw Error("--record-input " + file.string() + ": no such folder");
    if (fs::is_directory(file, ec)) throw Error("--record-input " + file.string() + ": is a folder");
    text_ = "# input recorded in the window; replay with --input\n";
}

void InputRecorder::at(uint64_t now_ns) {
    // Events at the same time share one wait.
    if (now_ns <= last_ns_) return;
    uint64_t d = now_ns - last_ns_;
    char line[48];
    if (d % 1'000'000 == 0) {
        std::snprintf(line, sizeof line, "wait %llu\n", static_cast<unsigned long long>(d / 1'000'000));
    } else {
        // Six padded digits keep the nanoseconds: 1'050'000 ns gives "wait 1.050000".
        std::snprintf(line, sizeof line, "wait %llu.%06llu\n", static_cast<unsigned long long>(d / 1'000'000),
                      static_cast<unsigned long long>(d % 1'000'000));
    }
    text_ += line;
    last_ns_ = now_ns;
}

void InputRecorder::key(uint64_t now_ns, BiosKey key) {
    at(now_ns);
    text_ += script_key(key) + "\n";
}

void InputRecorder::mouse(uint64_t now_ns, int x, int y, int buttons) {
    at(now_ns);
    // x_ and y_ start at -1, so even a first event at 0,0 writes the position that press and
    // release need before them.
    if (x != x_ || y != y_) {
        text_ += "mouse " + std::to_string(x) + " " + std::to_string(y) + "\n";
        x_ = x;
        y_ = y;
    }
    static const char* const kNames[] = {"left", "right", "middle"};
    for (int bit = 0; bit < 3; ++bit) {
        int mask = 1 << bit;
        // The XOR leaves the changed buttons: from 1 to 3 only "press right" is written.
        if ((buttons ^ buttons_) & mask)
            text_ += std::string(buttons & mask ? "press " : "release ") + kNames[bit] + "\n";
    }
    buttons_ = buttons;
}

void InputRecorder::close() {
    if (closed_) return;
    // Set before the write, so a later call does nothing even if this one throws.
    closed_ = true;
    std::string error;
    if (!write_whole_file(file_, text_.data(), text_.size(), &error)) throw Error(error);
}

}  // namespace host
