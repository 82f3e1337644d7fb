/*
 * Turns the text of a score into the bytes of a song file in three passes. tokenize cuts the text
 * into words, brackets and line ends, Parser builds a Score that still refers to instruments and
 * tracks by name, and Compiler lays the tracks out as rows, resolves the names and writes header,
 * instrument records, order and event block. Tokens carry their line and column and are copied
 * into items and order entries, so that a late check can still point into the text. The first
 * error throws a Failure, which compile turns into the error of the Result, while warnings go
 * straight into the Result.
 */
#include "score.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <map>

#include "kit/song_format.h"

namespace mksong {

namespace {

namespace fmt = kit::song;

// ---- tokens ----------------------------------------------------------------

struct Token {
    enum Kind { Word, LBrace, RBrace, LBracket, RBracket, Newline, End };
    Kind kind = End;
    std::string text;
    int line = 0;
    int col = 0;
};

// Thrown by all three passes and caught in compile, so it does not reach the caller.
struct Failure {
    Error error;
};

// Being noreturn, it lets find_instrument end in a fail call without a return value, and code
// after a check may count on the check having held.
[[noreturn]] void fail(const Token& at, std::string message) {
    throw Failure{Error{at.line, at.col, std::move(message)}};
}

// The result ends in an End token, which Parser needs to stop. Newlines are kept as tokens because
// statements and order rows end with their line. Columns count bytes from 1, and a tab counts as
// one.
std::vector<Token> tokenize(std::string_view s) {
    std::vector<Token> out;
    int line = 1;
    int col = 1;
    size_t i = 0;
    auto push = [&](Token::Kind k, std::string text, int c) { out.push_back(Token{k, std::move(text), line, c}); };
    while (i < s.size()) {
        char c = s[i];
        if (c == '\n') {
            push(Token::Newline, "", col);
            ++line;
            col = 1;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            ++col;
            continue;
        }
        // A # inside a word does not get here, as the word loop below runs over it: C#4 stays one
        // word. The newline itself is left for the next turn, which also resets col, so col need
        // not follow the skipped text.
        if (c == '#') {  // a comment where a word could start
            while (i < s.size() && s[i] != '\n') ++i;
            continue;
        }
        if (c == '{' || c == '}' || c == '[' || c == ']') {
            Token::Kind k = c == '{'   ? Token::LBrace
                            : c == '}' ? Token::RBrace
                            : c == '[' ? Token::LBracket
                                       : Token::RBracket;
            push(k, std::string(1, c), col);
            ++i;
            ++col;
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
            throw Failure{Error{line, col, "unexpected character (scores are plain ASCII)"}};
        }
        int start = col;
        size_t j = i;
        // Brackets end a word too, so [C-4 .]*4 gives a bracket, C-4, a dot, a bracket and the
        // word *4. The first character has passed the tests above, so a Word is never empty and
        // the parser may look at its first character unasked.
        while (j < s.size()) {
            char d = s[j];
            if (d == ' ' || d == '\t' || d == '\r' || d == '\n' || d == '{' || d == '}' || d == '[' || d == ']') break;
            ++j;
        }
        push(Token::Word, std::string(s.substr(i, j - i)), start);
        col += int(j - i);
        i = j;
    }
    push(Token::End, "", col);
    return out;
}

// ---- what a score says -------------------------------------------------------

struct Operator {
    // These defaults stand for whatever a score leaves out. The parser keeps each value within its
    // bit field; the reg functions below rely on that, since they do not mask.
    int mult = 1, level = 0, attack = 15, decay = 0, sustain = 0, release = 5, wave = 0, ksl = 0;
    bool tremolo = false, vibrato = false, sustained = false, ksr = false;
};

struct Instrument {
    std::string name;
    Token where;
    Operator mod, car;
    int feedback = 0;
    bool additive = false;
    int transpose = 0;
    uint8_t drum = fmt::kDrumNone;
    int midi = 0;
};

// One item of a track as written: a setting or a cell.
struct Item {
    enum Kind { SetInstrument, SetVolume, Empty, Note, Off };
    Kind kind;
    Token where;
    int value = 0;   // volume or note
    int length = 1;  // rows the cell lasts
    std::string instrument;
};

// One row of a laid-out pattern. The note is the pitch as written, without the instrument's
// transpose, and instrument is an index into the score's list, -1 unless the row is a note. The
// settings are finished event words that go in front of the row's own event.
struct Row {
    enum Kind { Empty, Note, Off };
    Kind kind = Empty;
    int note = 0;
    int instrument = -1;
    std::vector<uint16_t> settings;
    Token where;
};

struct Track {
    std::string name;
    Token where;
    std::vector<Item> items;
    std::vector<Row> rows;
    // A track without notes keeps min_note above max_note, and resolve_order takes that as the
    // sign that there is no range to check.
    int min_note = INT_MAX, max_note = INT_MIN;  // after instrument transposes
    bool melodic = false;                        // plays a note of a non-drum instrument
    bool used = false;
    // In bytes from the start of the event block; only set for tracks that are used.
    uint32_t offset = 0;
};

struct Entry {
    int track = -1;  // -1: the channel rests
    int transpose = 0;
    Token where;
    // The track as written, without the transpose behind the colon. resolve_order turns it into
    // the index above.
    std::string name;
};

struct Score {
    int speed = 5;
    int rows = 16;
    int delay[fmt::kChannels] = {};
    uint8_t bd = 0;
    std::vector<Instrument> instruments;
    std::vector<Track> tracks;
    // A row may hold fewer entries than there are channels; the channels left out rest.
    std::vector<std::vector<Entry>> order;
    bool have_order = false;
};

// ---- parser ------------------------------------------------------------------

bool parse_int(const std::string& s, int& v) {
    // At most nine characters keep the value within 32 bits: the largest are 999999999 and
    // 0xFFFFFFF.
    if (s.empty() || s.size() > 9) return false;
    size_t i = 0;
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        i = 1;
    }
    if (i >= s.size()) return false;
    int base = 10;
    // Hex needs a digit behind the 0x; a bare 0x is read as decimal and fails at the x. The sign
    // comes before the prefix, so -0x10 gives -16.
    if (s.size() > i + 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    long r = 0;
    for (; i < s.size(); ++i) {
        int d;
        char c = s[i];
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        r = r * base + d;
    }
    v = int(neg ? -r : r);
    return true;
}

// Note names: C-4, C#4, Db4 (octaves 0..7).
bool parse_note(const std::string& s, int& note) {
    if (s.size() != 3) return false;
    // Indexed by letter from A, but counted from C, where an octave starts: A is 9 semitones above
    // C.
    static const int kSemitone[7] = {9, 11, 0, 2, 4, 5, 7};  // A..G
    char letter = char(std::toupper(static_cast<unsigned char>(s[0])));
    if (letter < 'A' || letter > 'G') return false;
    int semi = kSemitone[letter - 'A'];
    if (s[1] == '#') ++semi;
    else if (s[1] == 'b') --semi;
    else if (s[1] != '-') return false;
    if (s[2] < '0' || s[2] > '7') return false;
    // For C#4 semi is 1 and the note is kNoteMin + 49. An accidental may cross the octave: Cb4 is
    // kNoteMin + 47, the same as B-3, while Cb0 lands below kNoteMin and is turned down by the
    // range test.
    note = fmt::kNoteMin + (s[2] - '0') * 12 + semi;
    return note >= fmt::kNoteMin && note <= fmt::kNoteMax;
}

std::string note_name(int note) {
    static const char* kNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
    int k = note - fmt::kNoteMin;
    // The reverse of parse_note, with sharps only: 49 above kNoteMin gives C#4, also when the
    // score said Db4. Adding 12 before the second remainder keeps the index within 0..11 for a
    // negative k.
    return std::string(kNames[((k % 12) + 12) % 12]) + std::to_string(k / 12);
}

// Far beyond any real score; they bound the parser's stack and memory.
constexpr int kMaxGroupDepth = 32;
constexpr size_t kMaxTrackItems = 100000;

class Parser {
public:
    // The tokens must end in an End token. t_ does not change after this, so references to its
    // tokens stay valid while pos_ moves on; the methods below hold such references across next().
    explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

    // Names used by tracks and the order are not looked up here, so a track may use an instrument
    // defined further down and the order may stand before its tracks. A repeated speed or rows
    // replaces the earlier value.
    Score parse() {
        for (;;) {
            skip_newlines();
            const Token& tok = peek();
            if (tok.kind == Token::End) break;
            if (tok.kind != Token::Word) fail(tok, "expected a statement");
            std::string w = next().text;
            if (w == "speed") {
                score_.speed = number(0, 255, "speed");
                end_of_line();
            } else if (w == "rows") {
                score_.rows = number(1, 256, "rows");
                end_of_line();
            } else if (w == "delay") {
                int n = 0;
                while (peek().kind == Token::Word) {
                    if (n == fmt::kChannels) fail(peek(), "delay takes at most 9 values, one per channel");
                    // Values go to the channels from the first on. After delay 0 3 the second
                    // channel has 3, and the channels not named keep what they had, 0 at the
                    // start.
                    score_.delay[n++] = number(0, 255, "a note delay");
                }
                if (n == 0) fail(peek(), "delay needs a value in ticks for each channel");
                end_of_line();
            } else if (w == "tremolo" || w == "vibrato") {
                const Token& v = word("'deep' or 'normal'");
                uint8_t bit = w == "tremolo" ? fmt::kBdDeepTremolo : fmt::kBdDeepVibrato;
                if (v.text == "deep") score_.bd |= bit;
                else if (v.text == "normal") score_.bd &= uint8_t(~bit);
                else fail(v, "expected 'deep' or 'normal'");
                end_of_line();
            } else if (w == "rhythm") {
                score_.bd |= fmt::kBdRhythm;
                end_of_line();
            } else if (w == "instrument") {
                instrument();
            } else if (w == "track") {
                track();
            } else if (w == "order") {
                // next() has already moved past the word, so pos_ - 1 is the order statement
                // itself, the place to name when the order is a second one or empty.
                order(t_[pos_ - 1]);
            } else {
                fail(t_[pos_ - 1], "unknown statement '" + w + "'");
            }
        }
        return std::move(score_);
    }

private:
    const Token& peek() const { return t_[pos_]; }
    // Stays on the last token instead of running off the end, so peek() is valid however often
    // this is called.
    const Token& next() { return t_[pos_ < t_.size() - 1 ? pos_++ : pos_]; }
    void skip_newlines() {
        while (peek().kind == Token::Newline) ++pos_;
    }
    // Only looks and leaves the newline for skip_newlines. A closing brace is refused as well, so
    // the } of an instrument cannot share a line with a setting.
    void end_of_line() {
        const Token& tok = peek();
        if (tok.kind == Token::Newline || tok.kind == Token::End) return;
        fail(tok, "unexpected '" + tok.text + "' at the end of the statement");
    }
    const Token& word(const std::string& what) {
        const Token& tok = peek();
        if (tok.kind != Token::Word) fail(tok, "expected " + what);
        return next();
    }
    int number(int lo, int hi, const std::string& what) {
        const Token& tok = word(what);
        return checked(tok, tok.text, lo, hi, what);
    }
    static int checked(const Token& tok, const std::string& text, int lo, int hi, const std::string& what) {
        int v;
        if (!parse_int(text, v)) fail(tok, "expected a number for " + what + ", found '" + text + "'");
        if (v < lo || v > hi) {
            fail(tok, what + " must be " + std::to_string(lo) + ".." + std::to_string(hi) + ", not " + text);
        }
        return v;
    }
    void open_brace(const std::string& what) {
        const Token& tok = peek();
        // Newlines are not skipped first, so the brace has to stand on the line of its statement.
        if (tok.kind != Token::LBrace) fail(tok, "expected '{' to open " + what);
        next();
    }
    std::string name(const std::string& what) {
        const Token& tok = word("a name for the " + what);
        // The narrow set keeps the order readable by machine: a colon in a track name would clash
        // with the transpose in an entry such as lead:-12.
        for (char c : tok.text) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') {
                fail(tok, "a name has letters, digits, '_' and '-' only");
            }
        }
        return tok.text;
    }

    void instrument() {
        Instrument ins;
        ins.where = peek();
        ins.name = name("instrument");
        for (auto& other : score_.instruments) {
            if (other.name == ins.name) fail(ins.where, "instrument '" + ins.name + "' is defined twice");
        }
        open_brace("the instrument");
        for (;;) {
            skip_newlines();
            const Token& tok = peek();
            if (tok.kind == Token::RBrace) {
                next();
                break;
            }
            if (tok.kind != Token::Word) fail(tok, "expected an instrument setting or '}'");
            std::string w = next().text;
            if (w == "modulator" || w == "carrier") {
                operator_settings(w == "modulator" ? ins.mod : ins.car);
            } else if (w == "feedback") {
                ins.feedback = number(0, 7, "feedback");
            } else if (w == "additive") {
                ins.additive = true;
            } else if (w == "transpose") {
                ins.transpose = number(-96, 96, "transpose");
            } else if (w == "midi") {
                ins.midi = number(0, 127, "the MIDI program");
            } else if (w == "drum") {
                static const std::map<std::string, uint8_t> kDrumNames = {{"bass", fmt::kDrumBass},
                                                                          {"snare", fmt::kDrumSnare},
                                                                          {"tom", fmt::kDrumTom},
                                                                          {"cymbal", fmt::kDrumCymbal},
                                                                          {"hihat", fmt::kDrumHiHat}};
                const Token& d = word("a drum: bass, snare, tom, cymbal or hihat");
                auto it = kDrumNames.find(d.text);
                if (it == kDrumNames.end()) fail(d, "unknown drum '" + d.text + "' (bass, snare, tom, cymbal, hihat)");
                ins.drum = it->second;
            } else {
                fail(t_[pos_ - 1], "unknown instrument setting '" + w + "'");
            }
            end_of_line();
        }
        if (score_.instruments.size() == 255) fail(ins.where, "a song has at most 255 instruments");
        score_.instruments.push_back(std::move(ins));
    }

    // Takes words up to the first other token, so one line can hold mult=2 level=20 tremolo. What
    // ended the loop is checked by the end_of_line call in instrument(). Settings not named keep
    // their value, and a repeated one replaces the earlier.
    void operator_settings(Operator& op) {
        while (peek().kind == Token::Word) {
            const Token& tok = next();
            const std::string& w = tok.text;
            if (w == "tremolo") op.tremolo = true;
            else if (w == "vibrato") op.vibrato = true;
            else if (w == "sustained") op.sustained = true;
            else if (w == "ksr") op.ksr = true;
            else {
                size_t eq = w.find('=');
                if (eq == std::string::npos) fail(tok, "unknown operator setting '" + w + "'");
                std::string key = w.substr(0, eq);
                std::string val = w.substr(eq + 1);
                struct Field {
                    const char* key;
                    int Operator::*field;
                    int hi;
                };
                // The upper bounds match the widths in the register bytes: 15 for 4 bits, 63 for 6
                // and 3 for 2. A new field needs an entry here and a place in a reg function or in
                // record().
                static const Field kFields[] = {
                    {"mult", &Operator::mult, 15},       {"level", &Operator::level, 63},
                    {"attack", &Operator::attack, 15},   {"decay", &Operator::decay, 15},
                    {"sustain", &Operator::sustain, 15}, {"release", &Operator::release, 15},
                    {"wave", &Operator::wave, 3},        {"ksl", &Operator::ksl, 3},
                };
                const Field* f = nullptr;
                for (auto& cand : kFields) {
                    if (key == cand.key) f = &cand;
                }
                if (!f) fail(tok, "unknown operator setting '" + key + "'");
                // With level=20 this sets op.level to 20. An empty value, as in level=, is no
                // number and fails here.
                op.*(f->field) = checked(tok, val, 0, f->hi, key);
            }
        }
    }

    void track() {
        Track tr;
        tr.where = peek();
        tr.name = name("track");
        for (auto& other : score_.tracks) {
            if (other.name == tr.name) fail(tr.where, "track '" + tr.name + "' is defined twice");
        }
        open_brace("the track");
        tr.items = items(Token::RBrace, 0, 0);
        score_.tracks.push_back(std::move(tr));
    }

    // Items up to the closing token, groups [ ... ]*N written out. `held` is
    // what the enclosing groups of this track hold already: each of them
    // takes this group's items at least once, so the track's length is
    // checked before a group is written out, and never more than a track's
    // worth of items is kept.
    std::vector<Item> items(Token::Kind close, int depth, size_t held) {
        std::vector<Item> out;
        auto room = [&](const Token& at, size_t more) {
            // held + out.size() stays at or below kMaxTrackItems, so the subtraction cannot wrap.
            // Any new push into out has to ask for room first to keep it that way.
            if (more > kMaxTrackItems - held - out.size()) fail(at, "the track is too long");
        };
        for (;;) {
            skip_newlines();
            const Token& tok = peek();
            if (tok.kind == close) {
                next();
                return out;
            }
            if (tok.kind == Token::End)
                fail(tok,
                     close == Token::RBrace ? "the track is not closed with '}'" : "the group is not closed with ']'");
            if (tok.kind == Token::LBracket) {
                if (depth == kMaxGroupDepth)
                    fail(tok, "groups nest at most " + std::to_string(kMaxGroupDepth) + " deep");
                next();
                // The call consumes the closing bracket and returns the group written out once. It
                // counts against held but is not yet part of out.
                std::vector<Item> group = items(Token::RBracket, depth + 1, held + out.size());
                int times = 1;
                // The count is a word of its own because the bracket ended the token before it.
                // Spaces in between do no harm, but on the next line it would be read as an item
                // and refused. Without a count the group is taken once.
                if (peek().kind == Token::Word && peek().text[0] == '*') {
                    const Token& n = next();
                    times = checked(n, n.text.substr(1), 1, 256, "a repeat count");
                }
                // [C-4 .]*3 has 2 items and asks for room for 6. A group of at most 100000 items
                // times 256 is 25600000, so the product does not overflow.
                room(tok, group.size() * size_t(times));
                for (int k = 0; k < times; ++k) out.insert(out.end(), group.begin(), group.end());
                continue;
            }
            if (tok.kind != Token::Word) fail(tok, "expected a note, '.', '^', '@instrument' or 'vNN'");
            next();
            const std::string& w = tok.text;
            if (w == "|") continue;  // bar line
            room(tok, 1);
            Item it{Item::Empty, tok, 0, 1, {}};
            if (w[0] == '@') {
                if (w.size() == 1) fail(tok, "expected an instrument name after '@'");
                it.kind = Item::SetInstrument;
                it.instrument = w.substr(1);
                out.push_back(it);
                continue;
            }
            if (w[0] == 'v' && w.size() > 1 && std::isdigit(static_cast<unsigned char>(w[1]))) {
                it.kind = Item::SetVolume;
                it.value = checked(tok, w.substr(1), 0, fmt::kVolumeMax, "volume");
                out.push_back(it);
                continue;
            }
            std::string base = w;
            // A count on a cell makes it last longer, while one on a group repeats its items.
            // C-4*3 is one item of length 3, which lay_out turns into a note row and two empty
            // rows.
            size_t star = w.find('*');
            if (star != std::string::npos) {
                base = w.substr(0, star);
                it.length = checked(tok, w.substr(star + 1), 1, 256, "a length in rows");
            }
            if (base == ".") it.kind = Item::Empty;
            else if (base == "^" || base == "off") it.kind = Item::Off;
            else if (parse_note(base, it.value)) it.kind = Item::Note;
            else fail(tok, "'" + base + "' is not a note (C-4, C#4, Db4; octaves 0..7), '.', '^' or a setting");
            out.push_back(it);
        }
    }

    void order(const Token& where) {
        if (score_.have_order) fail(where, "a song has one order");
        score_.have_order = true;
        open_brace("the order");
        for (;;) {
            skip_newlines();
            const Token& tok = peek();
            if (tok.kind == Token::RBrace) {
                next();
                break;
            }
            if (tok.kind != Token::Word) fail(tok, "expected track names, one order row a line, or '}'");
            std::vector<Entry> row;
            // A row ends at the first token that is not a word. Blank lines therefore make no row,
            // and the closing brace may follow the last entry on its line.
            while (peek().kind == Token::Word) {
                const Token& e = next();
                if (row.size() == size_t(fmt::kChannels)) fail(e, "an order row has at most 9 channels");
                Entry entry;
                entry.where = e;
                std::string n = e.text;
                // lead:-12 gives the name lead and the transpose -12; without a colon the
                // transpose stays 0. The range -96..96 fits the signed byte it is later written
                // as.
                size_t colon = n.find(':');
                if (colon != std::string::npos) {
                    entry.transpose = checked(e, n.substr(colon + 1), -96, 96, "a transpose");
                    n = n.substr(0, colon);
                }
                entry.name = n;
                row.push_back(entry);
            }
            if (score_.order.size() == 255) fail(tok, "a song has at most 255 order rows");
            score_.order.push_back(std::move(row));
        }
        if (score_.order.empty()) fail(where, "the order needs at least one row");
    }

    std::vector<Token> t_;
    size_t pos_ = 0;
    Score score_;
};

// ---- compiler ----------------------------------------------------------------

uint8_t reg20(const Operator& o) {
    // Tremolo, sustained and mult 2 together give 0x80 | 0x20 | 0x02 = 0xA2.
    return uint8_t((o.tremolo ? 0x80 : 0) | (o.vibrato ? 0x40 : 0) | (o.sustained ? 0x20 : 0) | (o.ksr ? 0x10 : 0) |
                   o.mult);
}
// Key scale levels 0, 1.5, 3 and 6 dB an octave; the chip's two bits run 0, 2, 1, 3.
uint8_t reg40(const Operator& o) {
    static const uint8_t kKsl[4] = {0x00, 0x80, 0x40, 0xC0};
    // ksl 1 with level 10 gives 0x80 | 0x0A = 0x8A.
    return uint8_t(kKsl[o.ksl] | o.level);
}
// Attack 15 and decay 2 give 0xF2.
uint8_t reg60(const Operator& o) { return uint8_t(o.attack << 4 | o.decay); }
uint8_t reg80(const Operator& o) { return uint8_t(o.sustain << 4 | o.release); }

// Low byte first: 0x0123 goes out as 0x23, 0x01. Higher bits are dropped without a word, so a
// value that can pass 65535 has to be checked before it gets here.
void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// Takes over the Score and completes its tracks and order in place. The Result is only referred
// to, for warnings, and has to outlive the Compiler.
class Compiler {
public:
    Compiler(Score s, Result& r) : s_(std::move(s)), r_(r) {}

    std::vector<uint8_t> run(size_t limit) {
        if (!s_.have_order) throw Failure{Error{1, 1, "the score has no order: nothing would play"}};
        // The order of the steps matters. lay_out finds each track's note range and whether it is
        // melodic, resolve_order needs both and marks the tracks in use, and only then is it known
        // which tracks to encode.
        for (auto& tr : s_.tracks) lay_out(tr);
        resolve_order();
        // A row lasts speed + 1 ticks: the default speed 5 gives 6.
        int rowlen = s_.speed + 1;
        // The rest every silent channel points at.
        Track rest;
        rest.rows.resize(size_t(s_.rows));
        std::vector<uint16_t> words;
        rest.offset = 0;
        // Encoded first, while words is empty, so that its offset is the 0 set above.
        encode(rest, rowlen, words);
        for (auto& tr : s_.tracks) {
            // An unused track has been laid out and checked like the others, so its errors still
            // count, but it takes no room in the song.
            if (!tr.used) {
                r_.warnings.push_back(Error{tr.where.line, tr.where.col, "track '" + tr.name + "' is never played"});
                continue;
            }
            // Has to be taken before encode appends the track. Each word becomes two bytes.
            tr.offset = uint32_t(words.size() * 2);
            encode(tr, rowlen, words);
        }
        // The offsets and the block's length are written as 16 bits, so this has to come before
        // the put16 calls below. As the size is even, at most 32767 words or 65534 bytes pass.
        if (words.size() * 2 > 0xFFFF) throw Failure{Error{1, 1, "the event block is larger than 65535 bytes"}};

        std::vector<uint8_t> out;
        out.push_back(fmt::kFlagFm);
        put16(out, 0);  // start selector
        out.push_back(uint8_t(s_.speed));
        out.push_back(uint8_t(s_.rows & 0xFF));  // 256 rows are written as 0
        for (int d : s_.delay) out.push_back(uint8_t(d));
        out.push_back(s_.bd);
        put16(out, uint32_t(s_.instruments.size()));
        for (auto& ins : s_.instruments) record(ins, out);
        put16(out, uint32_t(s_.order.size()));
        for (auto& row : s_.order) {
            // A row is written for all channels however few it names, three bytes each: the
            // track's offset and its transpose.
            for (int c = 0; c < fmt::kChannels; ++c) {
                const Entry* e = size_t(c) < row.size() ? &row[size_t(c)] : nullptr;
                if (!e || e->track < 0) {
                    put16(out, rest.offset);
                    out.push_back(0);
                } else {
                    put16(out, s_.tracks[size_t(e->track)].offset);
                    // A transpose of -12 is stored as 0xF4.
                    out.push_back(uint8_t(int8_t(e->transpose)));
                }
            }
        }
        put16(out, uint32_t(words.size() * 2));
        for (uint16_t w : words) put16(out, w);
        // The limit holds for the whole file, header, instruments and order included, so it can be
        // passed even when the event block fits.
        if (out.size() > limit) {
            throw Failure{Error{1, 1,
                                "the song is " + std::to_string(out.size()) + " bytes; at most " +
                                    std::to_string(limit) + " are allowed"}};
        }
        return out;
    }

private:
    int find_instrument(const Item& it) const {
        for (size_t i = 0; i < s_.instruments.size(); ++i) {
            if (s_.instruments[i].name == it.instrument) return int(i);
        }
        fail(it.where, "unknown instrument '" + it.instrument + "'");
    }

    // Items to rows: settings go with the next cell, notes carry the
    // instrument named last.
    void lay_out(Track& tr) {
        // Starts unset for each track, so a track cannot take over the instrument of the one
        // before and has to name its own ahead of its first note.
        int instrument = -1;
        std::vector<uint16_t> settings;
        const Token* setting_at = nullptr;
        for (const Item& it : tr.items) {
            switch (it.kind) {
            // continue moves on to the next item, as a setting makes no row. Only cells leave the
            // switch and reach the code below.
            case Item::SetInstrument: instrument = find_instrument(it); continue;
            case Item::SetVolume:
                settings.push_back(fmt::volume(it.value));
                setting_at = &it.where;
                continue;
            default: break;
            }
            Row row;
            row.where = it.where;
            // The volumes collected so far go into this cell's row, even when the cell is empty or
            // a note off. clear() brings the moved-from vector back to a known empty state.
            row.settings = std::move(settings);
            settings.clear();
            setting_at = nullptr;
            if (it.kind == Item::Note) {
                if (instrument < 0) fail(it.where, "a note needs an instrument first: name one with @name");
                const Instrument& ins = s_.instruments[size_t(instrument)];
                // The transposed pitch serves the range checks only. The row keeps the note as
                // written, because the instrument record carries the transpose into the song, and
                // adding it here would count it twice.
                int pitch = it.value + ins.transpose;
                if (pitch < fmt::kNoteMin || pitch > fmt::kNoteMax) {
                    fail(it.where, "note " + note_name(it.value) + " with the transpose of '" + ins.name +
                                       "' is outside C-0..B-7");
                }
                tr.min_note = std::min(tr.min_note, pitch);
                tr.max_note = std::max(tr.max_note, pitch);
                if (ins.drum == fmt::kDrumNone) tr.melodic = true;
                row.kind = Row::Note;
                row.note = it.value;
                row.instrument = instrument;
            } else if (it.kind == Item::Off) {
                row.kind = Row::Off;
            }
            tr.rows.push_back(row);
            // Only the first row carries the event and the settings; the rest of the length is
            // empty rows.
            for (int k = 1; k < it.length; ++k) tr.rows.push_back(Row{Row::Empty, 0, -1, {}, it.where});
            // Tested after each item, so the rows can pass the pattern's end by no more than one
            // cell's length before the track is refused.
            if (tr.rows.size() > size_t(s_.rows)) {
                fail(it.where,
                     "track '" + tr.name + "' runs past the end of the pattern (" + std::to_string(s_.rows) + " rows)");
            }
        }
        // A volume at the end has no row to go with and would be lost. An instrument named last is
        // let through, as it does not set setting_at.
        if (setting_at) fail(*setting_at, "nothing follows this setting in the track");
        // Fills a short track up with empty rows, so that each one has exactly the pattern's
        // length.
        tr.rows.resize(size_t(s_.rows));
    }

    void resolve_order() {
        bool rhythm = s_.bd & fmt::kBdRhythm;
        for (auto& row : s_.order) {
            for (size_t c = 0; c < row.size(); ++c) {
                Entry& e = row[c];
                if (e.name == "." || e.name == "-") {
                    if (e.transpose) fail(e.where, "a resting channel has nothing to transpose");
                    // The track index stays -1, which run() writes as the resting track.
                    continue;
                }
                for (size_t i = 0; i < s_.tracks.size(); ++i) {
                    if (s_.tracks[i].name == e.name) e.track = int(i);
                }
                if (e.track < 0) fail(e.where, "unknown track '" + e.name + "'");
                Track& tr = s_.tracks[size_t(e.track)];
                tr.used = true;
                // The first comparison fails for a track without notes, and so also keeps INT_MAX
                // plus a transpose from overflowing. The range already holds the instrument
                // transposes, so both transposes together have to stay within the notes.
                if (tr.min_note <= tr.max_note &&
                    (tr.min_note + e.transpose < fmt::kNoteMin || tr.max_note + e.transpose > fmt::kNoteMax)) {
                    fail(e.where, "track '" + tr.name + "' transposed by " + std::to_string(e.transpose) +
                                      " leaves the notes C-0..B-7");
                }
                // c counts from 0, so this means the channels from the seventh on. It is only a
                // warning, and the track is still written.
                if (rhythm && c >= 6 && tr.melodic) {
                    r_.warnings.push_back(Error{e.where.line, e.where.col,
                                                "in rhythm mode channel " + std::to_string(c + 1) +
                                                    " sounds drums only; the melodic notes of '" + tr.name +
                                                    "' stay silent"});
                }
            }
        }
    }

    // One word per row; runs of empty rows become pauses of whole rows.
    void encode(const Track& tr, int rowlen, std::vector<uint16_t>& words) {
        // How many whole rows fit into one pause of at most 255 ticks. Speed 5 gives rows of 6
        // ticks and 255 / 6 = 42 rows, or 252 ticks.
        int per_pause = rowlen <= 255 ? 255 / rowlen : 0;
        size_t i = 0;
        while (i < tr.rows.size()) {
            const Row& row = tr.rows[i];
            // Below two rows a pause saves nothing over an empty event, so from speed 127 on empty
            // rows are written one by one. The test also keeps a per_pause of 0 away from the loop
            // below, where run would never shrink.
            if (row.kind == Row::Empty && row.settings.empty() && per_pause >= 2) {
                size_t run = 0;
                while (i + run < tr.rows.size() && tr.rows[i + run].kind == Row::Empty &&
                       tr.rows[i + run].settings.empty())
                    ++run;
                // With 42 rows a pause, 100 empty rows become pauses of 252, 252 and 96 ticks, and
                // 43 become one pause of 252 and a single empty event. i and run move together, so
                // i ends just behind the run.
                while (run >= 2) {
                    size_t m = std::min(run, size_t(per_pause));
                    words.push_back(fmt::pause(int(m) * rowlen));
                    i += m;
                    run -= m;
                }
                if (run == 1) {
                    words.push_back(fmt::kEventEmpty);
                    ++i;
                }
                continue;
            }
            // Settings come before the event of their row. An empty row with settings skips the
            // pause branch and is closed by an empty event of its own.
            words.insert(words.end(), row.settings.begin(), row.settings.end());
            switch (row.kind) {
            case Row::Empty: words.push_back(fmt::kEventEmpty); break;
            case Row::Off: words.push_back(fmt::note_off()); break;
            case Row::Note: words.push_back(fmt::note_on(row.note, row.instrument)); break;
            }
            ++i;
        }
    }

    void record(const Instrument& ins, std::vector<uint8_t>& out) {
        // Starts zeroed, so bytes that are not set below, such as those behind a short name, are
        // 0.
        uint8_t rec[fmt::kInstrumentSize] = {};
        rec[fmt::kInsModChar] = reg20(ins.mod);
        rec[fmt::kInsCarChar] = reg20(ins.car);
        rec[fmt::kInsModLevel] = reg40(ins.mod);
        rec[fmt::kInsCarLevel] = reg40(ins.car);
        rec[fmt::kInsModAttack] = reg60(ins.mod);
        rec[fmt::kInsCarAttack] = reg60(ins.car);
        rec[fmt::kInsModSustain] = reg80(ins.mod);
        rec[fmt::kInsCarSustain] = reg80(ins.car);
        rec[fmt::kInsModWave] = uint8_t(ins.mod.wave);
        rec[fmt::kInsCarWave] = uint8_t(ins.car.wave);
        // Feedback 3 with additive gives 3 << 1 | 1 = 7.
        rec[fmt::kInsFeedback] = uint8_t(ins.feedback << 1 | (ins.additive ? 1 : 0));
        rec[fmt::kInsTranspose] = uint8_t(int8_t(ins.transpose));
        rec[fmt::kInsDrum] = ins.drum;
        // Copies at most kInsNameSize - 1 characters, so a longer name is cut and the last byte of
        // the field stays 0.
        for (size_t i = 0; i < ins.name.size() && i + 1 < fmt::kInsNameSize; ++i) {
            rec[fmt::kInsName + i] = uint8_t(ins.name[i]);
        }
        rec[fmt::kInsMidiProgram] = uint8_t(ins.midi);
        out.insert(out.end(), rec, rec + fmt::kInstrumentSize);
    }

    Score s_;
    Result& r_;
};

}  // namespace

// Does not throw for an error in the score: the Result then has an empty song and the error set.
// Warnings gathered before the error stay, because Compiler writes them into r directly.
Result compile(std::string_view text, size_t limit) {
    Result r;
    try {
        Score s = Parser(tokenize(text)).parse();
        r.song = Compiler(std::move(s), r).run(limit);
    } catch (const Failure& f) {
        r.song.clear();
        r.error = f.error;
    }
    return r;
}

// Gives file:line:col: message without a line end, as in tune.txt:3:7: warning: and so on; the
// caller adds the newline.
std::string format(const std::string& file, const Error& e) {
    return file + ":" + std::to_string(e.line) + ":" + std::to_string(e.col) + ": " + e.message;
}

}  // namespace mksong
