#include "host/window/sdl_display.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "host/base/error.h"
#include "host/record/png_io.h"
#include "host/screen/scale.h"
#include "host/window/display_loss.h"
#include "host/window/screenshot.h"
#include "host/window/sdl_frontend.h"
#include "host/window/sdl_keys.h"
#include "host/window/window_icon.h"
#include "pc/cp437.h"

namespace host {

namespace {

// The monotonic clock does not jump when the time of day is set, so frame times and note times can
// be compared by plain subtraction.
uint64_t mono_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000'000u + uint64_t(ts.tv_nsec);
}

// A call into the display that takes this long means the display server
// did not answer (stopped, swapped out, busy): worth a word once it does.
constexpr uint64_t kStallNs = 1'000'000'000;

// Video drivers that open no window a person can see: taken only when asked for.
bool invisible_video_driver(const char* name) {
    // With no driver name there is no usable window either, so open() gives up with its hint on
    // --headless.
    if (!name) return true;
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    // SDL_VIDEODRIVER=dummy lets the dummy driver through, in upper or lower case; without it the
    // same driver is turned down.
    if (asked && *asked && SDL_strcasecmp(asked, name) == 0) return false;
    return SDL_strcasecmp(name, "offscreen") == 0 || SDL_strcasecmp(name, "dummy") == 0 ||
           SDL_strcasecmp(name, "evdev") == 0;
}

// ALSA's library writes its own complaints to stderr while SDL tries the
// devices there are; the host's one line on a missing sound device says
// it better. The library is the one SDL loads: same name, same handle.
extern "C" void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}
void silence_alsa() {
    static bool done = false;
    if (done) return;
    done = true;
    // The handle is never closed: that keeps the library loaded, and with it the handler set
    // below, until SDL opens its devices.
    void* lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (!lib) return;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    auto set = reinterpret_cast<int (*)(Handler)>(dlsym(lib, "snd_lib_error_set_handler"));
    if (set) set(quiet_alsa);
}

// Whether `renderer` is OpenGL on a software rasteriser (Mesa's llvmpipe,
// softpipe, swrast). A renderer asked for by name stays.
bool software_gl(SDL_Renderer* renderer) {
    // An empty variable counts as unset, here as in the other environment checks.
    const char* asked = SDL_getenv("SDL_RENDER_DRIVER");
    if (asked && *asked) return false;
    SDL_RendererInfo info{};
    // Comparing six characters takes in SDL's "opengles" and "opengles2" as well as "opengl".
    if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name || SDL_strncmp(info.name, "opengl", 6) != 0)
        return false;
    using GetString = const unsigned char* (*)(unsigned int);
    // glGetString answers only with a current GL context, so the question is put right after the
    // renderer has been made, on the same thread. Asking through SDL avoids linking a GL library.
    auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned char* name = get ? get(0x1F01) : nullptr;  // GL_RENDERER
    if (!name) return false;
    const char* n = reinterpret_cast<const char*>(name);
    return SDL_strstr(n, "llvmpipe") || SDL_strstr(n, "softpipe") || SDL_strstr(n, "Software Rasterizer") ||
           SDL_strstr(n, "swrast");
}

// Tells handle() that a key is a modifier by itself. Such a press does not end a hold; otherwise
// reaching for Alt+Enter would already count as the answer.
bool modifier_alone(SDL_Keycode sym) {
    return sym == SDLK_LALT || sym == SDLK_RALT || sym == SDLK_LCTRL || sym == SDLK_RCTRL || sym == SDLK_LSHIFT ||
           sym == SDLK_RSHIFT || sym == SDLK_LGUI || sym == SDLK_RGUI || sym == SDLK_MODE;
}

// One decimal is kept: 1,500,000,000 ns becomes "1.5 s". The largest 64-bit count gives eleven
// digits before the point, so 32 characters are enough.
std::string seconds(uint64_t ns) {
    char s[32];
    std::snprintf(s, sizeof s, "%.1f s", double(ns) / 1e9);
    return s;
}

}  // namespace

SdlDisplay::SdlDisplay(const WindowOptions& options) : options_(options) {
    volume_ = std::clamp(options.volume, 0, 100);
    std::promise<std::string> ready;
    std::future<std::string> opened = ready.get_future();
    thread_ = std::thread([this, &ready] {
        std::string failure;
        bool ok = open(failure);
        ready.set_value(ok ? std::string() : failure);
        if (!ok) return;
        loop();
        {
            std::lock_guard lock(wake_mutex_);
            stopped_ = true;
        }
        close();
    });
    std::string failure = opened.get();
    if (!failure.empty()) {
        thread_.join();
        throw Error(failure);
    }
}

SdlDisplay::~SdlDisplay() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    waiting_ = true;
    wake();
    if (thread_.joinable()) thread_.join();
    if (audio_device_) SDL_CloseAudioDevice(audio_device_);
}

bool SdlDisplay::open(std::string& failure) {
    // Ctrl-C is ours (see install_interrupt_handler), not a window close.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // On X alone, only X is asked: a missing server is then one clear error,
    // not the complaints of every other driver SDL would try after it.
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    const char* wayland = SDL_getenv("WAYLAND_DISPLAY");
    const char* x = SDL_getenv("DISPLAY");
    if (!(asked && *asked) && !(wayland && *wayland) && x && *x) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    // SDL takes the window's class from these when it starts its video side.
    if (!options_.window_class.empty()) {
        setenv("SDL_VIDEO_X11_WMCLASS", options_.window_class.c_str(), 1);
        setenv("SDL_VIDEO_WAYLAND_WMCLASS", options_.window_class.c_str(), 1);
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::string where = x && *x && !(wayland && *wayland) ? std::string(" on display ") + x : "";
        failure = "cannot open a window" + where + " (" + SDL_GetError() + "): use --headless";
        return false;
    }
    if (invisible_video_driver(SDL_GetCurrentVideoDriver())) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        failure = "cannot open a window (no display server answers): use --headless";
        return false;
    }
    wake_event_ = SDL_RegisterEvents(1);

    // Large on the desktop, and the same at every start: nothing is kept.
    SDL_DisplayMode desktop{};
    SDL_Point size = SDL_GetDesktopDisplayMode(0, &desktop) == 0 ? default_window_size(desktop.w, desktop.h)
                                                                 : default_window_size(0, 0);
    const Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    window_ =
        SDL_CreateWindow(options_.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.x, size.y, flags);
    // SDL's software renderer asked for by name would reach the window
    // through an OpenGL texture of SDL's own, as costly as the case below:
    // it draws into the window's shared memory, whichever way it is chosen.
    const char* driver = SDL_getenv("SDL_RENDER_DRIVER");
    if (driver && SDL_strcasecmp(driver, "software") == 0) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (window_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (renderer_ && software_gl(renderer_)) {
        // OpenGL drawn by the processor (a virtual X server, a machine
        // without a graphics driver) costs twice what SDL's own software
        // renderer does, straight into the window's shared memory.
        SDL_DestroyRenderer(renderer_);
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
    }
    if (renderer_) {
        SDL_RendererInfo info{};
        software_ = SDL_GetRendererInfo(renderer_, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE);
    }
    if (!renderer_) {
        failure = std::string("cannot open a window (") + SDL_GetError() + "): use --headless";
        if (window_) SDL_DestroyWindow(window_);
        window_ = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    set_icon();
    watch_display(window_);
    portal_parent_ = portal_parent_of(window_);
    // On X the thread sleeps on the server's connection and a wake-up of
    // its own, so that waking it never goes through the server: a server
    // that is stopped or gone then holds up this thread alone.
    if (int fd = display_connection(window_); fd >= 0) {
        wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake_fd_ >= 0) x_fd_ = fd;
    }
    SDL_SetWindowMinimumSize(window_, 320, 240);
    // Fullscreen as Alt+Enter makes it, once the window is there: a window
    // made fullscreen before it is shown is not always taken so.
    if (options_.fullscreen && SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
        line_.show(std::string("Fullscreen failed: ") + SDL_GetError(), mono_ns(), MessageLine::kLongNs);
    SDL_DisplayMode mode{};
    if (SDL_GetWindowDisplayMode(window_, &mode) == 0 && mode.refresh_rate > 0)
        frame_ns_ = 1'000'000'000ull / uint64_t(mode.refresh_rate);
    if (options_.first_start)
        line_.show(
            "Alt+H lists the window's own keys (pause, sound, fullscreen, screenshot); every other key goes to "
            "the DOS program",
            mono_ns(), MessageLine::kLongNs);
    SDL_StartTextInput();
    int px = 0, py = 0;
    SDL_GetGlobalMouseState(&px, &py);
    int wx = 0, wy = 0, ww = 0, wh = 0;
    SDL_GetWindowPosition(window_, &wx, &wy);
    SDL_GetWindowSize(window_, &ww, &wh);
    if (px >= wx && py >= wy && px < wx + ww && py < wy + wh) pointer_event(px - wx, py - wy, 0, false);
    open_sound();
    present();
    return true;
}

void SdlDisplay::set_icon() {
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(kWindowIconRgba), kWindowIconSize,
                                                           kWindowIconSize, 32, kWindowIconSize * 4,
                                                           SDL_PIXELFORMAT_RGBA32);
    if (!icon) return;
    SDL_SetWindowIcon(window_, icon);
    SDL_FreeSurface(icon);
}

void SdlDisplay::open_sound() {
    if (options_.sound_device == "none") return;
    silence_alsa();
    std::string problem;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        SDL_AudioSpec want{};
        want.freq = options_.audio_rate;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = uint16_t(options_.audio_rate / 100);  // 10 ms
        const char* name = options_.sound_device.empty() ? nullptr : options_.sound_device.c_str();
        audio_device_ = SDL_OpenAudioDevice(name, 0, &want, nullptr, 0);
        if (audio_device_) SDL_PauseAudioDevice(audio_device_, 0);
    }
    if (!audio_device_) {
        std::string device = options_.sound_device.empty() ? "the sound device"
                                                           : "sound device " + options_.sound_device;
        std::string reason = SDL_GetError();
        std::fprintf(stderr, "no sound: %s failed (%s)\n", device.c_str(), reason.c_str());
        line_.show("No sound: " + device + " failed (" + reason + ")", mono_ns(), MessageLine::kLongNs);
    }
}

void SdlDisplay::close() {
    if (wake_fd_ >= 0) ::close(wake_fd_);
    wake_fd_ = -1;
    // Without its display, the window's teardown would only talk to a dead
    // connection; the program may still be queueing sound then, so the sound
    // device is closed once it no longer can (~SdlDisplay).
    if (display_lost()) return;
    if (audio_device_) SDL_CloseAudioDevice(audio_device_);
    audio_device_ = 0;
    if (note_texture_) SDL_DestroyTexture(note_texture_);
    if (texture_) SDL_DestroyTexture(texture_);
    if (page_texture_) SDL_DestroyTexture(page_texture_);
    SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO | SDL_INIT_VIDEO);
    SDL_Quit();
}

void SdlDisplay::wake() {
    std::lock_guard lock(wake_mutex_);
    if (stopped_) return;
    if (wake_fd_ >= 0) {
        uint64_t one = 1;
        ssize_t n = ::write(wake_fd_, &one, sizeof one);
        (void)n;  // a full counter is a wake-up already pending
        return;
    }
    // One wake-up for each wait of the display's thread: it never piles up
    // in the event queue or in a stalled server's connection.
    if (waiting_.exchange(false) && wake_event_ != Uint32(-1) && wake_event_ != 0) {
        SDL_Event e{};
        e.type = wake_event_;
        SDL_PushEvent(&e);
    }
}

// ---- the machine's thread -------------------------------------------------

void SdlDisplay::picture(const pc::Screen& picture, bool pointer_drawn) {
    {
        std::lock_guard lock(mutex_);
        mail_.remember(picture);
        mail_pointer_drawn_ = pointer_drawn;
        // The oldest picture the display has not taken yet: how long it
        // waits is how long the display was held up.
        if (mail_serial_ == taken_serial_) mail_since_ns_ = mono_ns();
        ++mail_serial_;
    }
    wake();
}

void SdlDisplay::note(const std::string& utf8, bool long_note) {
    {
        std::lock_guard lock(mutex_);
        // Notes queue up and are handed to line_ in order, unlike a title, where the last one set
        // before the thread looks wins.
        notes_.emplace_back(utf8, long_note);
    }
    wake();
}

void SdlDisplay::title(const std::string& utf8) {
    {
        std::lock_guard lock(mutex_);
        title_ = utf8;
    }
    wake();
}

void SdlDisplay::take_input(std::vector<HostInput>& out) {
    std::lock_guard lock(mutex_);
    // What `out` held before is thrown away. The swap keeps the lock short and leaves its storage
    // to input_ for reuse.
    out.swap(input_);
    input_.clear();
    input_waiting_ = false;
}

std::optional<HostInput> SdlDisplay::pointer() {
    std::lock_guard lock(mutex_);
    // Empty until a position is known. The result carries the last position and the size of the
    // picture it refers to, but leaves the buttons as HostInput sets them.
    if (!have_pointer_) return std::nullopt;
    HostInput in;
    in.kind = HostInput::Kind::Pointer;
    in.x = pointer_x_;
    in.y = pointer_y_;
    in.w = pointer_w_;
    in.h = pointer_h_;
    return in;
}

void SdlDisplay::wait_for_change(int ms) {
    std::unique_lock lock(mutex_);
    // Returns when the pause is over, when input is there, or after `ms` at the latest; the caller
    // has to look which it was.
    changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !paused_ || !input_.empty(); });
}

void SdlDisplay::begin_hold() {
    {
        // The three flags change together. Until loop() sets hold_started_, events do not count as
        // answers, and queue() already drops them because holding_ is set.
        std::lock_guard lock(mutex_);
        holding_ = true;
        hold_started_ = false;
        answered_ = false;
    }
    wake();
}

bool SdlDisplay::wait_answer(int ms) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return answered_ || !drops_.empty(); });
    return answered_;
}

// ---- the display's thread ---------------------------------------------------

void SdlDisplay::queue(const HostInput& in) {
    {
        std::lock_guard lock(mutex_);
        // From begin_hold() on the program gets no further input; events then serve only as the
        // answer.
        if (holding_) return;
        // While paused the program hears nothing but a request to end.
        if (paused_ && in.kind != HostInput::Kind::Quit) return;
        input_.push_back(in);
        input_waiting_ = true;
    }
    changed_.notify_all();
}

SDL_Rect SdlDisplay::shown_rect() const {
    int out_w = 0, out_h = 0;
    SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
    // Until a picture has come, 640 x 400 takes its place, so that pointer positions have a
    // rectangle to refer to. Drawing, pointer and screenshots use this one calculation and
    // therefore agree.
    const bool any = current_.valid();
    return fit_picture(out_w, out_h, any ? current_.width() : 640, any ? current_.height() : 400, options_.scaling);
}

void SdlDisplay::pointer_event(int x, int y, uint16_t buttons, bool queue_it) {
    // Window points to renderer pixels (they differ on high-density screens).
    int win_w = 1, win_h = 1, out_w = 1, out_h = 1;
    SDL_GetWindowSize(window_, &win_w, &win_h);
    SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
    if (win_w > 0 && win_h > 0) {
        // The product is formed in 64 bits so that it cannot overflow. With a window of 800 x 600
        // points on 1600 x 1200 pixels, (400, 300) becomes (800, 600).
        x = int(int64_t(x) * out_w / win_w);
        y = int(int64_t(y) * out_h / win_h);
    }
    SDL_Rect shown = shown_rect();
    HostInput in;
    in.kind = HostInput::Kind::Pointer;
    // Relative to the picture and not clamped: in the black border the values are negative or at
    // least as large as the picture's size. A rectangle that starts at x = 100 turns pixel 800
    // into 700.
    in.x = x - shown.x;
    in.y = y - shown.y;
    // At least 1, so that a receiver can divide by the size even in a tiny window.
    in.w = std::max(1, shown.w);
    in.h = std::max(1, shown.h);
    in.buttons = buttons;
    {
        std::lock_guard lock(mutex_);
        have_pointer_ = true;
        pointer_x_ = in.x;
        pointer_y_ = in.y;
        pointer_w_ = in.w;
        pointer_h_ = in.h;
    }
    if (queue_it) queue(in);
}

bool SdlDisplay::gone() const { return display_lost(); }

void SdlDisplay::loop() {
    struct Lost {
        SdlDisplay& d;
        // However the loop ends, nobody waits for an answer any more.
        ~Lost() {
            {
                std::lock_guard lock(d.mutex_);
                d.answered_ = true;
            }
            d.changed_.notify_all();
        }
    } lost{*this};
    while (true) {
        // Asleep when nothing is to be drawn: a new picture, a note or an
        // event wakes the thread; the next step of a fading note is timed.
        waiting_ = true;
        bool pending = false;
        {
            std::lock_guard lock(mutex_);
            if (closing_) break;
            pending = mail_serial_ != taken_serial_ || !notes_.empty() || title_ || (holding_ && !hold_started_) ||
                      page_mail_ || standing_mail_;
        }
        uint64_t now = mono_ns();
        int timeout = -1;
        if (pending || dirty_) {
            uint64_t due = last_present_ns_ + frame_ns_;
            timeout = due > now ? int((due - now + 999'999) / 1'000'000) : 0;
            if (pending) timeout = 0;
        } else if (uint64_t next = line_.next_change(now)) {
            timeout = next > now ? int(std::min<uint64_t>((next - now + 999'999) / 1'000'000, 60'000)) : 0;
        }
        const uint64_t dropped_then = dropped_;
        // Held up is what the display made this thread wait for: calls into
        // it (reading its events, presenting) that took long, and pictures
        // that waited to be taken meanwhile. Sleeping while nothing changed
        // (a still in an animation, a text screen at rest) is no stall.
        uint64_t stalled = 0;
        SDL_Event e;
        bool got = false;
        if (x_fd_ >= 0) {
            // Events Xlib has read already do not wake poll(): take them first.
            const uint64_t start = mono_ns();
            SDL_PumpEvents();
            stalled = mono_ns() - start;
            if (!display_lost() && !SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) {
                pollfd fds[2] = {{x_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
                ::poll(fds, 2, timeout);
                uint64_t count = 0;
                ssize_t n = ::read(wake_fd_, &count, sizeof count);
                (void)n;
            }
        } else {
            // SDL waits and reads the events in one call: only the pictures'
            // wait tells a stall here.
            got = timeout < 0 ? SDL_WaitEvent(&e) == 1 : SDL_WaitEventTimeout(&e, timeout) == 1;
        }
        waiting_ = false;
        if (display_lost()) break;
        // Reading the events is the display's time; what a key does with
        // them (a screenshot written) is not.
        uint64_t handling = 0;
        auto handle_timed = [&] {
            const uint64_t start = mono_ns();
            handle(e);
            handling += mono_ns() - start;
        };
        if (got) handle_timed();
        for (uint64_t reading = 0;;) {
            const uint64_t start = mono_ns();
            const bool any = SDL_PollEvent(&e) == 1;
            reading += mono_ns() - start;
            stalled = std::max(stalled, reading);
            if (!any) break;
            handle_timed();
        }
        if (display_lost()) break;
        bool start_hold = false;
        std::vector<std::pair<std::string, bool>> notes;
        std::optional<std::string> title, standing;
        std::optional<std::vector<std::string>> page;
        {
            std::lock_guard lock(mutex_);
            notes.swap(notes_);
            title.swap(title_);
            page.swap(page_mail_);
            standing.swap(standing_mail_);
            if (holding_ && !hold_started_) start_hold = hold_started_ = true;
        }
        now = mono_ns();
        for (auto& [text, long_note] : notes)
            line_.show(text, now, long_note ? MessageLine::kLongNs : MessageLine::kShortNs);
        if (standing) line_.show(*standing, now, ~0ull / 4);
        if (page) {
            page_.clear();
            for (const std::string& l : *page) page_.push_back(pc::utf8_to_cp437(l));
            page_drawn_ = false;
            dirty_ = true;
        }
        if (title) {
            const uint64_t start = mono_ns();
            SDL_SetWindowTitle(window_, title->c_str());
            stalled = std::max(stalled, mono_ns() - start);
        }
        if (start_hold) {
            // Keys and clicks of the program's last moments are not an answer.
            SDL_PumpEvents();
            SDL_FlushEvents(SDL_KEYDOWN, SDL_MOUSEBUTTONUP);
            SDL_ShowCursor(SDL_ENABLE);
            pointer_hidden_ = false;
        }
        // A picture that waited while a key's work was done here waited for
        // that work, not for the display.
        const uint64_t waited = take_picture();
        stalled = std::max(stalled, waited > handling ? waited - handling : 0);
        line_.update(now);
        uint64_t look = line_.look(now);
        if (look != last_look_) {
            last_look_ = look;
            dirty_ = true;
        }
        if (dirty_ && now >= last_present_ns_ + frame_ns_) {
            uint64_t start = mono_ns();
            present();
            stalled = std::max(stalled, mono_ns() - start);
            if (display_lost()) break;
        }
        {
            const uint64_t took = stalled;
            if (took >= kStallNs) {
                std::string text = "The display was held up for " + seconds(took) +
                                   ": the program and its sound went on";
                if (dropped_ > dropped_then)
                    text += ", " + std::to_string(dropped_ - dropped_then) + " pictures were not shown";
                line_.show(text + "; nothing is lost", mono_ns(), MessageLine::kLongNs);
                dirty_ = true;
            }
        }
    }
}

uint64_t SdlDisplay::take_picture() {
    bool pointer_drawn = false;
    uint64_t waited = 0;
    {
        std::lock_guard lock(mutex_);
        if (mail_serial_ == taken_serial_) return 0;
        // A picture waits a frame at most while the display keeps up.
        const uint64_t now = mono_ns();
        waited = now > mail_since_ns_ + frame_ns_ ? now - mail_since_ns_ - frame_ns_ : 0;
        if (taken_serial_ != 0) dropped_ += mail_serial_ - taken_serial_ - 1;
        taken_serial_ = mail_serial_;
        // Only the rows that changed go to the texture again (a blinking
        // cursor is one text row).
        const bool same_frame = current_.valid() && current_.width() == mail_.width() &&
                                current_.height() == mail_.height() &&
                                std::equal(current_.dac(), current_.dac() + 768, mail_.dac());
        int top = 0, bottom = mail_.height() - 1;
        if (same_frame) {
            const size_t w = size_t(mail_.width());
            auto row_same = [&](int y) {
                return std::equal(mail_.pixels() + size_t(y) * w, mail_.pixels() + size_t(y + 1) * w,
                                  current_.pixels() + size_t(y) * w);
            };
            while (top <= bottom && row_same(top)) ++top;
            while (bottom >= top && row_same(bottom)) --bottom;
        }
        current_ = mail_;
        pointer_drawn = mail_pointer_drawn_;
        if (!same_frame) {
            changed_top_ = 0;
            changed_bottom_ = -1;
            enlarged_for_w_ = enlarged_for_h_ = 0;
            argb_of(current_.screen(), argb_);
        } else if (top <= bottom) {
            const pc::Screen screen = current_.screen();
            uint32_t palette[256];
            for (int i = 0; i < 256; ++i)
                palette[i] = 0xFF000000u | uint32_t(dac_to_8bit(screen.dac[i * 3])) << 16 |
                             uint32_t(dac_to_8bit(screen.dac[i * 3 + 1])) << 8 | dac_to_8bit(screen.dac[i * 3 + 2]);
            for (int y = top; y <= bottom; ++y) {
                const uint8_t* src = screen.pixels + size_t(y) * size_t(screen.width);
                uint32_t* dst = argb_.data() + size_t(y) * size_t(screen.width);
                for (int x = 0; x < screen.width; ++x) dst[x] = palette[src[x]];
            }
            if (changed_bottom_ < changed_top_) {
                changed_top_ = top;
                changed_bottom_ = bottom;
            } else {
                changed_top_ = std::min(changed_top_, top);
                changed_bottom_ = std::max(changed_bottom_, bottom);
            }
        }
    }
    // Programs draw their own pointer in graphics modes.
    bool hide = pointer_drawn;
    {
        std::lock_guard lock(mutex_);
        if (holding_) hide = false;
    }
    if (hide != pointer_hidden_) {
        SDL_ShowCursor(hide ? SDL_DISABLE : SDL_ENABLE);
        pointer_hidden_ = hide;
    }
    dirty_ = true;
    return waited;
}

void SdlDisplay::make_texture() {
    if (!current_.valid()) return;
    const int pw = current_.width(), ph = current_.height();
    SDL_Rect dst = shown_rect();
    int sx = 1, sy = 1;
    // SDL's software renderer: the picture scaled here to the size it is
    // shown at, once per picture (its changed rows), and then drawn 1:1.
    const bool here = software_ && options_.scaling != Scaling::Nearest && dst.w > 0 && dst.h > 0;
    if (here) {
        scaler_.set(pw, ph, dst.w, dst.h);
    } else if (options_.scaling != Scaling::Nearest) {
        // Whole pixels here, once per picture; the renderer's linear filter
        // takes the last fraction on every present.
        sharp_factors(pw, ph, dst.w, dst.h, sx, sy);
        SDL_RendererInfo info{};
        SDL_GetRendererInfo(renderer_, &info);
        while (sx > 1 && info.max_texture_width && pw * sx > info.max_texture_width) --sx;
        while (sy > 1 && info.max_texture_height && ph * sy > info.max_texture_height) --sy;
    }
    const int tw = here ? dst.w : pw * sx, th = here ? dst.h : ph * sy;
    if (!texture_ || texture_w_ != tw || texture_h_ != th) {
        if (texture_) SDL_DestroyTexture(texture_);
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, tw, th);
        texture_w_ = tw;
        texture_h_ = th;
        enlarged_for_w_ = 0;
        if (!texture_) {
            line_.show(std::string("The display failed: ") + SDL_GetError(), mono_ns(), MessageLine::kLongNs);
            return;
        }
        SDL_SetTextureScaleMode(texture_, options_.scaling == Scaling::Nearest || here ? SDL_ScaleModeNearest
                                                                                       : SDL_ScaleModeLinear);
    }
    if (enlarged_for_w_ == tw && enlarged_for_h_ == th) {
        if (changed_bottom_ < changed_top_) return;
        // Rows changed in a picture already on the texture: those rows alone.
        const int rows = changed_bottom_ - changed_top_ + 1;
        const uint32_t* from = argb_.data() + size_t(changed_top_) * size_t(pw);
        void* pixels = nullptr;
        int pitch = 0;
        if (here) {
            int y0 = 0, y1 = -1;
            scaler_.reach(changed_top_, changed_bottom_, y0, y1);
            SDL_Rect band{0, y0, tw, y1 - y0 + 1};
            if (y1 >= y0 && SDL_LockTexture(texture_, &band, &pixels, &pitch) == 0) {
                scaler_.rows(argb_.data(), y0, y1, pixels, pitch);
                SDL_UnlockTexture(texture_);
            }
        } else {
            // Enlarged straight into the texture's memory.
            SDL_Rect band{0, changed_top_ * sy, tw, rows * sy};
            if (SDL_LockTexture(texture_, &band, &pixels, &pitch) == 0) {
                enlarge_into(from, pw, rows, sx, sy, pixels, pitch);
                SDL_UnlockTexture(texture_);
            }
        }
        changed_top_ = 0;
        changed_bottom_ = -1;
        return;
    }
    changed_top_ = 0;
    changed_bottom_ = -1;
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture_, nullptr, &pixels, &pitch) == 0) {
        if (here) scaler_.rows(argb_.data(), 0, th - 1, pixels, pitch);
        else enlarge_into(argb_.data(), pw, ph, sx, sy, pixels, pitch);
        SDL_UnlockTexture(texture_);
    }
    enlarged_for_w_ = tw;
    enlarged_for_h_ = th;
}

void SdlDisplay::present() {
    int out_w = 0, out_h = 0;
    SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    make_texture();
    SDL_Rect dst = shown_rect();
    if (!page_.empty()) {
        present_page(out_w, out_h);
    } else if (texture_ && current_.valid()) {
        // Black around the picture only: the picture covers the rest.
        const SDL_Rect border[] = {{0, 0, out_w, dst.y},
                                   {0, dst.y + dst.h, out_w, out_h - dst.y - dst.h},
                                   {0, dst.y, dst.x, dst.h},
                                   {dst.x + dst.w, dst.y, out_w - dst.x - dst.w, dst.h}};
        SDL_RenderFillRects(renderer_, border, 4);
        SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
    } else {
        SDL_RenderClear(renderer_);
    }
    const uint64_t now = mono_ns();
    if (uint8_t alpha = line_.alpha(now)) {
        int scale = 1, columns = 1;
        message_layout(out_w, out_h, scale, columns);
        int layout = scale * 10000 + columns;
        if (!note_texture_ || note_drawn_ != line_.look(0) || note_layout_ != layout) {
            if (note_texture_) SDL_DestroyTexture(note_texture_);
            note_texture_ = nullptr;
            std::vector<uint32_t> px = draw_message(line_, columns, scale, note_w_, note_h_);
            if (!px.empty()) {
                note_texture_ =
                    SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, note_w_, note_h_);
                if (note_texture_) {
                    SDL_UpdateTexture(note_texture_, nullptr, px.data(), note_w_ * 4);
                    SDL_SetTextureBlendMode(note_texture_, SDL_BLENDMODE_BLEND);
                }
            }
            note_drawn_ = line_.look(0);
            note_layout_ = layout;
        }
        if (note_texture_) {
            SDL_SetTextureAlphaMod(note_texture_, alpha);
            // At the foot of the picture, inside it where there is room.
            int bottom = std::min(out_h, std::max(dst.y + dst.h, note_h_)) - 4 * scale;
            SDL_Rect where{(out_w - note_w_) / 2, std::max(0, bottom - note_h_), note_w_, note_h_};
            SDL_RenderCopy(renderer_, note_texture_, nullptr, &where);
        }
    }
    SDL_RenderPresent(renderer_);
    last_present_ns_ = mono_ns();
    ++presents_;
    dirty_ = false;
}

void SdlDisplay::screenshot() {
    if (!current_.valid()) {
        line_.show("Screenshot: nothing on screen yet", mono_ns());
        return;
    }
    SDL_Rect dst = shown_rect();
    std::string error;
    ScreenshotNames names = save_screenshot(options_.screenshot_dir, current_.screen(), dst.w, dst.h, &error);
    if (names.shown.empty()) {
        std::fprintf(stderr, "screenshot: %s\n", error.c_str());
        line_.show("Screenshot failed: " + error, mono_ns(), MessageLine::kLongNs);
    } else {
        std::fprintf(stderr, "screenshot: %s (%d x %d), %s\n", names.shown.c_str(), dst.w, dst.h,
                     names.raw.filename().c_str());
        line_.show("Screenshot saved in " + names.shown.parent_path().string() + ": " +
                       names.shown.filename().string() + " (" + std::to_string(dst.w) + " x " + std::to_string(dst.h) +
                       "), " + names.raw.filename().string(),
                   mono_ns());
    }
}

void SdlDisplay::action(HostAction a) {
    const uint64_t now = mono_ns();
    bool holding = false;
    {
        std::lock_guard lock(mutex_);
        holding = holding_;
    }
    switch (a) {
    case HostAction::Pause:
        if (holding) break;
        paused_ = !paused_;
        changed_.notify_all();
        // Said for as long as the pause lasts, also after other keys' notes.
        if (paused_) {
            line_.keep("Paused: Pause or Alt+P goes on", now);
        } else {
            line_.let_go();
            line_.show("Going on", now);
        }
        break;
    case HostAction::Mute:
        if (!audio_device_) {
            line_.show("No sound device", now);
            break;
        }
        muted_ = !muted_;
        line_.show(muted_ ? "Sound off: Alt+M turns it on" : "Sound on, volume " + std::to_string(volume_) + " %", now);
        break;
    case HostAction::VolumeUp:
    case HostAction::VolumeDown: {
        if (!audio_device_) {
            line_.show("No sound device", now);
            break;
        }
        int v = std::clamp(volume_ + (a == HostAction::VolumeUp ? kVolumeStep : -kVolumeStep), 0, 100);
        volume_ = v;
        muted_ = false;
        line_.show("Volume " + std::to_string(v) + " %", now);
        break;
    }
    case HostAction::Fullscreen: {
        bool full = SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP;
        if (SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
            line_.show(std::string("Fullscreen failed: ") + SDL_GetError(), now, MessageLine::kLongNs);
        dirty_ = true;
        break;
    }
    case HostAction::Screenshot: screenshot(); break;
    case HostAction::Keys: line_.show(host_keys_note(), now, MessageLine::kLongNs); break;
    case HostAction::None: break;
    }
}

void SdlDisplay::handle(const SDL_Event& e) {
    bool holding = false;
    {
        std::lock_guard lock(mutex_);
        holding = holding_ && hold_started_;
    }
    if (page_event(e)) return;
    auto answer = [&] {
        {
            std::lock_guard lock(mutex_);
            answered_ = true;
        }
        changed_.notify_all();
    };
    switch (e.type) {
    case SDL_QUIT:
        if (holding) answer();
        else {
            HostInput quit;
            quit.kind = HostInput::Kind::Quit;
            queue(quit);
        }
        break;
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || e.window.event == SDL_WINDOWEVENT_EXPOSED ||
            e.window.event == SDL_WINDOWEVENT_RESTORED || e.window.event == SDL_WINDOWEVENT_SHOWN)
            dirty_ = true;
        break;
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET:
        // Textures are gone: made again from the picture we keep.
        if (texture_) SDL_DestroyTexture(texture_);
        if (note_texture_) SDL_DestroyTexture(note_texture_);
        if (page_texture_) SDL_DestroyTexture(page_texture_);
        texture_ = note_texture_ = page_texture_ = nullptr;
        dirty_ = true;
        break;
    case SDL_MOUSEMOTION: pointer_event(e.motion.x, e.motion.y, buttons_, !holding); break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        if (holding) {
            if (e.type == SDL_MOUSEBUTTONDOWN) answer();
            break;
        }
        uint16_t bit = e.button.button == SDL_BUTTON_LEFT     ? 1
                       : e.button.button == SDL_BUTTON_RIGHT  ? 2
                       : e.button.button == SDL_BUTTON_MIDDLE ? 4
                                                              : 0;
        if (e.type == SDL_MOUSEBUTTONDOWN) buttons_ |= bit;
        else buttons_ &= uint16_t(~bit);
        pointer_event(e.button.x, e.button.y, buttons_, true);
        break;
    }
    case SDL_KEYDOWN: {
        // A key delivered here (or kept by the host) may still send text of
        // its own, Alt+X an 'x' for one: that text is dropped.
        pending_scan_ = 0;
        skip_text_ = true;
        if (HostAction a = host_action_for(e.key.keysym); a != HostAction::None) {
            if (!e.key.repeat) action(a);  // one toggle or screenshot per press
            break;
        }
        if (holding) {
            if (!e.key.repeat && !modifier_alone(e.key.keysym.sym)) answer();
            break;
        }
        if (auto key = bios_key_for_keydown(e.key.keysym)) {
            HostInput in;
            in.key = *key;
            queue(in);
        } else {
            skip_text_ = false;
            pending_scan_ = pc_scan_code(e.key.keysym.scancode);
        }
        break;
    }
    case SDL_TEXTINPUT:
        if (!skip_text_ && !holding) {
            for (BiosKey key : bios_keys_for_text(e.text.text, pending_scan_)) {
                HostInput in;
                in.key = key;
                queue(in);
            }
        }
        skip_text_ = false;
        pending_scan_ = 0;
        break;
    default: break;
    }
}

}  // namespace host
