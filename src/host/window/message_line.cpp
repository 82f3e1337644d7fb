/*
 * Turns a note into timed, wrapped and drawn text. Showing a note stores it in code page 437 with
 * its start and hold times; its opacity is then worked out from the caller's clock at each query,
 * so no timer runs here. Drawing wraps the stored text to the columns the layout allows and paints
 * it without the fade, which the caller applies.
 */
#include "host/window/message_line.h"

#include <algorithm>

#include "host/screen/text_screen.h"
#include "pc/cp437.h"

namespace host {

namespace {
constexpr int kGlyphW = 8, kGlyphH = 16;
constexpr int kMargin = 6;               // around the text, in unscaled pixels
constexpr uint32_t kBand = 0xC0000000u;  // black, three quarters opaque
constexpr uint32_t kInk = 0xFFFFF0A0u;   // pale yellow
}  // namespace

void MessageLine::show(const std::string& utf8, uint64_t now_ns, uint64_t hold_ns) {
    text_ = pc::utf8_to_cp437(utf8);
    // Control codes become blanks, where lines() may break. The unsigned cast keeps codes from
    // 0x80 up, negative in a signed char, from being wiped too.
    for (char& c : text_) {
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    since_ns_ = now_ns;
    hold_ns_ = hold_ns;
    ++serial_;
}

void MessageLine::keep(const std::string& utf8, uint64_t now_ns) {
    kept_ = utf8;
    // In effect for ever, yet a quarter of the range, so that next_change() can add the start time
    // without wrapping.
    show(utf8, now_ns, ~0ull / 4);
}

bool MessageLine::update(uint64_t now_ns) {
    if (kept_.empty() || alpha(now_ns) != 0) return false;
    show(kept_, now_ns, ~0ull / 4);
    return true;
}

uint8_t MessageLine::alpha(uint64_t now_ns) const {
    if (text_.empty()) return 0;
    uint64_t age = now_ns >= since_ns_ ? now_ns - since_ns_ : 0;
    if (age < hold_ns_) return 255;
    // Steps last 100 ms and the first starts as the hold ends: 250 ms past it gives 2 + 1 = 3, so
    // alpha is 255 - 127 = 128. Step 6, 500 ms past it, is already 0.
    uint64_t step = (age - hold_ns_) * kFadeSteps / kFadeNs + 1;
    if (step >= uint64_t(kFadeSteps)) return 0;
    return uint8_t(255 - 255 * step / kFadeSteps);
}

uint64_t MessageLine::next_change(uint64_t now_ns) const {
    if (text_.empty() || alpha(now_ns) == 0) return 0;
    uint64_t age = now_ns >= since_ns_ ? now_ns - since_ns_ : 0;
    if (age < hold_ns_) return since_ns_ + hold_ns_;
    uint64_t step = (age - hold_ns_) * kFadeSteps / kFadeNs + 1;
    return since_ns_ + hold_ns_ + step * kFadeNs / kFadeSteps;
}

// Alpha is at most 255, so a factor of 1000 keeps the numbers of different notes apart.
uint64_t MessageLine::look(uint64_t now_ns) const { return serial_ * 1000 + alpha(now_ns); }

std::vector<std::string> MessageLine::lines(int columns) const {
    std::vector<std::string> out;
    if (columns < 1) columns = 1;
    size_t at = 0;
    const size_t width = size_t(columns);
    while (at < text_.size()) {
        while (at < text_.size() && text_[at] == ' ') ++at;
        if (at >= text_.size()) break;
        size_t end = std::min(text_.size(), at + width);
        if (end < text_.size() && text_[end] != ' ') {
            size_t blank = text_.rfind(' ', end);
            // With 8 columns "volume 70 %" would be cut inside "70"; the blank at 6 ends the line
            // there. A blank before `at` belongs to an earlier line, so a long word is cut at the
            // width.
            if (blank != std::string::npos && blank > at) end = blank;
        }
        std::string line = text_.substr(at, end - at);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out.push_back(line);
        at = end;
    }
    return out;
}

void message_layout(int out_w, int out_h, int& scale, int& columns) {
    // An output of 600 x 1440 starts at 3, but 600 / 24 = 25 columns is under 40, and so is 37 at
    // 2; it ends at 1.
    scale = std::max(1, out_h / 480);
    while (scale > 1 && out_w / (kGlyphW * scale) < 40) --scale;
    columns = std::max(1, (out_w - 2 * kMargin * scale) / (kGlyphW * scale));
}

std::vector<uint32_t> draw_message(const MessageLine& line, int columns, int scale, int& width, int& height) {
    std::vector<std::string> rows = line.lines(columns);
    size_t longest = 0;
    for (const std::string& r : rows) longest = std::max(longest, r.size());
    width = (int(longest) * kGlyphW + 2 * kMargin) * scale;
    height = (int(rows.size()) * kGlyphH + 2 * kMargin) * scale;
    // Without this the margins alone would leave an empty band.
    if (rows.empty()) {
        width = height = 0;
        return {};
    }
    std::vector<uint32_t> px(size_t(width) * size_t(height), kBand);
    for (size_t r = 0; r < rows.size(); ++r) {
        const std::string& text = rows[r];
        // Each line centred in the band.
        int left = kMargin + (int(longest) - int(text.size())) * kGlyphW / 2;
        int top = kMargin + int(r) * kGlyphH;
        for (size_t i = 0; i < text.size(); ++i) {
            const uint8_t* glyph = text_glyph(static_cast<uint8_t>(text[i]));
            for (int gy = 0; gy < kGlyphH; ++gy) {
                for (int gx = 0; gx < kGlyphW; ++gx) {
                    if (!(glyph[gy] & (0x80 >> gx))) continue;
                    int x0 = (left + int(i) * kGlyphW + gx) * scale, y0 = (top + gy) * scale;
                    for (int dy = 0; dy < scale; ++dy)
                        std::fill_n(px.begin() + ptrdiff_t(size_t(y0 + dy) * size_t(width) + size_t(x0)), scale, kInk);
                }
            }
        }
    }
    return px;
}

}  // namespace host
