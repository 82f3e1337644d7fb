// The contract between the virtual PC and a host front end (a window with
// sound, or headless). The machine pushes pictures and sound out and asks for
// input; it never knows which front end it talks to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace pc {

class Machine;

// What the monitor shows: one byte per pixel and the DAC's 6-bit palette.
struct Screen {
    bool graphics = false;  // false in text mode: nothing to show as pixels
    int mode = 3;           // BIOS video mode number
    int width = 0;
    int height = 0;
    int pitch = 0;  // bytes from one row to the next
    const uint8_t* pixels = nullptr;
    const uint8_t* dac = nullptr;  // 768 bytes, 0..63 each
    // Text mode: 80 x 25 cells of character and attribute (the page at
    // B800h) and the hardware cursor; null in graphics modes.
    const uint8_t* text = nullptr;
    int cursor_column = 0, cursor_row = 0;
    int cursor_first = 13, cursor_last = 14;  // scan lines of the 16-line cell
    bool cursor_shown = true;
};

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

class Frontend {
public:
    virtual ~Frontend() = default;
    // Called at the start of every vertical retrace with the picture on screen.
    virtual void retrace(const Screen&, uint64_t /*now_ns*/) {}
    // Sound the chip produced: interleaved stereo frames at Machine::audio_rate().
    virtual void audio(const int16_t* /*frames*/, size_t /*count*/) {}
    // Whether anybody listens: without a listener the chip's timing and
    // registers go on but no sound is computed.
    virtual bool wants_audio() const { return true; }
    // The program halts to wait (for a tick, a key, ...); machine.screen()
    // shows what it has drawn so far.
    virtual void waiting(Machine&) {}
    // Deliver host input due at or before emulated time `now_ns` through the
    // machine's input calls (key_event, mouse_event, request_quit).
    virtual void poll(Machine&, uint64_t /*now_ns*/) {}
    // Whether the host was asked to end the run (a signal) since the last
    // poll or call: asked inside long host work, where no poll comes. True
    // once per request.
    virtual bool interrupted() { return false; }
    // Emulated time of the next scripted input, kNever when none is planned.
    virtual uint64_t next_input_ns() { return kNever; }
    // The program's standard output, already converted to UTF-8.
    virtual void console(std::string_view utf8);
    // The program has ended; `screen` is the last picture.
    virtual void finish(const Screen&) {}
};

}  // namespace pc
