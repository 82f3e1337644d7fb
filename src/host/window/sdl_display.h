// The display's thread of the window front end: SDL's video side (the
// window, its events, the renderer) and the sound device's opening. The
// machine's thread talks to it only through this class's calls, which
// never wait for the display: a stalled display server holds up this thread
// alone.
#pragma once

#include <SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/screen/picture.h"
#include "host/screen/scale.h"
#include "host/window/host_keys.h"
#include "host/window/message_line.h"
#include "host/window/window.h"

namespace host {

struct HostInput;

class SdlDisplay {
public:
    // Opens the window (and the sound device unless `options.sound_device`
    // is "none"). Throws host::Error when no window can be opened.
    explicit SdlDisplay(const WindowOptions& options);
    ~SdlDisplay();
    SdlDisplay(const SdlDisplay&) = delete;
    SdlDisplay& operator=(const SdlDisplay&) = delete;

    // ---- called from the machine's thread
    // The newest picture (a graphics screen; text screens already drawn);
    // `pointer_drawn` when the program draws its own pointer (graphics modes).
    void picture(const pc::Screen& picture, bool pointer_drawn);
    void note(const std::string& utf8, bool long_note);
    void title(const std::string& utf8);
    // Moves the input gathered since the last call into `out`.
    void take_input(std::vector<HostInput>& out);
    bool input_waiting() const { return input_waiting_.load(std::memory_order_relaxed); }
    // Where the host's pointer is over the picture, if it is.
    std::optional<HostInput> pointer();
    bool paused() const { return paused_.load(); }
    bool muted() const { return muted_.load(); }
    int volume() const { return volume_.load(); }
    // Waits up to `ms` for a change of the pause or for input.
    void wait_for_change(int ms);
    // After the program's end: keys and clicks now answer instead of
    // reaching it. answered() once a key, a click or closing the window came.
    void begin_hold();
    bool wait_answer(int ms);
    SDL_AudioDeviceID audio_device() const { return audio_device_; }
    // True once the connection to the display is lost (display_loss): the
    // display's thread has stopped, and calls no X function again.
    bool gone() const;

    // ---- pages of the host's own and drops (host/window/start_screen.cpp)
    // What the person did on a page: a key, a drop, closing the window.
    struct PageEvent {
        enum class Kind { Key, Drop, Quit };
        Kind kind = Kind::Key;
        SDL_Keycode key = 0;
        std::string path;  // Kind::Drop, UTF-8
    };
    // `lines` (UTF-8, "" a blank line) over the whole window in place of
    // the picture, until hide_page(); keys then go to wait_page_event().
    void show_page(const std::vector<std::string>& lines);
    void hide_page();
    // The next event of the page shown, waiting up to `ms`.
    std::optional<PageEvent> wait_page_event(int ms);
    // A note that stays on the message line until another replaces it.
    void standing_note(const std::string& utf8);
    // Files, folders or drives dropped on the window while no page was
    // shown, in order, since the last call.
    std::vector<std::string> take_drops();
    // A hold that a drop ended: keys and clicks reach the next program again.
    void end_hold();
    // The window as the desktop portal names a parent window ("x11:XID"),
    // or empty; fixed once the window is open.
    const std::string& portal_parent() const { return portal_parent_; }

private:
    void main(std::string* failure);
    bool open(std::string& failure);
    void open_sound();
    void set_icon();
    void close();
    void loop();
    void handle(const SDL_Event& e);
    void action(HostAction a);
    // Takes the newest picture, if one came; how long it waited past a frame.
    uint64_t take_picture();
    void make_texture();
    void present();
    void screenshot();
    void queue(const HostInput& in);
    void pointer_event(int x, int y, uint16_t buttons, bool queue_it);
    SDL_Rect shown_rect() const;
    void wake();
    // The display's thread: a page's events, the page drawn.
    bool page_event(const SDL_Event& e);
    void present_page(int out_w, int out_h);

    WindowOptions options_;
    std::thread thread_;
    Uint32 wake_event_ = 0;
    int x_fd_ = -1;     // the X server's connection, when the window is on X
    int wake_fd_ = -1;  // an eventfd the machine's thread wakes this one with
    // Set by the display's thread before it closes the wake-ups (the eventfd,
    // SDL's queue); a wake-up looks at it under the same lock, so that none
    // reaches a closed descriptor or a finished SDL.
    std::mutex wake_mutex_;
    bool stopped_ = false;
    SDL_AudioDeviceID audio_device_ = 0;

    // Shared, under mutex_.
    std::mutex mutex_;
    std::condition_variable changed_;
    PictureTracker mail_;
    uint64_t mail_serial_ = 0;
    uint64_t mail_since_ns_ = 0;  // when the oldest picture not yet taken came
    bool mail_pointer_drawn_ = false;
    std::vector<std::pair<std::string, bool>> notes_;
    std::optional<std::string> title_;
    std::vector<HostInput> input_;
    bool have_pointer_ = false;
    int pointer_x_ = 0, pointer_y_ = 0, pointer_w_ = 1, pointer_h_ = 1;
    bool holding_ = false, hold_started_ = false, answered_ = false;
    bool closing_ = false;
    std::atomic<bool> input_waiting_{false};
    std::atomic<bool> paused_{false}, muted_{false};
    std::atomic<int> volume_{100};
    std::atomic<bool> waiting_{false};
    // Pages and drops, under mutex_.
    std::optional<std::vector<std::string>> page_mail_;
    std::optional<std::string> standing_mail_;
    std::vector<PageEvent> page_events_;
    std::vector<std::string> drops_;
    bool page_on_ = false;
    std::string portal_parent_;

    // The display's thread alone.
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;  // the picture, enlarged by whole pixels (or as it is for nearest)
    SDL_Texture* note_texture_ = nullptr;
    int texture_w_ = 0, texture_h_ = 0;
    int note_w_ = 0, note_h_ = 0;
    uint64_t note_serial_ = 0, note_drawn_ = ~0ull;
    int note_layout_ = -1;
    PictureTracker current_;
    uint64_t taken_serial_ = 0;
    uint64_t dropped_ = 0;
    std::vector<uint32_t> argb_;
    bool software_ = false;  // SDL's software renderer: the sharp scaling is done here
    SharpScaler scaler_;
    int enlarged_for_w_ = 0, enlarged_for_h_ = 0;  // the texture holds the picture at this size
    int changed_top_ = 0, changed_bottom_ = -1;    // rows changed since, if any
    bool pointer_hidden_ = false;
    bool dirty_ = true;
    MessageLine line_;
    uint64_t last_look_ = 0;
    uint64_t frame_ns_ = 16'666'667;
    uint64_t last_present_ns_ = 0;
    uint64_t loop_ns_ = 0;
    uint64_t presents_ = 0;
    uint8_t pending_scan_ = 0;
    bool skip_text_ = false;
    uint16_t buttons_ = 0;
    // The display's thread alone: the page shown (code page 437) and its texture.
    std::vector<std::string> page_;
    SDL_Texture* page_texture_ = nullptr;
    int page_w_ = 0, page_h_ = 0, page_layout_ = -1;
    bool page_drawn_ = false;
};

}  // namespace host
