// The window of the build for WebAssembly. Run from node's command line it
// is no window (there is no display: runs are headless). In a web page it is
// the page's canvas and Web Audio (src/host/web/page/page.js): the machine
// runs on the page's own thread and gives the browser its turn whenever it
// waits for the host clock, so the page draws, plays and takes keys
// between two events of the machine.
#include <emscripten.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "host/input/keys.h"
#include "host/base/error.h"
#include "host/screen/picture.h"
#include "host/screen/scale.h"
#include "host/screen/text_screen.h"
#include "host/window/host_keys.h"
#include "host/web/web_page.h"
#include "host/window/window.h"
#include "pc/machine.h"
#include "pc/mouse.h"

// The page's side (page.js).
EM_JS(int, quarvel_page_present, (), { return typeof Module.quarvelPage == = 'object' ? 1 : 0; });
EM_JS(void, quarvel_page_picture, (const uint8_t* rgba, int width, int height, int sx, int sy),
      { Module.quarvelPage.picture(HEAPU8.subarray(rgba, rgba + width * height * 4), width, height, sx, sy); });
EM_JS(void, quarvel_page_sharp_size, (int* width, int* height), {
    const size = Module.quarvelPage.pictureArea();
    HEAP32[width >> 2] = size[0];
    HEAP32[height >> 2] = size[1];
});
EM_JS(void, quarvel_page_audio, (const int16_t* frames, int count, int rate),
      { Module.quarvelPage.audio(HEAP16.subarray(frames >> 1, (frames >> 1) + count * 2), rate); });
EM_JS(int, quarvel_page_next_key, (char* name, int room), {
    const key = Module.quarvelPage.nextKey();
    if (key == = null) return 0;
    stringToUTF8(key, name, room);
    return 1;
});
EM_JS(void, quarvel_page_message, (const char* text, int long_note),
      { Module.quarvelPage.message(UTF8ToString(text), long_note != = 0); });
EM_JS(void, quarvel_page_title, (const char* text), { Module.quarvelPage.title(UTF8ToString(text)); });
EM_JS(void, quarvel_page_held, (), { Module.quarvelPage.held(); });
// While the window is open the runtime stays (the program's waits for the
// browser would otherwise end it between two of them); its closing tells
// the page that the program has ended.
EM_JS(void, quarvel_page_opened, (), { runtimeKeepalivePush(); });
EM_JS(void, quarvel_page_closed, (), {
    runtimeKeepalivePop();
    Module.quarvelPage.ended();
});
// The file mode mask of the process that runs the program: node's own, and
// in a page the usual 022.
EM_JS(int, quarvel_host_umask, (),
      { return typeof process == = 'object' && typeof process.umask == = 'function' ? process.umask() : 0o022; });

namespace host {

namespace {

constexpr uint64_t kBlinkNs = 266'666'667;  // the VGA's cursor and blink phase, about 16 frames

// The page's clock: a sleep hands the page's thread to the browser until
// the moment comes.
class PageClock final : public pc::HostClock {
public:
    uint64_t now_ns() override { return uint64_t(emscripten_get_now() * 1e6); }
    void sleep_until(uint64_t ns) override {
        const uint64_t now = now_ns();
        emscripten_sleep(ns > now ? unsigned((ns - now + 999'999) / 1'000'000) : 0);
    }
};

// A key the page names as the scripts name keys ("Enter", "F1", "a").
std::optional<BiosKey> page_key(const std::string& name) {
    if (name.size() == 1) {
        const BiosKey k = key_for_char(uint8_t(name[0]));
        if (k.scan || k.ch) return k;
        return std::nullopt;
    }
    return find_named_key(name);
}

// The page's pointer over the picture: where on the canvas's box, the box's
// size and the buttons held (1 left, 2 right, 4 middle, as the mouse
// driver counts them), as page.js names it ("Pointer X Y W H BUTTONS").
struct PagePointer {
    double x = 0, y = 0, w = 0, h = 0;
    uint16_t buttons = 0;
};

std::optional<PagePointer> page_pointer(const std::string& name) {
    PagePointer p;
    unsigned buttons = 0;
    if (std::sscanf(name.c_str(), "Pointer %lf %lf %lf %lf %u", &p.x, &p.y, &p.w, &p.h, &buttons) != 5)
        return std::nullopt;
    p.buttons = uint16_t(buttons & 7);
    return p;
}

// One axis of the pointer in the mouse driver's range: the picture's box
// spread over the range, a pointer outside it held at the nearest edge.
int driver_axis(double v, double length, int lo, int hi) {
    if (!(length > 0) || hi < lo) return lo;
    const double rel = std::clamp(v, 0.0, std::nextafter(length, 0.0));
    return std::min(hi, lo + int(rel * (double(hi) - lo + 1) / length));
}

class PageWindow final : public Window {
public:
    PageWindow(const WindowOptions& options, Automation& automation)
        : automation_(automation), options_(options), volume_(std::clamp(options.volume, 0, 100)) {
        quarvel_page_opened();
        quarvel_page_title(options.title.c_str());
    }
    ~PageWindow() override { quarvel_page_closed(); }
    PageWindow(const PageWindow&) = delete;
    PageWindow& operator=(const PageWindow&) = delete;

    void retrace(const pc::Screen& screen, uint64_t now_ns) override {
        automation_.retrace(screen, now_ns);
        last_ = screen;
        offer(screen, (now_ns / kBlinkNs) % 2 == 0);
    }
    void audio(const int16_t* frames, size_t count) override {
        automation_.audio(frames, count);
        if (!count) return;
        const int volume = muted_ ? 0 : volume_;
        if (volume < 100) {
            // Loudness by the square of the setting, as the ear hears steps.
            const int gain = volume * volume;  // of 10000
            loud_.assign(frames, frames + 2 * count);
            for (int16_t& v : loud_) v = int16_t(int32_t(v) * gain / 10000);
            frames = loud_.data();
        }
        quarvel_page_audio(frames, int(count), options_.audio_rate);
    }
    void poll(pc::Machine& machine, uint64_t now_ns) override {
        automation_.poll(machine, now_ns);
        char name[64];
        while (quarvel_page_next_key(name, sizeof name)) {
            const std::string key = name;
            if (key == "HostPause") pause(machine);
            else if (key.rfind("Host", 0) == 0) host_key(key);
            else if (auto p = page_pointer(key)) pointer_to(machine, *p);
            else if (auto k = page_key(key)) machine.key_event(k->scan, k->ch);
        }
        // When the program has set its mouse up, its pointer starts where
        // the page's last was over the picture.
        const pc::Mouse* driver = machine.mouse();
        if (driver && driver->setup_generation() != mouse_generation_) {
            mouse_generation_ = driver->setup_generation();
            if (pointer_) {
                mouse_x_ = mouse_y_ = -1;
                pointer_to(machine, *pointer_);
            }
        }
    }
    uint64_t next_input_ns() override { return automation_.next_input_ns(); }
    void console(std::string_view utf8) override { automation_.console(utf8); }
    void finish(const pc::Screen& screen) override {
        automation_.finish(screen);
        offer(screen, true);
    }

    void message(const std::string& utf8, bool long_note) override { quarvel_page_message(utf8.c_str(), long_note); }
    void hold(const std::string& title, const std::string& note) override {
        quarvel_page_held();
        quarvel_page_title(title.c_str());
        quarvel_page_message(note.c_str(), true);
        char name[64];
        for (;;) {
            // A key or a click; the pointer's moves do not end the hold.
            while (quarvel_page_next_key(name, sizeof name)) {
                if (auto p = page_pointer(name)) {
                    if (p->buttons) return;
                } else {
                    return;
                }
            }
            emscripten_sleep(50);
        }
    }
    bool display_lost() const override { return false; }

    void failure(const std::string& title, const std::string& reason) override { hold(title, reason); }
    // The page has no start screen of its own yet: it says what the
    // program would ask for, and the run ends.
    StartChoice start_screen(const StartPage& page) override {
        std::string text;
        for (const std::string& l : page.lines)
            if (!l.empty()) text += (text.empty() ? "" : " ") + l;
        hold(page.title, text);
        return {};
    }
    Answer ask(const std::string& title, const std::vector<std::string>& lines) override {
        std::string text;
        for (const std::string& l : lines)
            if (!l.empty()) text += (text.empty() ? "" : " ") + l;
        quarvel_page_title(title.c_str());
        quarvel_page_message(text.c_str(), true);
        char name[64];
        for (;;) {
            while (quarvel_page_next_key(name, sizeof name)) {
                const std::string key = name;
                if (key == "y" || key == "Y") return Answer::Yes;
                if (key == "n" || key == "N" || key == "Esc") return Answer::No;
            }
            emscripten_sleep(50);
        }
    }
    // A file dropped on the page opens the page again to play it
    // (page.js): the program never sees the drop.
    void on_drop(std::function<bool(const std::string& path)>) override {}
    void retitle(const std::string& title) override { quarvel_page_title(title.c_str()); }

private:
    // The window's own keys, as the page names them.
    void host_key(const std::string& key) {
        if (key == "HostMute") {
            muted_ = !muted_;
            message(muted_ ? "Sound off: Alt+M turns it on" : "Sound on, volume " + std::to_string(volume_) + " %",
                    false);
        } else if (key == "HostVolumeUp" || key == "HostVolumeDown") {
            volume_ = std::clamp(volume_ + (key == "HostVolumeUp" ? kVolumeStep : -kVolumeStep), 0, 100);
            muted_ = false;
            message("Volume " + std::to_string(volume_) + " %", false);
        } else if (key == "HostScreenshot") {
            message("Screenshots are not part of the web version: the browser's own can take one", false);
        }
    }

    // The page's pointer as the mouse driver's position and buttons; a
    // move and a button in one event reach the program as the move, then
    // the button, as in the window.
    void pointer_to(pc::Machine& machine, const PagePointer& p) {
        pointer_ = p;
        const pc::Mouse* driver = machine.mouse();
        if (!driver) return;
        const int x = driver_axis(p.x, p.w, driver->min_x(), driver->max_x());
        const int y = driver_axis(p.y, p.h, driver->min_y(), driver->max_y());
        if (x == mouse_x_ && y == mouse_y_ && p.buttons == mouse_buttons_) return;
        if ((x != mouse_x_ || y != mouse_y_) && p.buttons != mouse_buttons_) machine.mouse_event(x, y, mouse_buttons_);
        mouse_x_ = x;
        mouse_y_ = y;
        mouse_buttons_ = p.buttons;
        machine.mouse_event(x, y, p.buttons);
    }

    // Emulated time and the sound stop until the pause key comes again.
    void pause(pc::Machine& machine) {
        message("Paused: Pause or Alt+P goes on", true);
        char name[64];
        for (;;) {
            emscripten_sleep(50);
            bool resume = false;
            while (quarvel_page_next_key(name, sizeof name)) {
                const std::string key = name;
                if (key == "HostPause") resume = true;
                else if (key.rfind("Host", 0) == 0) host_key(key);
            }
            if (resume) break;
        }
        message("Going on", false);
        machine.resume_host_clock();
    }

    // Draws a picture that changed: enlarged by whole pixels to the largest
    // size that fits the page's 4:3 area, which the browser then fills
    // smoothly (the window's sharp scaling). The page enlarges it: the
    // program hands over the picture at its own size.
    void offer(const pc::Screen& screen, bool blink_on) {
        pc::Screen picture = picture_of(screen, text_, blink_on);
        if (!picture.graphics) return;
        int area_w = 0, area_h = 0;
        quarvel_page_sharp_size(&area_w, &area_h);
        if (!sent_.changed(picture) && area_w == area_w_ && area_h == area_h_) return;
        sent_.remember(picture);
        area_w_ = area_w;
        area_h_ = area_h;
        argb_of(picture, argb_);
        int sx = 1, sy = 1;
        if (area_w > 0 && area_h > 0) sharp_factors(picture.width, picture.height, area_w, area_h, sx, sy);
        // The page enlarges it by the whole factors (drawn without smoothing).
        rgba_.resize(argb_.size() * 4);
        for (size_t i = 0; i < argb_.size(); ++i) {
            const uint32_t p = argb_[i];
            rgba_[4 * i] = uint8_t(p >> 16);
            rgba_[4 * i + 1] = uint8_t(p >> 8);
            rgba_[4 * i + 2] = uint8_t(p);
            rgba_[4 * i + 3] = 255;
        }
        quarvel_page_picture(rgba_.data(), picture.width, picture.height, sx, sy);
    }

    Automation& automation_;
    WindowOptions options_;
    pc::Screen last_{};
    TextPicture text_;
    PictureTracker sent_;
    int area_w_ = -1, area_h_ = -1;
    std::vector<uint32_t> argb_;
    std::vector<uint8_t> rgba_;
    int volume_;
    bool muted_ = false;
    std::vector<int16_t> loud_;
    std::optional<PagePointer> pointer_;
    uint32_t mouse_generation_ = 0;
    int mouse_x_ = -1, mouse_y_ = -1;
    uint16_t mouse_buttons_ = 0;
};

// The C library starts with a mask that takes every permission away (the
// files written would have mode 000): the program starts with the host's.
const bool host_umask_taken = [] {
    ::umask(mode_t(quarvel_host_umask()));
    return true;
}();

}  // namespace

bool in_web_page() { return quarvel_page_present() != 0; }

pc::HostClock* page_clock() {
    static PageClock clock;
    return &clock;
}

std::unique_ptr<Window> open_window(const WindowOptions& options, Automation& automation) {
    if (!in_web_page()) throw Error("cannot open a window: there is none outside a web page (use --headless)");
    return std::make_unique<PageWindow>(options, automation);
}

}  // namespace host
