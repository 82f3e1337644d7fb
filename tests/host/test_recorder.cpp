// --record-input: what reached the program, written as a script that
// parse_script reads back to the very same steps at the very same times.
#include <gtest/gtest.h>

#include "host/input/recorder.h"
#include "host/input/script.h"
#include "host/base/error.h"
#include "support/test_machine.h"

namespace {

using host::BiosKey;

TEST(InputRecorder, KeysByNameCharacterOrScanCode) {
    struct Case {
        BiosKey key;
        const char* line;
    } cases[] = {
        {{0x1C, 0x0D}, "key Enter"}, {{0x39, 0x20}, "key Space"}, {{0x3B, 0}, "key F1"},
        {{0x1E, 'a'}, "key a"},      {{0x1E, 'A'}, "key A"},      {{0x04, '#'}, "key 04:23"},
        {{0x2D, 0x00}, "key 2d:00"}, {{0x1E, 0x01}, "key 1e:01"}, {{0x1A, 0x81}, "key 1a:81"},
        {{0x50, 0x32}, "key KP2"},   {{0x1F, 'a'}, "key 1f:61"},
    };
    for (const Case& c : cases) EXPECT_EQ(host::script_key(c.key), c.line);
}

TEST(InputRecorder, WritesAScriptThatReplaysTheSameStepsAtTheSameNanoseconds) {
    testsupport::TempDir dir;
    const auto file = dir.path() / "session.txt";
    host::InputRecorder rec(file);
    rec.mouse(14'285'714, 100, 50, 0);
    rec.key(1'000'000'000, {0x1C, 0x0D});
    rec.key(1'000'000'000, {0x2D, 0x00});  // two at one time
    rec.mouse(1'016'683'333, 100, 50, 1);  // press
    rec.mouse(1'036'683'333, 120, 60, 1);  // drag
    rec.mouse(1'050'000'001, 120, 60, 5);  // and the middle one
    rec.mouse(1'070'000'000, 120, 60, 0);  // both up
    rec.key(3'000'000'000, {0x04, '#'});
    rec.close();
    host::Script script = host::load_script(file);
    const std::vector<host::ScriptStep> want = {
        {host::ScriptStep::Kind::Mouse, 14'285'714, {}, 100, 50, 0},
        {host::ScriptStep::Kind::Key, 1'000'000'000, {0x1C, 0x0D}, 0, 0, 0},
        {host::ScriptStep::Kind::Key, 1'000'000'000, {0x2D, 0x00}, 0, 0, 0},
        {host::ScriptStep::Kind::Mouse, 1'016'683'333, {}, 100, 50, 1},
        {host::ScriptStep::Kind::Mouse, 1'036'683'333, {}, 120, 60, 1},
        {host::ScriptStep::Kind::Mouse, 1'050'000'001, {}, 120, 60, 5},
        // Two buttons up at once are two steps of one time.
        {host::ScriptStep::Kind::Mouse, 1'070'000'000, {}, 120, 60, 4},
        {host::ScriptStep::Kind::Mouse, 1'070'000'000, {}, 120, 60, 0},
        {host::ScriptStep::Kind::Key, 3'000'000'000, {0x04, '#'}, 0, 0, 0},
    };
    EXPECT_EQ(script.steps, want) << rec.text();
}

TEST(InputRecorder, ARecordingWhereNoneCanBeWrittenIsRefusedBeforeTheRun) {
    testsupport::TempDir dir;
    EXPECT_THROW(host::InputRecorder(dir.path() / "missing" / "s.txt"), host::Error);
    EXPECT_THROW(host::InputRecorder(dir.path()), host::Error);
}

}  // namespace
