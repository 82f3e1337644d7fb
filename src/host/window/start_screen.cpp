// The window's pages of its own (the installer's start screen, a question,
// a failure before the program started) and what is dropped on the window.
#include "host/window/start_screen.h"

#include <algorithm>
#include <chrono>

#include "host/screen/text_screen.h"
#include "host/window/file_chooser.h"
#include "host/window/message_line.h"
#include "host/window/sdl_display.h"
#include "host/window/sdl_frontend.h"
#include "host/window/sdl_keys.h"

namespace host {

namespace {
constexpr int kGlyphW = 8, kGlyphH = 16;
constexpr int kMargin = 8;              // around the text, in unscaled pixels
constexpr uint32_t kInk = 0xFFFFF0A0u;  // the message line's pale yellow

// page_event passes over these, so that pressing Shift or Ctrl on the way to a combination doesn't
// answer a page by itself.
bool modifier_key(SDL_Keycode sym) {
    return sym == SDLK_LALT || sym == SDLK_RALT || sym == SDLK_LCTRL || sym == SDLK_RCTRL || sym == SDLK_LSHIFT ||
           sym == SDLK_RSHIFT || sym == SDLK_LGUI || sym == SDLK_RGUI || sym == SDLK_MODE || sym == SDLK_CAPSLOCK ||
           sym == SDLK_NUMLOCKCLEAR;
}
}  // namespace

// Wraps the lines into rows first, because the bitmap's size follows from the longest row and the
// row count, then paints the rows glyph by glyph. `columns` must come back from message_layout as
// at least 1, or the wrapping makes no headway.
std::vector<uint32_t> draw_page(const std::vector<std::string>& lines, int out_w, int out_h, int& width, int& height) {
    int scale = 1, columns = 1;
    message_layout(out_w, out_h, scale, columns);
    // A line wider than the output is broken at blanks (a longer word is cut).
    std::vector<std::string> rows;
    for (const std::string& line : lines) {
        size_t at = 0;
        // The body runs once even for an empty line, so "" gives an empty row and keeps its height
        // on the page.
        do {
            size_t end = std::min(line.size(), at + size_t(columns));
            // With 9 columns, "Choose the disc" is first cut at 9, inside "the"; the blank at 6
            // moves the cut back, giving "Choose" and "the disc". A blank before `at` must not
            // count: `end` would fall behind `at` and the loop would never finish.
            if (end < line.size() && line[end] != ' ') {
                size_t blank = line.rfind(' ', end);
                if (blank != std::string::npos && blank > at) end = blank;
            }
            rows.push_back(line.substr(at, end - at));
            // The blanks at a break belong to neither row, and blanks that end a line don't add an
            // empty one.
            at = end;
            while (at < line.size() && line[at] == ' ') ++at;
        } while (at < line.size());
    }
    size_t longest = 0;
    for (const std::string& r : rows) longest = std::max(longest, r.size());
    // 40 columns at scale 2 make (40 * 8 + 16) * 2 = 672 pixels.
    width = (int(longest) * kGlyphW + 2 * kMargin) * scale;
    height = (int(rows.size()) * kGlyphH + 2 * kMargin) * scale;
    std::vector<uint32_t> px(size_t(width) * size_t(height), kPageBackground);
    for (size_t r = 0; r < rows.size(); ++r) {
        const std::string& text = rows[r];
        for (size_t i = 0; i < text.size(); ++i) {
            // Each byte is one glyph, so multi-byte UTF-8 would come out as several characters.
            // The cast keeps codes from 128 up from turning negative.
            const uint8_t* glyph = text_glyph(static_cast<uint8_t>(text[i]));
            for (int gy = 0; gy < kGlyphH; ++gy) {
                for (int gx = 0; gx < kGlyphW; ++gx) {
                    // The top bit of a glyph row is its leftmost pixel.
                    if (!(glyph[gy] & (0x80 >> gx))) continue;
                    int x0 = (kMargin + int(i) * kGlyphW + gx) * scale;
                    int y0 = (kMargin + int(r) * kGlyphH + gy) * scale;
                    // One font pixel becomes a block of `scale` x `scale` output pixels.
                    for (int dy = 0; dy < scale; ++dy)
                        std::fill_n(px.begin() + ptrdiff_t(size_t(y0 + dy) * size_t(width) + size_t(x0)), scale, kInk);
                }
            }
        }
    }
    return px;
}

// ---- the display: pages and drops --------------------------------------------

void SdlDisplay::show_page(const std::vector<std::string>& lines) {
    {
        std::lock_guard lock(mutex_);
        // hide_page mails an empty list, so a page without lines goes out as one blank line to
        // stay distinct from that.
        page_mail_ = lines.empty() ? std::vector<std::string>{""} : lines;
        page_on_ = true;
        // A key left over from an earlier page must not answer this one.
        page_events_.clear();
    }
    wake();
}

void SdlDisplay::hide_page() {
    {
        std::lock_guard lock(mutex_);
        page_mail_ = std::vector<std::string>{};
        // From here page_event lets keys and clicks through again instead of queueing them.
        page_on_ = false;
        page_events_.clear();
    }
    wake();
}

// Hands out the oldest event, or nothing once `ms` have passed. The predicate guards against
// wake-ups without an event, and 0 only polls, as start_screen does while the file chooser is
// open.
std::optional<SdlDisplay::PageEvent> SdlDisplay::wait_page_event(int ms) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !page_events_.empty(); });
    if (page_events_.empty()) return std::nullopt;
    PageEvent e = page_events_.front();
    page_events_.erase(page_events_.begin());
    return e;
}

void SdlDisplay::standing_note(const std::string& utf8) {
    {
        std::lock_guard lock(mutex_);
        standing_mail_ = utf8;
    }
    wake();
}

std::vector<std::string> SdlDisplay::take_drops() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    // The swap empties the list under the lock, so each dropped path is handed out once.
    out.swap(drops_);
    return out;
}

void SdlDisplay::end_hold() {
    {
        std::lock_guard lock(mutex_);
        holding_ = hold_started_ = answered_ = false;
        // Input still queued from the hold is thrown away, so that it can't act on whatever
        // follows.
        input_.clear();
        input_waiting_ = false;
    }
    wake();
}

// True means the event is used up here. Drops are taken whether or not a page is up; other events
// are looked at only while one is.
bool SdlDisplay::page_event(const SDL_Event& e) {
    if (e.type == SDL_DROPFILE) {
        std::string path = e.drop.file ? e.drop.file : "";
        // SDL leaves freeing the dropped name to the receiver, hence the copy above.
        SDL_free(e.drop.file);
        {
            std::lock_guard lock(mutex_);
            if (page_on_) {
                page_events_.push_back({PageEvent::Kind::Drop, 0, path});
            } else if (!path.empty()) {
                // With no page up the path waits for take_drops, which deliver_drops calls.
                drops_.push_back(path);
                if (!holding_) input_waiting_ = true;
            }
        }
        changed_.notify_all();
        return true;
    }
    if (e.type == SDL_DROPTEXT) {
        SDL_free(e.drop.file);
        return true;
    }
    if (e.type == SDL_DROPBEGIN || e.type == SDL_DROPCOMPLETE) return true;
    std::optional<PageEvent> event;
    {
        std::lock_guard lock(mutex_);
        if (!page_on_) return false;
    }
    switch (e.type) {
    case SDL_QUIT: event = PageEvent{PageEvent::Kind::Quit, 0, ""}; break;
    case SDL_KEYDOWN:
        // The window's own keys (fullscreen, sound, screenshot) act on pages
        // too; pausing is for a program, and none runs.
        if (HostAction a = host_action_for(e.key.keysym); a != HostAction::None) return a == HostAction::Pause;
        // Repeats don't count, so a key held down answers once at most.
        if (!e.key.repeat && !modifier_key(e.key.keysym.sym))
            event = PageEvent{PageEvent::Kind::Key, e.key.keysym.sym, ""};
        break;
    case SDL_MOUSEBUTTONDOWN:
        // A click travels as the key SDLK_UNKNOWN: start_screen treats it like Enter, failure ends
        // on it, and ask replies with its hint.
        if (e.button.button == SDL_BUTTON_LEFT) event = PageEvent{PageEvent::Kind::Key, SDLK_UNKNOWN, ""};
        break;
    // Swallowed while a page is up, so that the release or text belonging to a key the page took
    // goes no further.
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
    case SDL_TEXTEDITING:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL: break;
    default: return false;
    }
    if (event) {
        {
            // Should the page have been hidden since the check above, the late event is cleared by
            // the next show_page.
            std::lock_guard lock(mutex_);
            page_events_.push_back(*event);
        }
        changed_.notify_all();
    }
    return true;
}

void SdlDisplay::present_page(int out_w, int out_h) {
    SDL_SetRenderDrawColor(renderer_, uint8_t(kPageBackground >> 16), uint8_t(kPageBackground >> 8),
                           uint8_t(kPageBackground), 255);
    SDL_RenderClear(renderer_);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    // Both sizes in one number for a single comparison: 1280 x 800 gives 1280 * 65536 + 800 =
    // 83886880. Distinct as long as the height stays below 65536.
    const int layout = out_w * 65536 + out_h;
    // The texture is kept between calls and redrawn for a new page or output size, as wrapping and
    // scale depend on the size. One that could not be created is tried again on the next call.
    if (!page_texture_ || !page_drawn_ || page_layout_ != layout) {
        if (page_texture_) SDL_DestroyTexture(page_texture_);
        page_texture_ = nullptr;
        std::vector<uint32_t> px = draw_page(page_, out_w, out_h, page_w_, page_h_);
        if (!px.empty() && page_w_ > 0 && page_h_ > 0) {
            page_texture_ =
                SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, page_w_, page_h_);
            if (page_texture_) SDL_UpdateTexture(page_texture_, nullptr, px.data(), page_w_ * 4);
        }
        page_drawn_ = true;
        page_layout_ = layout;
    }
    if (!page_texture_) return;
    // Centred across, a little above the middle: the message line has the foot.
    SDL_Rect where{std::max(0, (out_w - page_w_) / 2), std::max(0, (out_h - page_h_) / 2 - out_h / 12), page_w_,
                   page_h_};
    // In an output 800 high, a page of 200 starts at 300 - 66 = 234. A page too tall starts at 0
    // and loses its foot.
    SDL_RenderCopy(renderer_, page_texture_, nullptr, &where);
}

// ---- the frontend: what the runner asks of the window --------------------------

void SdlFrontend::retitle(const std::string& title) {
    // The stored title has to change as well, since it is what the progress text is added to.
    options_.title = title;
    display_->title(title);
}

// Stops at the first path the handler accepts; the paths after it are gone, as take_drops has
// already emptied the list. Without a handler the drops are discarded.
bool SdlFrontend::deliver_drops() {
    for (const std::string& path : display_->take_drops()) {
        if (drop_handler_ && drop_handler_(path)) return true;
    }
    return false;
}

void SdlFrontend::failure(const std::string& title, const std::string& reason) {
    if (gone()) return;
    display_->title(title);
    display_->show_page(
        {title, "", "The reason is at the foot of the window.", "", "A key, a click or closing the window ends it."});
    display_->standing_note(reason);
    // The wait ends every 250 ms so that an interrupt or a lost window is noticed even when no
    // event comes.
    while (!take_interrupt() && !gone()) {
        auto e = display_->wait_page_event(250);
        if (e && e->kind != SdlDisplay::PageEvent::Kind::Drop) break;
    }
    display_->hide_page();
}

StartChoice SdlFrontend::start_screen(const StartPage& page) {
    using Kind = SdlDisplay::PageEvent::Kind;
    display_->title(page.title);
    display_->show_page(page.lines);
    // Its kind starts as Quit, so a return that sets nothing means the person closed the screen.
    StartChoice choice;
    // Every way out goes through here, so the page never outlives the choice.
    auto done = [&](StartChoice c) {
        display_->hide_page();
        display_->note("", false);  // what the page said goes with it
        return c;
    };
    while (true) {
        if (take_interrupt() || gone()) return done(choice);
        auto e = display_->wait_page_event(250);
        if (!e) continue;
        if (e->kind == Kind::Quit) return done(choice);
        if (e->kind == Kind::Drop) {
            choice.kind = StartChoice::Kind::Path;
            choice.path = e->path;
            return done(choice);
        }
        const SDL_Keycode key = e->key;
        if (key == SDLK_ESCAPE) return done(choice);
        if (key == SDLK_d) {
            choice.kind = StartChoice::Kind::Demo;
            return done(choice);
        }
        const bool folder = key == SDLK_f;
        if (!(folder || key == SDLK_RETURN || key == SDLK_KP_ENTER || key == SDLK_SPACE || key == SDLK_UNKNOWN)) {
            display_->note("Enter or a click chooses a disc image, F a folder, D the demo; Esc closes", false);
            continue;
        }
        display_->standing_note(folder ? "Choose the folder of the game's disc in the file chooser"
                                       : "Choose the game's disc image or cue sheet in the file chooser");
        // Closing the window or a drop meanwhile closes the chooser.
        std::optional<SdlDisplay::PageEvent> meanwhile;
        // Asked by choose_path while the chooser is open; true closes it, and `meanwhile` holds
        // the reason.
        auto stop = [&] {
            if (take_interrupt() || gone()) {
                meanwhile = SdlDisplay::PageEvent{Kind::Quit, 0, ""};
                return true;
            }
            // Keys pressed meanwhile are thrown away, or they would act on the page once the
            // chooser closes.
            while (auto ev = display_->wait_page_event(0)) {
                if (ev->kind != Kind::Key) {
                    meanwhile = ev;
                    return true;
                }
            }
            return false;
        };
        ChooserResult r = choose_path(folder, page.chooser_title, display_->portal_parent(), stop);
        // Looked at before the chooser's own result: a quit or drop wins even if a path was chosen
        // too.
        if (meanwhile) {
            if (meanwhile->kind == Kind::Quit) return done(choice);
            choice.kind = StartChoice::Kind::Path;
            choice.path = meanwhile->path;
            return done(choice);
        }
        switch (r.kind) {
        case ChooserResult::Kind::Chosen:
            choice.kind = StartChoice::Kind::Path;
            choice.path = r.path;
            return done(choice);
        // The loop goes on with the page still up, so the person can try again.
        case ChooserResult::Kind::Cancelled: display_->note("Nothing chosen", false); break;
        case ChooserResult::Kind::Unavailable:
            display_->standing_note(
                "No file chooser answers (neither the desktop portal nor zenity or kdialog): "
                "drop the disc image, its .cue or the disc's folder on the window");
            break;
        }
    }
}

Window::Answer SdlFrontend::ask(const std::string& title, const std::vector<std::string>& lines) {
    display_->title(title);
    display_->show_page(lines);
    // Stays Closed unless Y, N or Esc is pressed, so quitting, an interrupt and a lost window are
    // not taken for a No.
    Answer answer = Answer::Closed;
    while (!take_interrupt() && !gone()) {
        auto e = display_->wait_page_event(250);
        if (!e || e->kind == SdlDisplay::PageEvent::Kind::Drop) continue;
        if (e->kind == SdlDisplay::PageEvent::Kind::Quit) break;
        if (e->key == SDLK_y) {
            answer = Answer::Yes;
            break;
        }
        if (e->key == SDLK_n || e->key == SDLK_ESCAPE) {
            answer = Answer::No;
            break;
        }
        display_->note("Y answers yes, N or Esc no", false);
    }
    display_->hide_page();
    return answer;
}

}  // namespace host
