/*
 * Parses a text script into a list of timed key and mouse steps, then plays it back against the
 * machine's clock. The parser keeps a running time, pointer position and button mask; wait and
 * click move the time on, and other steps are stamped with it as it stands. Time never goes back,
 * so the list is in order and ScriptPlayer needs just one index into it. The first error throws
 * with script name and line number, so a script is taken whole or not at all.
 */
#include "host/input/script.h"

#include <charconv>
#include <optional>

#include "host/base/error.h"
#include "host/base/read_limited.h"
#include "pc/cp437.h"
#include "pc/frontend.h"

namespace host {

namespace {

// 10^12 ms is 10^18 ns, while 2^64 is about 1.8 * 10^19.
constexpr uint64_t kMaxWaitMs = 1'000'000'000'000ULL;  // keeps times far below 2^64 ns
constexpr int kMaxMouseCoord = 32767;

bool is_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_left(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    return s;
}

// Splits off the next whitespace-separated word.
std::string_view next_word(std::string_view& s) {
    // Consumes the word from `s` but leaves the blank after it, which text_step() counts on. At
    // the end of the line the word is empty, and callers report that as a missing argument.
    s = trim_left(s);
    size_t end = 0;
    while (end < s.size() && !is_space(s[end])) ++end;
    std::string_view word = s.substr(0, end);
    s.remove_prefix(end);
    return word;
}

bool only_comment_left(std::string_view s) {
    s = trim_left(s);
    return s.empty() || s.front() == '#';
}

template <typename T>
bool parse_number(std::string_view s, T& out) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The whole word must be used up, so "12x" fails, as does a number too large for T.
    return ec == std::errc() && p == s.data() + s.size();
}

// For step and button names only. Key arguments keep their case, because "key a" and "key A" type
// different characters.
std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return r;
}

class Parser {
public:
    explicit Parser(const std::string& name) : name_(name) {}

    void line(int number, std::string_view text) {
        line_ = number;
        // Lines are split at '\n' alone, so a file with CRLF ends leaves a '\r', which is_space()
        // does not skip.
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        std::string_view rest = text;
        std::string_view word = next_word(rest);
        if (word.empty() || word.front() == '#') return;
        std::string command = lower(word);
        if (command == "text") {
            // Returns before the check for leftovers: text takes the rest of the line, so a '#'
            // there is typed and starts no comment.
            text_step(rest);
            return;
        }
        if (command == "wait") {
            wait_step(rest);
        } else if (command == "key") {
            key_step(rest);
        } else if (command == "mouse") {
            mouse_step(rest);
        } else if (command == "click") {
            click_step(rest);
        } else if (command == "press" || command == "release") {
            button_step(rest, command == "press");
        } else {
            fail("unknown step '" + std::string(word) + "' (wait, key, text, mouse, click, press, release)");
        }
        // The steps above took their words off `rest`; what remains may only be blanks or a
        // comment.
        if (!only_comment_left(rest)) fail("unexpected '" + std::string(trim_left(rest)) + "' after " + command);
    }

    // Moves the steps out, so it is the last call on a parser.
    Script take() { return std::move(script_); }

private:
    [[noreturn]] void fail(const std::string& message) const {
        throw Error(name_ + ":" + std::to_string(line_) + ": " + message);
    }

    void add_key(BiosKey key) {
        ScriptStep s;
        s.kind = ScriptStep::Kind::Key;
        s.at_ns = now_ns_;
        s.key = key;
        script_.steps.push_back(s);
    }

    void add_mouse() {
        ScriptStep s;
        s.kind = ScriptStep::Kind::Mouse;
        s.at_ns = now_ns_;
        s.x = x_;
        s.y = y_;
        s.buttons = buttons_;
        script_.steps.push_back(s);
    }

    // "MS" or "MS.FRACTION": a recorded session keeps its times to the
    // nanosecond, so that a replay meets every key at the same moment.
    void wait_step(std::string_view& rest) {
        std::string_view arg = next_word(rest);
        std::string_view whole = arg, fraction;
        if (size_t dot = arg.find('.'); dot != std::string_view::npos) {
            whole = arg.substr(0, dot);
            fraction = arg.substr(dot + 1);
            if (fraction.empty() || fraction.size() > 6) fail("wait takes at most six decimals (nanoseconds)");
        }
        uint64_t ms = 0, part = 0;
        if (!parse_number(whole, ms) || (!fraction.empty() && !parse_number(fraction, part)))
            fail("wait needs a number of milliseconds");
        // Pads the fraction to nanoseconds: "1.5" has part 5, which five rounds turn into 500'000,
        // for 1'500'000 ns in all.
        for (size_t i = fraction.size(); i < 6; ++i) part *= 10;
        // The first test keeps the sum in the second from wrapping round for a huge `ms`.
        if (ms > kMaxWaitMs || now_ns_ / 1'000'000 + ms > kMaxWaitMs) fail("wait too long");
        now_ns_ += ms * 1'000'000 + part;
    }

    // One code page 437 character from UTF-8, or nothing when it has none.
    static std::optional<uint8_t> single_char(std::string_view utf8) {
        bool all_mapped = false;
        std::string c = pc::utf8_to_cp437(utf8, &all_mapped);
        if (!all_mapped || c.size() != 1) return std::nullopt;
        return uint8_t(c[0]);
    }

    void key_step(std::string_view& rest) {
        std::string_view name = next_word(rest);
        if (name.empty()) fail("key needs a key name or a character");
        // Names come before characters. They cannot clash, as the shortest names have two letters
        // or digits.
        if (auto key = find_named_key(name)) {
            add_key(*key);
            return;
        }
        // "SS:CC": scan code and character in hex, as the BIOS stores them.
        if (name.size() == 5 && name[2] == ':') {
            uint8_t scan = 0, ch = 0;
            auto hex = [](std::string_view h, uint8_t& out) {
                auto [p, ec] = std::from_chars(h.data(), h.data() + h.size(), out, 16);
                return ec == std::errc() && p == h.data() + h.size();
            };
            if (hex(name.substr(0, 2), scan) && hex(name.substr(3, 2), ch)) {
                add_key(BiosKey{scan, ch});
                return;
            }
        }
        // Not a name or a hex pair, so it must be one character. One beyond ASCII gets scan code
        // 0, and its code page 437 value is the character.
        auto ch = single_char(name);
        if (!ch) fail("unknown key '" + std::string(name) + "'");
        if (*ch < 0x20 || *ch == 0x7F) fail("'" + std::string(name) + "' is a control character; use its key name");
        add_key(key_for_char(*ch));
    }

    void text_step(std::string_view rest) {
        // Exactly one blank separates the word from the text; the rest is typed as is.
        if (!rest.empty()) rest.remove_prefix(1);
        if (rest.empty()) fail("text needs something to type");
        bool all_mapped = false;
        std::string chars = pc::utf8_to_cp437(rest, &all_mapped);
        if (!all_mapped) fail("text has characters that code page 437 lacks");
        // The keys all get the same time, as typing does not advance now_ns_.
        for (char c : chars) {
            uint8_t ch = uint8_t(c);
            if (ch < 0x20 || ch == 0x7F) fail("text may not hold control characters; use key");
            add_key(key_for_char(ch));
        }
    }

    int coordinate(std::string_view& rest, const char* axis) {
        std::string_view arg = next_word(rest);
        int v = 0;
        // A minus sign parses for an int, hence the test for v < 0; a missing word fails in
        // parse_number().
        if (!parse_number(arg, v) || v < 0 || v > kMaxMouseCoord)
            fail(std::string("mouse needs ") + axis + " as a whole number from 0 to 32767");
        return v;
    }

    void mouse_step(std::string_view& rest) {
        x_ = coordinate(rest, "X");
        y_ = coordinate(rest, "Y");
        have_position_ = true;
        add_mouse();
    }

    void click_step(std::string_view& rest) {
        std::string button = lower(next_word(rest));
        int bit = 0;
        if (button == "left") {
            bit = 1;
        } else if (button == "right") {
            bit = 2;
        } else {
            fail("click needs left or right");
        }
        if (!have_position_) fail("click needs a mouse step before it");
        // Two steps, the button down now and up kClickHoldNs later; what follows in the script
        // starts at the release. Other buttons held by press stay down, but the clicked one ends
        // up even if it was held before.
        buttons_ |= bit;
        add_mouse();
        now_ns_ += kClickHoldNs;
        buttons_ &= ~bit;
        add_mouse();
    }

    // press NAME / release NAME: one button down or up where the pointer is.
    void button_step(std::string_view& rest, bool down) {
        std::string button = lower(next_word(rest));
        // The bits match the order of InputRecorder's names: left 1, right 2, middle 4.
        int bit = button == "left" ? 1 : button == "right" ? 2 : button == "middle" ? 4 : 0;
        if (!bit) fail(std::string(down ? "press" : "release") + " needs left, right or middle");
        if (!have_position_) fail(std::string(down ? "press" : "release") + " needs a mouse step before it");
        if (down) buttons_ |= bit;
        else buttons_ &= ~bit;
        add_mouse();
    }

    // A reference: the caller's string has to outlive the parser.
    const std::string& name_;
    int line_ = 0;
    Script script_;
    uint64_t now_ns_ = 0;
    int x_ = 0, y_ = 0, buttons_ = 0;
    bool have_position_ = false;
};

}  // namespace

Script parse_script(std::string_view text, const std::string& name) {
    Parser parser(name);
    int number = 1;
    while (true) {
        size_t nl = text.find('\n');
        // Without a further '\n', nl is npos and substr() takes the rest, so a last line without a
        // line end still counts. After a final '\n' an empty line is parsed, which adds nothing.
        parser.line(number, text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
        ++number;
    }
    return parser.take();
}

Script load_script(const std::filesystem::path& file) {
    return parse_script(read_limited(file, "input script"), file.string());
}

void ScriptPlayer::deliver(uint64_t now_ns, InputSink& sink) {
    // Delivers whatever has fallen due since the last call, in script order, so a late poll drops
    // no step. It stops at the first step still to come, which is right only while the times are
    // sorted.
    while (next_ < script_.steps.size() && script_.steps[next_].at_ns <= now_ns) {
        const ScriptStep& s = script_.steps[next_++];
        if (s.kind == ScriptStep::Kind::Key) {
            sink.key(s.key);
        } else {
            sink.mouse(s.x, s.y, s.buttons);
        }
    }
}

// done() is asked first, because past the end there is no step to index.
uint64_t ScriptPlayer::next_ns() const { return done() ? pc::kNever : script_.steps[next_].at_ns; }

}  // namespace host
