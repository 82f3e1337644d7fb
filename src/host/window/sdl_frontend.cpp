#include "host/window/sdl_frontend.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "host/run/error.h"
#include "host/record/png_io.h"
#include "host/window/display_loss.h"
#include "host/window/screenshot.h"
#include "host/window/sdl_keys.h"
#include "pc/machine.h"
#include "pc/mouse.h"

namespace host {

namespace {

// Sound is kept this far ahead of the device: enough for the host's sleeps
// to wake late, little enough to stay in step with the picture.
constexpr int kAudioLeadMs = 30;
// Past this much in the queue (the device stopped, the host stalled) the
// excess is dropped at once.
constexpr int kAudioMostMs = 120;

// Video drivers that open no window a person can see: taken only when asked for.
bool invisible_video_driver(const char* name) {
    if (!name) return true;
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if (asked && *asked && SDL_strcasecmp(asked, name) == 0) return false;
    return SDL_strcasecmp(name, "offscreen") == 0 || SDL_strcasecmp(name, "dummy") == 0 ||
           SDL_strcasecmp(name, "evdev") == 0;
}

}  // namespace

AudioPacer::AudioPacer(int rate) : rate_(rate) {}

void AudioPacer::push(const int16_t* frames, size_t count, uint32_t queued_frames, std::vector<int16_t>& out) {
    out.clear();
    const double lead = double(rate_) * kAudioLeadMs / 1000;
    const double most = double(rate_) * kAudioMostMs / 1000;
    if (queued_frames == 0) {
        // Empty (the start, or the device ran dry): begin again a lead ahead.
        out.assign(size_t(lead) * 2, 0);
        fill_ = lead;
    } else if (queued_frames > most) {
        // Far too much waits: let this piece go, so the queue comes back down.
        fill_ = queued_frames;
        return;
    } else {
        fill_ += (double(queued_frames) - fill_) * 0.05;
    }
    // The device's clock and the host's drift apart a little: play up to
    // one percent faster or slower to keep the queue at its lead.
    double step = 1.0 + std::clamp((fill_ - lead) / lead * 0.01, -0.01, 0.01);
    for (size_t i = 0; i < count; ++i) {
        const int16_t* f = frames + 2 * i;
        while (pos_ < 1.0) {
            for (int c = 0; c < 2; ++c) out.push_back(int16_t(std::lround(last_[c] + (f[c] - last_[c]) * pos_)));
            pos_ += step;
        }
        pos_ -= 1.0;
        last_[0] = f[0];
        last_[1] = f[1];
    }
}


SDL_Rect fit_picture(int win_w, int win_h, int pic_w, int pic_h, Scaling scaling) {
    (void)pic_h;  // every mode is shown at 4:3, whatever its pixel count
    const int unit_w = pic_w;
    const int unit_h = pic_w * 3 / 4;
    SDL_Rect r{0, 0, 0, 0};
    if (unit_w <= 0 || unit_h <= 0 || win_w <= 0 || win_h <= 0) return r;
    int k = scaling == Scaling::Integer ? std::min(win_w / unit_w, win_h / unit_h) : 0;
    if (k >= 1) {
        r.w = unit_w * k;
        r.h = unit_h * k;
    } else if (int64_t(win_w) * 3 > int64_t(win_h) * 4) {
        r.h = win_h;
        r.w = int(int64_t(win_h) * 4 / 3);
    } else {
        r.w = win_w;
        r.h = int(int64_t(win_w) * 3 / 4);
    }
    r.x = (win_w - r.w) / 2;
    r.y = (win_h - r.h) / 2;
    return r;
}

SDL_Point default_window_size(int desk_w, int desk_h) {
    if (desk_w <= 0 || desk_h <= 0) return SDL_Point{960, 720};
    int h = desk_h * 2 / 3;
    if (int64_t(h) * 4 / 3 > int64_t(desk_w) * 9 / 10) h = int(int64_t(desk_w) * 9 / 10 * 3 / 4);
    h = std::max(h, 240);
    return SDL_Point{int(int64_t(h) * 4 / 3), h};
}

SDL_Point mouse_position(int x, int y, const SDL_Rect& shown, int min_x, int max_x, int min_y, int max_y) {
    auto axis = [](int v, int start, int length, int lo, int hi) {
        if (length <= 0 || hi < lo) return lo;
        int64_t rel = std::clamp(v - start, 0, length - 1);
        return lo + int(rel * (int64_t(hi) - lo + 1) / length);
    };
    return SDL_Point{axis(x, shown.x, shown.w, min_x, max_x), axis(y, shown.y, shown.h, min_y, max_y)};
}

SdlFrontend::SdlFrontend(const std::string& title, Automation& automation, int audio_rate, Scaling scaling)
    : automation_(automation), scaling_(scaling), pacer_(audio_rate) {
    // Ctrl-C is ours (see install_interrupt_handler), not a window close.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // On X alone, only X is asked: a missing server is then one clear error,
    // not the complaints of every other driver SDL would try after it.
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    const char* wayland = SDL_getenv("WAYLAND_DISPLAY");
    const char* x = SDL_getenv("DISPLAY");
    if (!(asked && *asked) && !(wayland && *wayland) && x && *x) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::string where = x && *x && !(wayland && *wayland) ? std::string(" on display ") + x : "";
        throw Error("cannot open a window" + where + " (" + SDL_GetError() + "): use --headless");
    }
    if (invisible_video_driver(SDL_GetCurrentVideoDriver())) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        throw Error("cannot open a window (no display server answers): use --headless");
    }

    // Large on the desktop, and the same at every start: nothing is kept.
    SDL_DisplayMode desktop{};
    SDL_Point size = SDL_GetDesktopDisplayMode(0, &desktop) == 0 ? default_window_size(desktop.w, desktop.h)
                                                                   : default_window_size(0, 0);
    const int w = size.x, h = size.y;
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                               SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (window_) {
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
        if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
    }
    if (!renderer_) {
        std::string reason = SDL_GetError();
        if (window_) SDL_DestroyWindow(window_);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        throw Error("cannot open a window (" + reason + "): use --headless");
    }
    watch_display(window_);
    SDL_SetWindowMinimumSize(window_, 320, 240);
    SDL_StartTextInput();

    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        SDL_AudioSpec want{};
        want.freq = audio_rate;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = uint16_t(audio_rate / 100);  // 10 ms
        audio_device_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
        if (audio_device_) SDL_PauseAudioDevice(audio_device_, 0);
    }
    if (!audio_device_) std::fprintf(stderr, "no sound: %s\n", SDL_GetError());
    present();
}

SdlFrontend::~SdlFrontend() {
    if (audio_device_) SDL_CloseAudioDevice(audio_device_);
    // Without its display, the window's teardown would only talk to a dead connection.
    if (gone_) return;
    if (scaled_) SDL_DestroyTexture(scaled_);
    if (picture_) SDL_DestroyTexture(picture_);
    SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO | SDL_INIT_VIDEO);
    SDL_Quit();
}

namespace {
// The text cursor and blinking characters change phase about four times a
// second, as on a VGA (every 16 frames at 70 Hz).
constexpr uint64_t kBlinkNs = 16'000'000'000ull / 70;
}  // namespace

bool SdlFrontend::gone() {
    if (!gone_ && display_lost()) {
        gone_ = true;
        automation_.end_run(display_loss_note());
    }
    return gone_;
}

void SdlFrontend::retrace(const pc::Screen& screen, uint64_t now_ns) {
    automation_.retrace(screen, now_ns);
    if (gone()) return;
    show(screen, (now_ns / kBlinkNs) % 2 == 0);
    if (dirty_) present();
}

void SdlFrontend::show(const pc::Screen& screen, bool blink_on) {
    pc::Screen picture = picture_of(screen, text_, blink_on);
    if (!picture.graphics) return;
    // Programs draw their own pointer in graphics modes.
    const bool hide_pointer = screen.graphics;
    if (hide_pointer != pointer_hidden_) {
        SDL_ShowCursor(hide_pointer ? SDL_DISABLE : SDL_ENABLE);
        pointer_hidden_ = hide_pointer;
    }
    if (shown_.changed(picture)) {
        shown_.remember(picture);
        upload(picture);
        graphics_ = true;
        dirty_ = true;
    }
}

void SdlFrontend::upload(const pc::Screen& s) {
    if (!picture_ || picture_w_ != s.width || picture_h_ != s.height) {
        if (picture_) SDL_DestroyTexture(picture_);
        picture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, s.width, s.height);
        if (!picture_) return;
        SDL_SetTextureScaleMode(picture_, SDL_ScaleModeNearest);
        picture_w_ = s.width;
        picture_h_ = s.height;
    }
    uint32_t palette[256];
    for (int i = 0; i < 256; ++i) {
        palette[i] = 0xFF000000u | uint32_t(dac_to_8bit(s.dac[i * 3])) << 16 |
                     uint32_t(dac_to_8bit(s.dac[i * 3 + 1])) << 8 | dac_to_8bit(s.dac[i * 3 + 2]);
    }
    argb_.resize(size_t(s.width) * size_t(s.height));
    for (int y = 0; y < s.height; ++y) {
        const uint8_t* src = s.pixels + size_t(y) * size_t(s.pitch);
        uint32_t* dst = argb_.data() + size_t(y) * size_t(s.width);
        for (int x = 0; x < s.width; ++x) dst[x] = palette[src[x]];
    }
    SDL_UpdateTexture(picture_, nullptr, argb_.data(), s.width * 4);
}

void SdlFrontend::restore_textures() {
    // Textures are gone: make them again from the picture we keep.
    if (scaled_) SDL_DestroyTexture(scaled_);
    if (picture_) SDL_DestroyTexture(picture_);
    scaled_ = picture_ = nullptr;
    if (shown_.valid()) upload(shown_.screen());
    present();
}

void SdlFrontend::present() {
    int out_w = 0, out_h = 0;
    SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
    SDL_SetRenderTarget(renderer_, nullptr);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    if (graphics_ && picture_) {
        SDL_Rect dst = fit_picture(out_w, out_h, picture_w_, picture_h_, scaling_);
        // Enlarge by whole pixels first, then smooth only the last fraction:
        // rows of 320x200 stay even at any window size. Nearest skips that.
        int sx = std::max(1, (dst.w + picture_w_ - 1) / picture_w_);
        int sy = std::max(1, (dst.h + picture_h_ - 1) / picture_h_);
        SDL_RendererInfo info{};
        SDL_GetRendererInfo(renderer_, &info);
        bool targets = scaling_ != Scaling::Nearest && (info.flags & SDL_RENDERER_TARGETTEXTURE) &&
                       (info.max_texture_width == 0 || picture_w_ * sx <= info.max_texture_width) &&
                       (info.max_texture_height == 0 || picture_h_ * sy <= info.max_texture_height);
        if (targets && (!scaled_ || scaled_w_ != picture_w_ * sx || scaled_h_ != picture_h_ * sy)) {
            if (scaled_) SDL_DestroyTexture(scaled_);
            scaled_w_ = picture_w_ * sx;
            scaled_h_ = picture_h_ * sy;
            scaled_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, scaled_w_, scaled_h_);
            if (scaled_) SDL_SetTextureScaleMode(scaled_, SDL_ScaleModeLinear);
        }
        if (targets && scaled_ && SDL_SetRenderTarget(renderer_, scaled_) == 0) {
            SDL_RenderCopy(renderer_, picture_, nullptr, nullptr);
            SDL_SetRenderTarget(renderer_, nullptr);
            SDL_RenderCopy(renderer_, scaled_, nullptr, &dst);
        } else {
            SDL_RenderCopy(renderer_, picture_, nullptr, &dst);
        }
    }
    SDL_RenderPresent(renderer_);
    dirty_ = false;
}

void SdlFrontend::audio(const int16_t* frames, size_t count) {
    automation_.audio(frames, count);
    if (!audio_device_ || count == 0 || gone_) return;
    pacer_.push(frames, count, SDL_GetQueuedAudioSize(audio_device_) / 4, paced_);
    if (!paced_.empty()) SDL_QueueAudio(audio_device_, paced_.data(), uint32_t(paced_.size() * 2));
}

void SdlFrontend::poll(pc::Machine& machine, uint64_t now_ns) {
    gone();
    automation_.poll(machine, now_ns);
    if (gone_) return;
    SDL_Event event;
    while (SDL_PollEvent(&event)) handle(event, machine);
    if (gone()) {
        automation_.poll(machine, now_ns);
        return;
    }
    // When the program has set its mouse up, the pointer starts where the
    // host's is, if that is over the window.
    const pc::Mouse* driver = machine.mouse();
    if (driver && driver->setup_generation() != mouse_generation_) {
        mouse_generation_ = driver->setup_generation();
        int x = 0, y = 0, wx = 0, wy = 0, ww = 0, wh = 0;
        SDL_GetGlobalMouseState(&x, &y);
        SDL_GetWindowPosition(window_, &wx, &wy);
        SDL_GetWindowSize(window_, &ww, &wh);
        x -= wx;
        y -= wy;
        if (x >= 0 && y >= 0 && x < ww && y < wh) mouse(machine, x, y);
    }
}

bool SdlFrontend::host_key(const SDL_Keysym& k, bool repeat) {
    if (!(k.mod & KMOD_ALT) || (k.mod & KMOD_CTRL)) return false;
    const bool ours = k.scancode == SDL_SCANCODE_RETURN || k.scancode == SDL_SCANCODE_KP_ENTER ||
                      k.scancode == SDL_SCANCODE_S;
    if (!ours) return false;
    if (repeat) return true;  // one toggle or screenshot per press
    if (k.scancode == SDL_SCANCODE_RETURN || k.scancode == SDL_SCANCODE_KP_ENTER) {
        bool full = SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP;
        SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
        dirty_ = true;
        return true;
    }
    if (k.scancode == SDL_SCANCODE_S) {
        screenshot();
        return true;
    }
    return false;
}

void SdlFrontend::screenshot() {
    if (!graphics_ || !shown_.valid()) {
        std::fputs("screenshot: nothing on screen yet\n", stderr);
        return;
    }
    pc::Screen s = shown_.screen();
    std::error_code ec;
    std::string error;
    std::filesystem::path file = save_screenshot(std::filesystem::current_path(ec), s, &error);
    if (file.empty()) {
        std::fprintf(stderr, "screenshot: %s\n", error.c_str());
    } else {
        std::fprintf(stderr, "screenshot: %s\n", file.filename().c_str());
    }
}

void SdlFrontend::handle(const SDL_Event& e, pc::Machine& machine) {
    switch (e.type) {
    case SDL_QUIT:
        machine.request_quit();
        break;
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || e.window.event == SDL_WINDOWEVENT_EXPOSED ||
            e.window.event == SDL_WINDOWEVENT_RESTORED)
            present();
        break;
    case SDL_RENDER_DEVICE_RESET:
        restore_textures();
        break;
    case SDL_MOUSEMOTION:
        mouse(machine, e.motion.x, e.motion.y);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        uint16_t bit = e.button.button == SDL_BUTTON_LEFT    ? 1
                       : e.button.button == SDL_BUTTON_RIGHT ? 2
                       : e.button.button == SDL_BUTTON_MIDDLE ? 4
                                                              : 0;
        if (e.type == SDL_MOUSEBUTTONDOWN) {
            mouse_buttons_ |= bit;
        } else {
            mouse_buttons_ &= uint16_t(~bit);
        }
        mouse(machine, e.button.x, e.button.y);
        break;
    }
    case SDL_KEYDOWN: {
        // A key delivered here (or kept by the host) may still send text of
        // its own, Alt+X an 'x' for one: that text is dropped.
        pending_scan_ = 0;
        skip_text_ = true;
        if (host_key(e.key.keysym, e.key.repeat != 0)) break;
        if (auto key = bios_key_for_keydown(e.key.keysym)) {
            machine.key_event(key->scan, key->ch);
        } else {
            skip_text_ = false;
            pending_scan_ = pc_scan_code(e.key.keysym.scancode);
        }
        break;
    }
    case SDL_TEXTINPUT:
        if (!skip_text_) {
            for (BiosKey key : bios_keys_for_text(e.text.text, pending_scan_)) machine.key_event(key.scan, key.ch);
        }
        skip_text_ = false;
        pending_scan_ = 0;
        break;
    default:
        break;
    }
}

void SdlFrontend::mouse(pc::Machine& machine, int x, int y) {
    const pc::Mouse* driver = machine.mouse();
    if (!driver) return;
    // Window points to renderer pixels (they differ on high-density screens).
    int win_w = 1, win_h = 1, out_w = 1, out_h = 1;
    SDL_GetWindowSize(window_, &win_w, &win_h);
    SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
    if (win_w > 0 && win_h > 0) {
        x = int(int64_t(x) * out_w / win_w);
        y = int(int64_t(y) * out_h / win_h);
    }
    SDL_Rect shown = fit_picture(out_w, out_h, graphics_ ? picture_w_ : 640, graphics_ ? picture_h_ : 400, scaling_);
    SDL_Point p = mouse_position(x, y, shown, driver->min_x(), driver->max_x(), driver->min_y(), driver->max_y());
    machine.mouse_event(p.x, p.y, mouse_buttons_);
}

void SdlFrontend::finish(const pc::Screen& screen) {
    automation_.finish(screen);
    if (gone()) return;
    show(screen, true);
    if (dirty_) present();
    // The machine goes away after this; a text page is kept so that its
    // cursor can go on blinking while the window stays open.
    last_text_.clear();
    last_screen_ = pc::Screen{};
    if (!screen.graphics && screen.text) {
        last_screen_ = screen;
        last_text_.assign(screen.text, screen.text + kTextColumns * kTextRows * 2);
        last_screen_.text = last_text_.data();
        last_screen_.dac = nullptr;  // hold() takes the palette shown last
    }
}

void SdlFrontend::hold(const std::string& title) {
    if (gone()) return;
    SDL_SetWindowTitle(window_, title.c_str());
    SDL_ShowCursor(SDL_ENABLE);
    // Keys and clicks of the program's last moments are not an answer.
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_KEYDOWN, SDL_MOUSEBUTTONUP);
    std::vector<uint8_t> dac(768);
    if (shown_.valid()) std::copy(shown_.dac(), shown_.dac() + 768, dac.begin());
    last_screen_.dac = dac.data();
    present();
    while (!take_interrupt() && !gone()) {
        if (last_screen_.text) {
            show(last_screen_, (uint64_t(SDL_GetTicks()) * 1'000'000 / kBlinkNs) % 2 == 0);
            if (dirty_) present();
        }
        SDL_Event e;
        if (!SDL_WaitEventTimeout(&e, 50)) continue;
        switch (e.type) {
        case SDL_QUIT:
        case SDL_MOUSEBUTTONDOWN:
            return;
        case SDL_KEYDOWN:
            if (host_key(e.key.keysym, e.key.repeat != 0)) break;
            if (e.key.repeat) break;
            // Modifier keys alone (Alt of Alt+Enter, say) are no answer.
            if (e.key.keysym.sym == SDLK_LALT || e.key.keysym.sym == SDLK_RALT || e.key.keysym.sym == SDLK_LCTRL ||
                e.key.keysym.sym == SDLK_RCTRL || e.key.keysym.sym == SDLK_LSHIFT || e.key.keysym.sym == SDLK_RSHIFT ||
                e.key.keysym.sym == SDLK_LGUI || e.key.keysym.sym == SDLK_RGUI)
                break;
            return;
        case SDL_WINDOWEVENT:
            present();
            break;
        case SDL_RENDER_DEVICE_RESET:
            restore_textures();
            break;
        default:
            break;
        }
    }
}

}  // namespace host
