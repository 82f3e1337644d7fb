// The window's message line: a short note of the host's own (paused, volume
// 70 %, screenshot saved as ..., how a run ended) drawn over the picture by
// the window, never into the PC's video memory, so that captures and videos
// stay the program's own pictures. It fades by itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

class MessageLine {
public:
    // How long a note stays before it fades; notes that say how a run ended
    // or why something failed stay longer.
    static constexpr uint64_t kShortNs = 2'500'000'000;
    static constexpr uint64_t kLongNs = 8'000'000'000;
    static constexpr uint64_t kFadeNs = 600'000'000;
    static constexpr int kFadeSteps = 6;

    // Shows `utf8` from `now_ns` on, replacing what was there.
    void show(const std::string& utf8, uint64_t now_ns, uint64_t hold_ns = kShortNs);
    // A note that stands while a state lasts (paused): shown now, and
    // again once a later note has faded, until let_go().
    void keep(const std::string& utf8, uint64_t now_ns);
    void let_go() { kept_.clear(); }
    // Brings the kept note back once the note shown over it has faded;
    // true when it did (the line looks different then).
    bool update(uint64_t now_ns);
    void clear() { text_.clear(); }
    bool empty() const { return text_.empty(); }
    const std::string& text() const { return text_; }  // code page 437

    // 255 while the note stands, then falling in kFadeSteps steps to 0.
    uint8_t alpha(uint64_t now_ns) const;
    // When alpha() next changes after `now_ns`; 0 when it never will.
    uint64_t next_change(uint64_t now_ns) const;
    // Each change of the line's look (a new note, a fade step) gets a new
    // number, so a window knows when to draw again.
    uint64_t look(uint64_t now_ns) const;

    // The note broken at blanks into lines of at most `columns` characters
    // (a longer word is cut).
    std::vector<std::string> lines(int columns) const;

private:
    std::string text_;
    std::string kept_;  // UTF-8
    uint64_t since_ns_ = 0;
    uint64_t hold_ns_ = kShortNs;
    uint64_t serial_ = 0;
};

// The note drawn as ARGB pixels: the VGA font's 8 x 16 glyphs enlarged
// `scale` times, light text on a dark translucent band with a margin,
// lines of at most `columns` characters, centred. Sets `width` and `height`.
std::vector<uint32_t> draw_message(const MessageLine& line, int columns, int scale, int& width, int& height);

// The glyph enlargement and the columns that suit an output of `out_w` x
// `out_h` pixels: the text about a thirtieth of the height, never cut.
void message_layout(int out_w, int out_h, int& scale, int& columns);

}  // namespace host
