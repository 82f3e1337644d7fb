// The window front end: the current video mode (text mode too) filling the
// window at 4:3, keys as BIOS keys, the sound chip on the audio device.
// Alt+Enter toggles fullscreen, Alt+S saves a screenshot.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/run/automation.h"
#include "host/run/options.h"
#include "host/screen/picture.h"
#include "host/screen/text_screen.h"
#include "host/window/window.h"

namespace host {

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
    double fill_ = 0;       // smoothed queue length, frames
    double pos_ = 0;        // between the last frame and the next, 0..1
    int16_t last_[2] = {0, 0};
};

class SdlFrontend : public Window {
public:
    // Opens the window and, if there is one, the audio device. Throws
    // host::Error when no window can be opened.
    SdlFrontend(const std::string& title, Automation& automation, int audio_rate, Scaling scaling = Scaling::Sharp);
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
    void hold(const std::string& title) override;

private:
    void handle(const SDL_Event& event, pc::Machine& machine);
    bool host_key(const SDL_Keysym& keysym, bool repeat);
    void show(const pc::Screen& screen, bool blink_on);
    void upload(const pc::Screen& screen);
    void restore_textures();
    void present();
    void screenshot();
    void mouse(pc::Machine& machine, int x, int y);
    // True once the display is gone: the run is asked to end, and no SDL
    // call that reaches the display is made again.
    bool gone();

    Automation& automation_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* picture_ = nullptr;  // the mode's pixels, drawn sharp
    SDL_Texture* scaled_ = nullptr;   // an integer enlargement, smoothed to the window
    int picture_w_ = 0, picture_h_ = 0;
    int scaled_w_ = 0, scaled_h_ = 0;
    std::vector<uint32_t> argb_;
    PictureTracker shown_;
    Scaling scaling_;
    TextPicture text_;               // the text screen, drawn
    std::vector<uint8_t> last_text_;  // the page at the end, for the blinking cursor
    pc::Screen last_screen_;
    bool graphics_ = false;  // a picture is on show
    bool pointer_hidden_ = false;
    bool dirty_ = true;
    SDL_AudioDeviceID audio_device_ = 0;
    AudioPacer pacer_;
    std::vector<int16_t> paced_;
    uint32_t mouse_generation_ = 0;
    uint8_t pending_scan_ = 0;  // the key whose typed text is still to come
    bool skip_text_ = false;    // the text of a key already delivered
    uint16_t mouse_buttons_ = 0;
    bool gone_ = false;
};

}  // namespace host
