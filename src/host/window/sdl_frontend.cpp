#include "host/window/sdl_frontend.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <time.h>

#include "host/input/recorder.h"
#include "host/window/display_loss.h"
#include "host/window/sdl_display.h"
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

namespace {
// The text cursor and blinking characters change phase about four times a
// second, as on a VGA (every 16 frames at 70 Hz).
constexpr uint64_t kBlinkNs = 16'000'000'000ull / 70;
// After the program's end the cursor blinks slower: a window at rest
// draws twice a second.
constexpr uint64_t kRestingBlinkNs = 500'000'000;
// How often the title's progress is asked for.
constexpr uint64_t kProgressNs = 250'000'000;

uint64_t mono_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000'000u + uint64_t(ts.tv_nsec);
}
}  // namespace

SdlFrontend::SdlFrontend(const WindowOptions& options, Automation& automation)
    : automation_(automation), options_(options), pacer_(options.audio_rate) {
    display_ = std::make_unique<SdlDisplay>(options_);
    audio_device_ = display_->audio_device();
}

SdlFrontend::~SdlFrontend() { display_.reset(); }

void SdlFrontend::retrace(const pc::Screen& screen, uint64_t now_ns) {
    automation_.retrace(screen, now_ns);
    offer(screen, (now_ns / kBlinkNs) % 2 == 0);
}

void SdlFrontend::offer(const pc::Screen& screen, bool blink_on) {
    // A lost display shows nothing more.
    if (gone_ || display_->gone()) return;
    if (!screen.graphics && screen.text) {
        // A text page is drawn only when it, its cursor, its phase or the
        // palette changed.
        std::vector<uint8_t> key(screen.text, screen.text + kTextColumns * kTextRows * 2);
        const int cursor[] = {screen.cursor_column, screen.cursor_row,   screen.cursor_first,
                              screen.cursor_last,   screen.cursor_shown, blink_on};
        for (int v : cursor) key.push_back(uint8_t(v));
        if (screen.dac) key.insert(key.end(), screen.dac, screen.dac + 768);
        if (key == last_cells_) return;
        last_cells_ = std::move(key);
    }
    pc::Screen picture = picture_of(screen, text_, blink_on);
    if (!picture.graphics || !sent_.changed(picture)) return;
    sent_.remember(picture);
    display_->picture(picture, screen.graphics);
}

bool SdlFrontend::gone() {
    if (!gone_ && display_->gone()) {
        gone_ = true;
        automation_.end_run(display_loss_note());
    }
    return gone_;
}

void SdlFrontend::audio(const int16_t* frames, size_t count) {
    automation_.audio(frames, count);
    if (!audio_device_ || count == 0 || gone_) return;
    const int volume = display_->muted() ? 0 : display_->volume();
    if (volume < 100) {
        // Loudness by the square of the setting, as the ear hears steps.
        const int gain = volume * volume;  // of 10000
        loud_.assign(frames, frames + 2 * count);
        for (int16_t& v : loud_) v = int16_t(int32_t(v) * gain / 10000);
        frames = loud_.data();
    }
    pacer_.push(frames, count, SDL_GetQueuedAudioSize(audio_device_) / 4, paced_);
    if (!paced_.empty()) SDL_QueueAudio(audio_device_, paced_.data(), uint32_t(paced_.size() * 2));
}

void SdlFrontend::poll(pc::Machine& machine, uint64_t now_ns) {
    gone();
    automation_.poll(machine, now_ns);
    if (gone_) return;
    if (display_->paused()) wait_while_paused(machine);
    if (display_->input_waiting()) deliver_input(machine, now_ns);
    if (options_.progress) {
        // A few times a second is enough for a title.
        const uint64_t host_now = mono_ns();
        if (host_now >= progress_asked_ns_ + kProgressNs) {
            progress_asked_ns_ = host_now;
            std::string progress = options_.progress();
            if (progress != progress_) {
                progress_ = progress;
                display_->title(progress.empty() ? options_.title : options_.title + " - " + progress);
            }
        }
    }
    // When the program has set its mouse up, the pointer starts where the
    // host's is, if that is over the window.
    const pc::Mouse* driver = machine.mouse();
    if (driver && driver->setup_generation() != mouse_generation_) {
        mouse_generation_ = driver->setup_generation();
        if (auto at = display_->pointer()) {
            at->buttons = mouse_buttons_;
            pointer_to(machine, now_ns, *at);
        }
    }
}

void SdlFrontend::wait_while_paused(pc::Machine& machine) {
    // Emulated time stands still, and so does the sound: what the device
    // still holds plays on after the pause.
    if (audio_device_) SDL_PauseAudioDevice(audio_device_, 1);
    while (display_->paused() && !gone()) {
        if (take_interrupt()) {
            machine.request_quit();
            break;
        }
        std::vector<HostInput> input;
        display_->take_input(input);
        bool quit = std::any_of(input.begin(), input.end(),
                                [](const HostInput& in) { return in.kind == HostInput::Kind::Quit; });
        if (quit) {
            machine.request_quit();
            break;
        }
        display_->wait_for_change(100);
    }
    if (audio_device_) SDL_PauseAudioDevice(audio_device_, 0);
    machine.resume_host_clock();
}

void SdlFrontend::deliver_input(pc::Machine& machine, uint64_t now_ns) {
    std::vector<HostInput> input;
    display_->take_input(input);
    for (const HostInput& in : input) {
        switch (in.kind) {
        case HostInput::Kind::Quit: machine.request_quit(); break;
        case HostInput::Kind::Key:
            machine.key_event(in.key.scan, in.key.ch);
            if (options_.recorder) options_.recorder->key(now_ns, in.key);
            break;
        case HostInput::Kind::Pointer: pointer_to(machine, now_ns, in); break;
        }
    }
    if (deliver_drops()) automation_.end_run();
}

void SdlFrontend::pointer_to(pc::Machine& machine, uint64_t now_ns, const HostInput& in) {
    const pc::Mouse* driver = machine.mouse();
    if (!driver) return;
    SDL_Point p = mouse_position(in.x, in.y, SDL_Rect{0, 0, in.w, in.h}, driver->min_x(), driver->max_x(),
                                 driver->min_y(), driver->max_y());
    if (p.x == mouse_x_ && p.y == mouse_y_ && in.buttons == mouse_buttons_) return;
    // A move and a button in one event reach the program as the move, then
    // the button: the same two steps a recorded script replays.
    if ((p.x != mouse_x_ || p.y != mouse_y_) && in.buttons != mouse_buttons_) {
        machine.mouse_event(p.x, p.y, mouse_buttons_);
        if (options_.recorder) options_.recorder->mouse(now_ns, p.x, p.y, mouse_buttons_);
    }
    mouse_x_ = p.x;
    mouse_y_ = p.y;
    mouse_buttons_ = in.buttons;
    machine.mouse_event(p.x, p.y, in.buttons);
    if (options_.recorder) options_.recorder->mouse(now_ns, p.x, p.y, in.buttons);
}

void SdlFrontend::finish(const pc::Screen& screen) {
    automation_.finish(screen);
    offer(screen, true);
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

void SdlFrontend::message(const std::string& utf8, bool long_note) { display_->note(utf8, long_note); }

void SdlFrontend::hold(const std::string& title, const std::string& note) {
    if (gone()) return;
    display_->title(title);
    if (!note.empty()) display_->note(note, true);
    display_->begin_hold();
    std::vector<uint8_t> dac(768);
    if (sent_.valid()) std::copy(sent_.dac(), sent_.dac() + 768, dac.begin());
    last_screen_.dac = dac.data();
    bool sound_on = audio_device_ != 0;
    while (!take_interrupt() && !gone()) {
        // Once the last sound has played the device stops: a window at rest
        // keeps no sound thread awake.
        if (sound_on && SDL_GetQueuedAudioSize(audio_device_) == 0) {
            SDL_PauseAudioDevice(audio_device_, 1);
            sound_on = false;
        }
        uint64_t now = mono_ns();
        if (last_screen_.text) offer(last_screen_, (now / kRestingBlinkNs) % 2 == 0);
        uint64_t next = (now / kRestingBlinkNs + 1) * kRestingBlinkNs;
        // Woken by the answer, or at the next phase, or to look for Ctrl-C.
        int ms = int(std::min<uint64_t>((next - now) / 1'000'000 + 1, 250));
        if (display_->wait_answer(last_screen_.text ? ms : 250)) return;
        if (deliver_drops()) {
            // The next program plays: its sound too.
            display_->end_hold();
            if (audio_device_) SDL_PauseAudioDevice(audio_device_, 0);
            return;
        }
    }
}

}  // namespace host
