/*
 * Follows input scripts from their text to their delivery. Parsing turns the lines into a flat
 * list of key and mouse steps, each with its absolute time in nanoseconds, and a ScriptPlayer then
 * hands the steps that are due to an InputSink. The tests check key names and characters, the
 * adding up of times, error messages, the exact forms that recordings use, loading from disk and
 * finally the player. The helpers parse under the fixed name keys.txt, which is why the expected
 * messages begin with it.
 */
#include <gtest/gtest.h>

#include "host/base/error.h"
#include "host/input/keys.h"
#include "host/input/script.h"
#include "pc/frontend.h"
#include "support/test_machine.h"

namespace {

using host::BiosKey;
using host::Script;
using host::ScriptStep;

constexpr uint64_t kMs = 1'000'000;

Script parse(const std::string& text) { return host::parse_script(text, "keys.txt"); }

// Returns the message of the parse error, or a text that matches none of the expected messages, so
// a script accepted by mistake fails the comparison and shows why.
std::string error_of(const std::string& text) {
    try {
        parse(text);
    } catch (const host::Error& e) {
        return e.what();
    }
    return "(no error)";
}

// Keeps the order of the keys but drops mouse steps and times, for tests that only ask which keys
// a text gives.
std::vector<BiosKey> keys_of(const Script& s) {
    std::vector<BiosKey> keys;
    for (const ScriptStep& step : s.steps) {
        if (step.kind == ScriptStep::Kind::Key) keys.push_back(step.key);
    }
    return keys;
}

TEST(ScriptKeys, EveryKeyNameGivesItsBiosKey) {
    struct Case {
        const char* name;
        // The scan code alone does not tell the keypad from the cursor keys: Home and KP7 are both
        // 47h, and only the character, 0 or '7', separates them.
        uint8_t scan, ch;
    } cases[] = {
        {"Enter", 0x1C, 0x0D}, {"Esc", 0x01, 0x1B},  {"Backspace", 0x0E, 0x08}, {"Tab", 0x0F, 0x09},
        {"Space", 0x39, 0x20}, {"Del", 0x53, 0},     {"Ins", 0x52, 0},          {"Home", 0x47, 0},
        {"End", 0x4F, 0},      {"Left", 0x4B, 0},    {"Right", 0x4D, 0},        {"Up", 0x48, 0},
        {"Down", 0x50, 0},     {"PgUp", 0x49, 0},    {"PgDn", 0x51, 0},         {"F1", 0x3B, 0},
        {"F2", 0x3C, 0},       {"F3", 0x3D, 0},      {"F4", 0x3E, 0},           {"F5", 0x3F, 0},
        {"F6", 0x40, 0},       {"F7", 0x41, 0},      {"F8", 0x42, 0},           {"F9", 0x43, 0},
        {"F10", 0x44, 0},      {"F11", 0x85, 0},     {"F12", 0x86, 0},          {"KP0", 0x52, '0'},
        {"KP1", 0x4F, '1'},    {"KP2", 0x50, '2'},   {"KP3", 0x51, '3'},        {"KP4", 0x4B, '4'},
        {"KP5", 0x4C, '5'},    {"KP6", 0x4D, '6'},   {"KP7", 0x47, '7'},        {"KP8", 0x48, '8'},
        {"KP9", 0x49, '9'},    {"KPDot", 0x53, '.'},
    };
    // Ties the table to the host's list: a name added there makes this fail until it has a line
    // here too.
    EXPECT_EQ(std::size(cases), host::named_keys().size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BiosKey> keys = keys_of(parse(std::string("key ") + c.name));
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_EQ(keys[0], (BiosKey{c.scan, c.ch}));
    }
    // Names ignore case; single characters do not.
    EXPECT_EQ(keys_of(parse("key pgdn\nkey ESC")), (std::vector<BiosKey>{{0x51, 0}, {0x01, 0x1B}}));
}

TEST(ScriptKeys, PrintableCharactersTypeWithTheirUsScanCodes) {
    struct Case {
        const char* text;
        // Shift does not change the scan code, only the character: "a" and "A" are both 1Eh, "1"
        // and "!" both 02h.
        uint8_t scan, ch;
    } cases[] = {
        {"a", 0x1E, 'a'},
        {"A", 0x1E, 'A'},
        {"z", 0x2C, 'z'},
        {"1", 0x02, '1'},
        {"0", 0x0B, '0'},
        {"!", 0x02, '!'},
        {"#", 0x04, '#'},
        {"\\", 0x2B, '\\'},
        {"?", 0x35, '?'},
        {"~", 0x29, '~'},
        {"\"", 0x28, '"'},
        {"=", 0x0D, '='},
        {"m", 0x32, 'm'},
        {"\xC3\xA4", 0x00, 0x84},  // ä: no key of its
                                   // own on a US
                                   // keyboard
        {"\xC3\x9F", 0x00, 0xE1},  // ß
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The comment is added to each case, which matters for "#": in "key #  # a comment" the
        // first sign is the key and only the second starts the comment.
        std::vector<BiosKey> keys = keys_of(parse(std::string("key ") + c.text + "  # a comment"));
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_EQ(keys[0], (BiosKey{c.scan, c.ch}));
    }
}

TEST(ScriptText, TypesTheRestOfTheLineInCodePage437) {
    // One space separates the step from its text, so the second one is typed. The "#" is typed as
    // well, since text takes the whole line, and the line end is left out, which makes six keys.
    Script s = parse("text  Jä #1\r\n");
    EXPECT_EQ(keys_of(s),
              (std::vector<BiosKey>{{0x39, ' '}, {0x24, 'J'}, {0x00, 0x84}, {0x39, ' '}, {0x04, '#'}, {0x02, '1'}}));
}

TEST(ScriptTiming, WaitsAddUpAndStepsOfOneTimeKeepTheirOrder) {
    // A wait moves the time of all later steps, and so does a click, which holds its button for 50
    // ms. The left click presses at 1250 ms and releases at 1300, the right one follows from 1300
    // to 1350, and the last key comes at 1350 with no wait written before it.
    Script s = parse(
        "# a whole-line comment\n"
        "\n"
        "key Enter\n"
        "wait 250   # then a quarter second\n"
        "text ab\n"
        "key F1\n"
        "wait 0\n"
        "wait 1000\n"
        "mouse 320 100\n"
        "click left\n"
        "click right\n"
        "key x\n");
    std::vector<ScriptStep> expected = {
        {ScriptStep::Kind::Key, 0, {0x1C, 0x0D}, 0, 0, 0},
        {ScriptStep::Kind::Key, 250 * kMs, {0x1E, 'a'}, 0, 0, 0},
        {ScriptStep::Kind::Key, 250 * kMs, {0x30, 'b'}, 0, 0, 0},
        {ScriptStep::Kind::Key, 250 * kMs, {0x3B, 0}, 0, 0, 0},
        {ScriptStep::Kind::Mouse, 1250 * kMs, {}, 320, 100, 0},
        {ScriptStep::Kind::Mouse, 1250 * kMs, {}, 320, 100, 1},
        {ScriptStep::Kind::Mouse, 1300 * kMs, {}, 320, 100, 0},
        {ScriptStep::Kind::Mouse, 1300 * kMs, {}, 320, 100, 2},
        {ScriptStep::Kind::Mouse, 1350 * kMs, {}, 320, 100, 0},
        {ScriptStep::Kind::Key, 1350 * kMs, {0x2D, 'x'}, 0, 0, 0},
    };
    EXPECT_EQ(s.steps, expected);
}

TEST(ScriptErrors, NameTheFileAndLine) {
    struct Case {
        const char* text;
        // Only the beginning of the message, so a case can leave out the list of valid words or
        // the character that follows.
        const char* message;
    } cases[] = {
        {"jump 5", "keys.txt:1: unknown step 'jump'"},
        {"key Enter\n\nkey Return", "keys.txt:3: unknown key 'Return'"},
        {"key", "keys.txt:1: key needs a key name or a character"},
        {"key ab", "keys.txt:1: unknown key 'ab'"},
        {"key \xE2\x82\xAC", "keys.txt:1: unknown key"},  // € is not in code page 437
        {"key \x7F", "keys.txt:1: '\x7F' is a control character"},
        {"key a b", "keys.txt:1: unexpected 'b' after key"},
        {"wait", "keys.txt:1: wait needs a number of milliseconds"},
        {"wait -5", "keys.txt:1: wait needs"},
        {"wait 1.", "keys.txt:1: wait takes at most six decimals"},
        {"wait 1.1234567", "keys.txt:1: wait takes at most six decimals"},
        {"wait 1.-5", "keys.txt:1: wait needs"},
        {"key 1g:00", "keys.txt:1: unknown key '1g:00'"},
        {"press left", "keys.txt:1: press needs a mouse step before it"},
        {"mouse 1 2\nrelease top", "keys.txt:2: release needs left, right or middle"},
        {"wait 10ms", "keys.txt:1: wait needs"},
        {"wait 99999999999999999999", "keys.txt:1: wait needs"},
        {"wait 999999999999\nwait 999999999999", "keys.txt:2: wait too long"},
        {"text", "keys.txt:1: text needs something to type"},
        {"text price 5\xE2\x82\xAC", "keys.txt:1: text has characters that code page 437 lacks"},
        {"text a\tb", "keys.txt:1: text may not hold control characters"},
        {"mouse 10", "keys.txt:1: mouse needs Y"},
        {"mouse x 10", "keys.txt:1: mouse needs X"},
        {"mouse -1 10", "keys.txt:1: mouse needs X"},
        {"mouse 10 40000", "keys.txt:1: mouse needs Y"},
        {"mouse 1 2 3", "keys.txt:1: unexpected '3' after mouse"},
        {"click left", "keys.txt:1: click needs a mouse step before it"},
        {"mouse 1 2\nclick middle", "keys.txt:2: click needs left or right"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string message = error_of(c.text);
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // test for a prefix.
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        // A message stays on one line even where the script has several.
        EXPECT_EQ(message.find('\n'), std::string::npos);
    }
}

// What a recorded session needs: times to the nanosecond, keys by their
// scan code and character, buttons pressed and released on their own.
TEST(ScriptSteps, RecordedFormsKeepExactTimesRawKeysAndSingleButtons) {
    // The decimals are kept exactly: 16.683333 ms is 16683333 ns, 0.5 ms more gives 17183333, and
    // 3 ms more gives 20183333.
    Script s = parse(
        "wait 16.683333\nkey 2d:00\nmouse 10 20\npress left\nwait 0.5\npress middle\n"
        "release left\nwait 3\nkey e1:e1\n");
    ASSERT_EQ(s.steps.size(), 6u);
    EXPECT_EQ(s.steps[0].at_ns, 16'683'333u);
    EXPECT_EQ(s.steps[0].key, (BiosKey{0x2D, 0x00}));
    EXPECT_EQ(s.steps[2].buttons, 1);
    EXPECT_EQ(s.steps[3].at_ns, 17'183'333u);
    // Each button has its own bit, left 1 and middle 4. Pressing the middle one while the left is
    // held gives 5, and releasing the left then leaves 4.
    EXPECT_EQ(s.steps[3].buttons, 5);
    EXPECT_EQ(s.steps[4].buttons, 4);
    // Press and release carry no position of their own; they repeat that of the last mouse step.
    EXPECT_EQ(s.steps[4].x, 10);
    EXPECT_EQ(s.steps[4].y, 20);
    EXPECT_EQ(s.steps[5].at_ns, 20'183'333u);
    EXPECT_EQ(s.steps[5].key, (BiosKey{0xE1, 0xE1}));
    // A wait makes no step itself, so one at the end of a script leaves no trace.
    EXPECT_EQ(parse("wait 2.5").steps.size(), 0u);
    EXPECT_EQ(parse("wait 2.5\nkey a").steps[0].at_ns, 2'500'000u);
}

TEST(ScriptFile, LoadsFromDiskAndReportsItsPath) {
    testsupport::TempDir dir;
    auto good = dir.write("good.txt", "key a\nwait 10\nkey b\n");
    EXPECT_EQ(host::load_script(good).steps.size(), 2u);
    auto bad = dir.write("bad.txt", "key a\nwiat 10\n");
    try {
        host::load_script(bad);
        FAIL() << "no error";
    } catch (const host::Error& e) {
        // Compared in full here: the path as it was given, the line number, and the list of the
        // steps that exist.
        EXPECT_EQ(std::string(e.what()),
                  bad.string() + ":2: unknown step 'wiat' (wait, key, text, mouse, click, press, release)");
    }
}

// Writes keys and mouse steps into one list, so their order among each other can be checked.
// Numbers are decimal: the key "a", scan code 1Eh and character 61h, reads "key 30/97".
struct RecordingSink : host::InputSink {
    std::vector<std::string> got;
    void key(BiosKey k) override { got.push_back("key " + std::to_string(k.scan) + "/" + std::to_string(k.ch)); }
    void mouse(int x, int y, int b) override {
        got.push_back("mouse " + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(b));
    }
};

TEST(ScriptPlayer, DeliversEveryDueStepInOrderAndNothingEarly) {
    host::ScriptPlayer player(parse("key a\nkey b\nwait 100\nmouse 5 6\nkey c\nwait 100\nkey d\n"));
    RecordingSink sink;
    EXPECT_EQ(player.next_ns(), 0u);
    // A step is due at its own time, not only after it, so both keys of time 0 come with the first
    // call.
    player.deliver(0, sink);
    EXPECT_EQ(sink.got, (std::vector<std::string>{"key 30/97", "key 48/98"}));
    EXPECT_EQ(player.next_ns(), 100 * kMs);
    // One nanosecond too early: nothing may be added.
    player.deliver(100 * kMs - 1, sink);
    EXPECT_EQ(sink.got.size(), 2u);
    // A late poll gets everything that fell due meanwhile, still in order.
    player.deliver(250 * kMs, sink);
    EXPECT_EQ(sink.got, (std::vector<std::string>{"key 30/97", "key 48/98", "mouse 5,6,0", "key 46/99", "key 32/100"}));
    EXPECT_TRUE(player.done());
    // With no step left the player reports kNever instead of a time.
    EXPECT_EQ(player.next_ns(), pc::kNever);
}

}  // namespace
