// The window front end: the current video mode (text mode too) filling the
// window at 4:3, keys as BIOS keys, the sound chip on the audio device.
// Alt+Enter toggles fullscreen, Alt+S saves a screenshot.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/frontend/automation.h"
#include "host/screen/picture.h"
#include "host/screen/text_screen.h"
#include "host/window/window.h"
#include "host/input/keys.h"
#include <memory>

namespace host {

class SdlDisplay;

// Where a picture of `pic_w` x `pic_h` pixels goes in a window of
// `win_w` x `win_h`, centred at 4:3: as large as the window allows, or with
// Scaling::Integer a whole multiple of the picture width (and 3/4 of it in
// height) when one fits.
SDL_Rect fit_picture(int win_w, int win_h, int pic_w, int pic_h, Scaling scaling = Scaling::Sharp);

// The window's first size for a desktop of `desk_w` x `desk_h` (0 when
// unknown): 4:3, two thirds of the desktop's height, never wider than it.
SDL_Point default_window_size(int desk_w, int desk_h);

// The mouse driver position for pixel (x, y) of a window showing the picture
// at `shown`: the picture spans the driver's range min..max on each axis.
SDL_Point mouse_position(int x, int y, const SDL_Rect& shown, int min_x, int max_x, int min_y, int max_y);

// Sound on its way to the audio device: kept a short lead ahead of it, the
// lead held against the drift of the device's clock by playing a little
// faster or slower, and started again after the device ran dry.
class AudioPacer {
public:
    explicit AudioPacer(int rate);
    // `frames` stereo frames from the chip; `queued_frames` what the device
    // has yet to play. `out` gets what to queue (possibly nothing).
    void push(const int16_t* frames, size_t count, uint32_t queued_frames, std::vector<int16_t>& out);

private:
    int rate_;
    double fill_ = 0;  // smoothed queue length, frames
    double pos_ = 0;   // between the last frame and the next, 0..1
    int16_t last_[2] = {0, 0};
};

// One piece of host input on its way from the display's thread to the
// machine's.
struct HostInput {
    enum class Kind { Key, Pointer, Quit };
    Kind kind = Kind::Key;
    BiosKey key;
    // Kind::Pointer: the position inside the shown picture (w x h window
    // pixels) and the buttons held.
    int x = 0, y = 0, w = 1, h = 1;
    uint16_t buttons = 0;
};

// The window runs on two threads. The machine's thread (the program's)
// hands pictures over, takes input and feeds the sound device; the display's
// thread owns SDL's video side: the window, its events, the renderer. A
// display that cannot present (a stalled X server) therefore never holds
// the machine or its sound up: the newest picture waits, older ones are
// dropped, and the window catches up when it can.
class SdlFrontend : public Window {
public:
    // Opens the window and, if there is one, the audio device. Throws
    // host::Error when no window can be opened.
    SdlFrontend(const WindowOptions& options, Automation& automation);
    ~SdlFrontend() override;
    SdlFrontend(const SdlFrontend&) = delete;
    SdlFrontend& operator=(const SdlFrontend&) = delete;

    void retrace(const pc::Screen& screen, uint64_t now_ns) override;
    void audio(const int16_t* frames, size_t count) override;
    void poll(pc::Machine& machine, uint64_t now_ns) override;
    uint64_t next_input_ns() override { return automation_.next_input_ns(); }
    bool interrupted() override { return take_interrupt(); }
    void console(std::string_view utf8) override { automation_.console(utf8); }
    void finish(const pc::Screen& screen) override;
    void message(const std::string& utf8, bool long_note) override;
    void hold(const std::string& title, const std::string& note) override;
    bool display_lost() const override { return gone_; }
    // host/window/start_screen.cpp
    void failure(const std::string& title, const std::string& reason) override;
    StartChoice start_screen(const StartPage& page) override;
    Answer ask(const std::string& title, const std::vector<std::string>& lines) override;
    void on_drop(std::function<bool(const std::string& path)> handler) override { drop_handler_ = std::move(handler); }
    void retitle(const std::string& title) override;

private:
    // The machine's thread.
    void offer(const pc::Screen& screen, bool blink_on);
    void deliver_input(pc::Machine& machine, uint64_t now_ns);
    void pointer_to(pc::Machine& machine, uint64_t now_ns, const HostInput& in);
    void wait_while_paused(pc::Machine& machine);
    // True once the display is gone: the run is asked to end.
    bool gone();
    // Drops while the program runs; true when one ends the run.
    bool deliver_drops();

    Automation& automation_;
    WindowOptions options_;
    std::unique_ptr<SdlDisplay> display_;
    TextPicture text_;
    PictureTracker sent_;
    std::vector<uint8_t> last_cells_;  // the text page last drawn, with its cursor and phase
    std::vector<uint8_t> last_text_;   // the page at the end, for the blinking cursor
    pc::Screen last_screen_;
    SDL_AudioDeviceID audio_device_ = 0;
    AudioPacer pacer_;
    std::vector<int16_t> paced_, loud_;
    bool audio_paused_ = false;
    bool gone_ = false;
    uint32_t mouse_generation_ = 0;
    int mouse_x_ = -1, mouse_y_ = -1;
    uint16_t mouse_buttons_ = 0;
    uint64_t progress_asked_ns_ = 0;
    std::string progress_;  // what the title says beyond options_.title
    std::function<bool(const std::string&)> drop_handler_;
};

}  // namespace host
