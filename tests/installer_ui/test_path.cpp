// The line editor, the prompt box and the destination dialog.
#include "ui_fixture.h"

#include <filesystem>
#include <fstream>

#include "pc/dos.h"

using namespace inst;
using uitest::Shot;
using uitest::UiTest;

namespace {

using Key = std::pair<uint8_t, uint8_t>;  // scan code, character
// A zero character marks the extended keys, which only their scan code tells apart. kDel and
// kPadDot share scan code 0x53 and differ in the character, so the edit table can check that both
// of them delete.
const Key kEnter{0x1C, 0x0D}, kEsc{0x01, 0x1B}, kDel{0x53, 0}, kPadDot{0x53, '.'}, kBack{0x0E, 0x08}, kHome{0x47, 0},
    kLeft{0x4B, 0}, kRight{0x4D, 0}, kEnd{0x4F, 0}, kIns{0x52, 0}, kUp{0x48, 0}, kDown{0x50, 0}, kF1{0x3B, 0};
Key ch(char c) { return {0x1E, uint8_t(c)}; }
// A digit on the scan code of a cursor key: pad(0x47, '7') has the scan code of kHome but a
// character that is not zero. The editor must enter the digit and not move the cursor.
Key pad(uint8_t scan, char digit) { return {scan, uint8_t(digit)}; }

}  // namespace

// Runs get2str directly, without the prompt box around it. The field starts at pixel (24, 42) with
// cells 8 wide and 15 high, so the row just below it, y = 57, is where the cursor is looked for.
// Cell n covers columns 24 + 8n to 31 + 8n.
class EditorTest : public UiTest {
protected:
    // Queues the keys 100 ms apart in emulated time. They must be queued before the call under
    // test, which blocks until they arrive.
    void keys(const std::vector<Key>& ks) {
        for (auto [scan, c] : ks) key(scan, c);
    }
    // Edits `initial` in a buffer of len + 1 bytes and more, guarded after.
    std::string edit(const std::string& initial, int16_t len, int16_t coff, int16_t* result = nullptr) {
        // Room for the longer of limit and initial text, its terminator and 16 guard bytes, all
        // filled with 0x55. With len 5 and an empty text the guard starts at index 6; with
        // "ABCDEFGH" and len 4 it starts at 9, because the uncut text has to fit first.
        std::vector<char> buf(size_t(std::max<int>(len, int(initial.size())) + 1 + 16), '\x55');
        std::memcpy(buf.data(), initial.c_str(), initial.size() + 1);
        size_t guard = size_t(std::max<int>(len, int(initial.size())) + 1);
        int16_t n = get2str(buf.data(), 24, 42, DELL, path_chars, len, coff, 0);
        if (result) *result = n;
        for (size_t i = guard; i < buf.size(); ++i) EXPECT_EQ(buf[i], '\x55') << "written past the buffer";
        // The returned length must match the terminated string, also when the text was cut or
        // shortened.
        EXPECT_EQ(size_t(n), std::strlen(buf.data()));
        return buf.data();
    }
    // No pixel of the cursor row below the field is in the cursor colour.
    ::testing::AssertionResult no_cursor(const Shot& s, int cells) {
        // The fixture's backdrop, glyphs, pointer and box colour all use values other than
        // kCursor, so a single pixel of that value in this row can only come from a cursor.
        for (int x = 24; x < 24 + 8 * cells; ++x)
            if (at(s, x, 57) == uitest::kCursor) return ::testing::AssertionFailure() << "cursor pixel at " << x;
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult cursor_under(const Shot& s, int cell, int cells) {
        for (int x = 24; x < 24 + 8 * cells; ++x) {
            bool want = x >= 24 + 8 * cell && x < 32 + 8 * cell;
            // Compares in both directions: a gap in the wanted cell fails, and so does a cursor
            // pixel left under another cell. Cell 1, for example, must fill columns 32 to 39 and
            // nothing else.
            if ((at(s, x, 57) == uitest::kCursor) != want)
                return ::testing::AssertionFailure() << "cursor row wrong at column " << x;
        }
        return ::testing::AssertionSuccess();
    }
};

// One edit: the starting text, the keys and what must come out. The last key in each list has to
// end the edit, or get2str would go on waiting.
struct EditCase {
    const char* name;
    std::string initial;
    // The most characters the field takes, and the cell the cursor starts on. A start beyond the
    // text or the limit is pulled back: 30 with "AB" starts after the B, 7 with a limit of 4
    // starts on cell 3.
    int16_t len, coff;
    std::vector<Key> keys;
    std::string want;
    // Expected in del_str after the edit. For a key with scan code 0x1B and character 0 this is
    // 0x1B00, the scan code in the high byte.
    uint16_t ended_by;
};

// The text has 10 characters, so offset 9 is its final L and a typed X replaces it. Backspace
// removes the character before the cursor: from offset 9 the E goes and QUARVL remains. At the
// length limit the cursor stays on the last cell, so with a limit of 5 the keys E, F, G and H
// overwrite each other there and ABCDH is left.
TEST_F(EditorTest, KeysEditTheTextInOverwriteMode) {
    const std::string q = "c:\\QUARVEL";
    const EditCase cases[] = {
        {"replace last", q, 56, 9, {ch('X'), kEnter}, "c:\\QUARVEX", kKeyEnter},
        {"append after End", q, 56, 9, {kEnd, ch('A'), kEnter}, "c:\\QUARVELA", kKeyEnter},
        {"Home", q, 56, 9, {kHome, ch('d'), kEnter}, "d:\\QUARVEL", kKeyEnter},
        {"Del", q, 56, 9, {kHome, kDel, kEnter}, ":\\QUARVEL", kKeyEnter},
        {"pad dot is Del", q, 56, 9, {kHome, kPadDot, kEnter}, ":\\QUARVEL", kKeyEnter},
        {"Del in the middle", "ABCDE", 56, 1, {kDel, kEnter}, "ACDE", kKeyEnter},
        {"Del after the end", q, 56, 9, {kEnd, kDel, kEnter}, q, kKeyEnter},
        {"Backspace", q, 56, 9, {kBack, kEnter}, "c:\\QUARVL", kKeyEnter},
        {"Backspace at 0", q, 56, 9, {kHome, kBack, kEnter}, q, kKeyEnter},
        {"Backspace then type", "ABC", 56, 2, {kBack, ch('X'), kEnter}, "AX", kKeyEnter},
        {"Left", q, 56, 9, {kLeft, kLeft, ch('Y'), kEnter}, "c:\\QUARYEL", kKeyEnter},
        {"Left at 0", "AB", 56, 0, {kLeft, ch('X'), kEnter}, "XB", kKeyEnter},
        {"Right stops after the text", q, 56, 9, {kRight, kRight, ch('Z'), kEnter}, "c:\\QUARVELZ", kKeyEnter},
        {"End", "AB", 56, 0, {kEnd, ch('C'), kEnter}, "ABC", kKeyEnter},
        {"End on the last cell", "ABCDE", 5, 0, {kEnd, ch('Z'), kEnter}, "ABCDZ", kKeyEnter},
        {"keypad digits",
         "",
         56,
         0,
         {pad(0x47, '7'), pad(0x4B, '4'), pad(0x4D, '6'), pad(0x4F, '1'), pad(0x51, '3'), pad(0x48, '8'), kEnter},
         "746138",
         kKeyEnter},
        {"keys without effect", q, 56, 9, {kF1, kUp, kDown, kIns, {0x44, 0}, kEnter}, q, kKeyEnter},
        {"characters outside the set", q, 56, 9, {ch('@'), ch('"'), ch('~'), ch('\xE1'), kEnter}, q, kKeyEnter},
        {"stored though not drawn", q, 56, 9, {ch('*'), kEnter}, "c:\\QUARVE*", kKeyEnter},
        {"umlauts", "", 56, 0, {ch('\x84'), ch('\x9A'), kEnter}, "\x84\x9A", kKeyEnter},
        {"ESC keeps the edit", q, 56, 9, {ch('A'), kEsc}, "c:\\QUARVEA", kKeyEsc},
        {"length limit",
         "",
         5,
         0,
         {ch('A'), ch('B'), ch('C'), ch('D'), ch('E'), ch('F'), ch('G'), kRight, kEnd, ch('H'), kEnter},
         "ABCDH",
         kKeyEnter},
        {"cut to the limit", "ABCDEFGH", 4, 7, {ch('X'), kEnter}, "ABCX", kKeyEnter},
        {"cursor start beyond the text", "AB", 56, 30, {ch('C'), kEnter}, "ABC", kKeyEnter},
        {"scan code listed before 01h", "AB", 56, 0, {{0x1B, 0}}, "AB", 0x1B00},
        {"Enter character with another scan code", "AB", 56, 0, {{0x2F, 0x0D}, kEsc}, "AB", kKeyEsc},
    };
    for (const EditCase& c : cases) {
        // The front end keeps its list of keys and its position in it, so both are emptied before
        // start() sets the clock for new input back to 300 ms.
        ui = {};
        start();
        keys(c.keys);
        int16_t n = 0;
        EXPECT_EQ(edit(c.initial, c.len, c.coff, &n), c.want) << c.name;
        // Read after edit() has returned, since the call sets it.
        EXPECT_EQ(del_str, c.ended_by) << c.name;
        EXPECT_EQ(n, int16_t(c.want.size())) << c.name;
        // Keys queued behind the one that ended the edit would arrive during this time and show up
        // in hit(). An edit that stopped too early is found this way.
        run_for_seconds(1);
        EXPECT_EQ(hit(), 0) << c.name << ": every key was taken";
    }
}

TEST_F(EditorTest, FieldShowsTextAndCursorAndNoRemovedCharacter) {
    start();
    // Each shot is taken just before its input is delivered, so shot n shows the effect of the
    // first n keys: the cursor on cell 1, then on cell 2 after Right, then on cell 1 again once
    // Backspace has removed the B.
    keys({kRight, kBack, kEnter});
    std::string got = edit("ABC", 10, 1);
    EXPECT_EQ(got, "AC");
    ASSERT_EQ(ui.shots.size(), 3u);
    EXPECT_TRUE(text_is(ui.shots[0], 24, 42, "ABC"));
    EXPECT_TRUE(cursor_under(ui.shots[0], 1, 10));
    EXPECT_TRUE(cursor_under(ui.shots[1], 2, 10));
    // Ten cells are compared: AC and eight blanks. The third cell showed the C before the removal
    // and must be blank now.
    EXPECT_TRUE(text_is(ui.shots[2], 24, 42, "AC        ")) << "the field is blanked after a removal";
    EXPECT_TRUE(cursor_under(ui.shots[2], 1, 10));
    Shot end = visible();
    EXPECT_TRUE(text_is(end, 24, 42, "AC"));
    EXPECT_TRUE(no_cursor(end, 10));
    EXPECT_TRUE(pointer_at(ui.shots[0], 0, 0)) << "the pointer waits with the editor";
}

// The left button ends the edit like Enter and the right one like ESC. The edited text is kept
// either way.
TEST_F(EditorTest, MouseClicksEndTheEdit) {
    const std::pair<uint16_t, uint16_t> cases[] = {{1, kKeyEnter}, {2, kKeyEsc}};
    for (auto [buttons, ended] : cases) {
        ui = {};
        start();
        key(0x1E, 'X');
        mouse(300, 200, 0);  // a move only redraws the pointer
        // The release is due 100 ms after the press, by which time the edit is over. That is why
        // three shots are expected: at the key, the move and the press.
        click(300, 200, buttons);
        EXPECT_EQ(edit("AB", 10, 1), "AX");
        EXPECT_EQ(del_str, ended);
        ASSERT_EQ(ui.shots.size(), 3u);
        EXPECT_TRUE(pointer_at(ui.shots[2], 300, 200));
        Shot end = visible();
        EXPECT_TRUE(text_is(end, 24, 42, "AX"));
        EXPECT_TRUE(no_cursor(end, 10));
        // The area is the whole pointer image, 15 by 21 pixels, so a leftover at its edge is found
        // too.
        for (int y = 200; y < 221; ++y)
            for (int x = 300; x < 315; ++x) ASSERT_EQ(at(end, x, y), uitest::backdrop(x, y)) << "pointer hidden";
    }
}

// The pointer standing over the cursor: moving the cursor leaves no piece of
// the old one behind when the pointer is redrawn.
TEST_F(EditorTest, PointerOverTheCursorLeavesNoStaleCursor) {
    start();
    mouse(30, 45, 0);  // covers the cursor under cell 1 (columns 32..39, row 57)
    // The pointer image spans columns 30 to 44, so it overlaps the cursor under cell 1 and also
    // part of the one under cell 2 (columns 40 to 47). Cell 3 lies outside. The keys move the
    // cursor across that edge and back, which makes the saved background under the pointer go out
    // of date unless it is refreshed.
    keys({kRight, kRight, kLeft, kEnter});
    edit("ABCD", 10, 1);
    Shot end = visible();
    EXPECT_TRUE(no_cursor(end, 10));
    for (const Shot& s : ui.shots) {
        int cursor = 0;
        for (int x = 24; x < 104; ++x) cursor += at(s, x, 57) == uitest::kCursor;
        // Fewer than 8 is allowed because opaque pointer pixels can hide part of the cursor. More
        // than 8 means a piece of an old cursor remained.
        EXPECT_LE(cursor, 8) << "one cursor at most";
    }
}

class PromptTest : public EditorTest {};

// The width is 8 pixels for each character of the longer of prompt and field, plus 16. A field of
// 56 gives 448 + 16 = 464; the prompt of 37 characters gives 296 + 16 = 312; a requested length of
// 80 counts as 60 and gives 496.
TEST_F(PromptTest, BoxFitsThePromptOrTheField) {
    struct Case {
        const char* prompt;
        int16_t len;
        int w;
    };
    const Case cases[] = {
        {"GEBEN SIE DEN ZIELPFAD EIN.", 56, 464},
        {"EIN TEXT, DER L\x8ENGER IST ALS DAS FELD", 10, 312},
        {"KURZ", 80, 496},
    };
    for (const Case& c : cases) {
        ui = {};
        start();
        char buf[96] = "c:\\QUARVEL";
        enter();
        // aska2 hands back the buffer it was given, edited in place.
        EXPECT_EQ(aska2(c.prompt, buf, c.len), buf);
        ASSERT_EQ(ui.shots.size(), 1u);
        const Shot& s = ui.shots[0];
        EXPECT_TRUE(box_at(s, 20, 20, c.w, 40)) << c.prompt;
        EXPECT_TRUE(text_is(s, 24, 24, c.prompt));
        EXPECT_TRUE(text_is(s, 24, 42, "C:\\QUARVEL"));
        EXPECT_TRUE(cursor_under(s, 9, 10)) << "on the last character";
        EXPECT_EQ(visible(), before);
    }
}

// With the blanks gone the cursor starts on the X at offset 3, so Y replaces it. In the second
// half 80 is asked for and 70 characters are typed, but only 60 are kept.
TEST_F(PromptTest, TrailingBlanksGoAndTheLengthIsCappedAt60) {
    start();
    char buf[96] = "C:\\X   ";
    type("Y");
    enter();
    aska2("P", buf, 56);
    EXPECT_STREQ(buf, "C:\\Y") << "typing replaces the last character";
    char big[96] = "";
    type(std::string(70, 'A'));
    enter();
    aska2("P", big, 80);
    EXPECT_EQ(std::strlen(big), 60u);
}

// Runs the whole destination dialog on a buffer the test fills. get_path returns 1 for an accepted
// destination and 0 when it was given up, so each test queues a key for every box it expects to
// open.
class GetPathTest : public EditorTest {
protected:
    char pfad[96] = "c:\\QUARVEL";
    // Host directory behind drive C:, used to prepare or inspect files without going through DOS.
    // Drive D: is the directory above it.
    std::filesystem::path host(const std::string& rel) { return dir.path() / "c" / rel; }
    std::string cwd() {
        char b[96];
        EXPECT_EQ(pc::dos_getcwd(b, sizeof b), 0);
        return b;
    }
    // Tests for a directory by changing into it and then going back to the directory that was
    // current. With a path on C: only the current directory of D: is restored, so C: stays where
    // the test moved it; check current_dir('C') before calling this.
    bool dos_dir(const char* p) {
        std::string before_dir = cwd();
        bool ok = pc::dos_chdir(p) == 0;
        pc::dos_chdir(before_dir.c_str());
        return ok;
    }
    // Checks that exactly one key is still unread and that it is c. The wait lets keys that are
    // still scheduled arrive, so a dialog that took one key too few or too many is noticed.
    void leftover(char c) {
        run_for_seconds(2);
        ASSERT_EQ(hit(), 1) << "a key was left";
        EXPECT_EQ(pc::dos_getch(), c);
        EXPECT_EQ(hit(), 0);
    }
};

TEST_F(GetPathTest, MissingDirectoryIsCreatedAfterOk) {
    start();
    // Enter accepts the path in the editor and j answers the question whether to create it. The
    // two shots show these two boxes in that order.
    keys({kEnter, ch('j')});
    EXPECT_EQ(get_path(pfad), 1);
    EXPECT_STREQ(pfad, "C:\\QUARVEL");
    EXPECT_TRUE(dos_dir("C:\\QUARVEL"));
    ASSERT_EQ(ui.shots.size(), 2u);
    EXPECT_TRUE(box_at(ui.shots[1], 20, 20, 184, 80));
    EXPECT_TRUE(text_is(ui.shots[1], 28, 28, "PFAD NICHT VORHANDEN!"));
    EXPECT_EQ(cwd(), "D:\\");
    EXPECT_EQ(errv, 0);
    EXPECT_EQ(visible(), before);
}

TEST_F(GetPathTest, EveryLevelIsCreated) {
    start();
    std::strcpy(pfad, "c:\\games\\new\\deep");
    keys({kEnter, ch('J')});
    EXPECT_EQ(get_path(pfad), 1);
    EXPECT_STREQ(pfad, "C:\\GAMES\\NEW\\DEEP");
    EXPECT_TRUE(dos_dir("C:\\GAMES"));
    EXPECT_TRUE(dos_dir("C:\\GAMES\\NEW\\DEEP"));
}

TEST_F(GetPathTest, ExistingDirectoryIsTakenWithoutQuestion) {
    std::filesystem::create_directories(dir.path() / "src");
    std::filesystem::create_directories(dir.path() / "dest");
    // The machine is built from cfg inside start(), so the start directory has to be set before
    // that call.
    cfg.start_dir = "\\SRC";
    start();
    std::filesystem::create_directories(host("QUARVEL"));
    struct Case {
        const char* initial;
        std::vector<Key> keys;
        const char* want;
    };
    const Case cases[] = {
        {"c:\\QUARVEL", {kEnter}, "C:\\QUARVEL"},
        {"c:\\quarvel\\", {kEnter}, "C:\\QUARVEL"},               // one trailing backslash goes
        {"c:\\QUARVEL", {kEnd, ch(' '), kEnter}, "C:\\QUARVEL"},  // a typed blank goes
        {"C:\\QU ARVEL", {kEnter}, "C:\\QUARVEL"},
        {"d:\\dest", {kEnter}, "D:\\DEST"},  // on the source drive
    };
    for (const Case& c : cases) {
        // Only the shots are dropped here. Machine, key list and schedule carry on through the
        // cases, so each one also shows that the case before left no key behind and no directory
        // changed.
        ui.shots.clear();
        std::strcpy(pfad, c.initial);
        keys(c.keys);
        EXPECT_EQ(get_path(pfad), 1) << c.initial;
        EXPECT_STREQ(pfad, c.want);
        // One shot for each key means that no box asked for further input.
        EXPECT_EQ(ui.shots.size(), c.keys.size()) << "no question";
        EXPECT_EQ(cwd(), "D:\\SRC") << "back in the source directory";
    }
    run_for_seconds(1);
    EXPECT_EQ(hit(), 0);
}

// A destination relative to its drive is taken against that drive's
// current directory at the moment it is accepted; testing it moves no
// drive's current directory.
TEST_F(GetPathTest, DriveRelativeDestinationsResolveOnce) {
    cfg.start_dir = "\\SRC";
    std::filesystem::create_directories(dir.path() / "src" / "dest");
    start();
    std::filesystem::create_directories(host("BASE/GAMES"));
    // Moves the current directory of C: while D: stays the current drive. This makes "c:games"
    // mean C:\BASE\GAMES, and "d:dest" goes by the start directory \SRC in the same way.
    ASSERT_EQ(pc::dos_chdir("C:\\BASE"), 0);
    struct Case {
        const char* typed;
        const char* want;
    } cases[] = {
        {"c:games", "C:\\BASE\\GAMES"},
        {"C:GAMES\\", "C:\\BASE\\GAMES"},
        {"c:\\base\\", "C:\\BASE"},
        {"d:dest", "D:\\SRC\\DEST"},
    };
    for (const Case& c : cases) {
        ui.shots.clear();
        std::strcpy(pfad, c.typed);
        keys({kEnter});
        EXPECT_EQ(get_path(pfad), 1) << c.typed;
        EXPECT_STREQ(pfad, c.want) << c.typed;
        EXPECT_EQ(ui.shots.size(), 1u) << c.typed << ": no question, no message";
        EXPECT_EQ(machine->dos().current_dir('C'), "BASE") << c.typed;
        EXPECT_EQ(cwd(), "D:\\SRC") << c.typed;
    }
}

// Creating a relative destination makes its levels in one place, below the
// drive's current directory, and nothing besides.
TEST_F(GetPathTest, RelativeDestinationIsCreatedInOnePlace) {
    start();
    std::filesystem::create_directories(host("BASE"));
    ASSERT_EQ(pc::dos_chdir("C:\\BASE"), 0);
    std::strcpy(pfad, "c:new\\deep");
    keys({kEnter, ch('j')});
    EXPECT_EQ(get_path(pfad), 1);
    EXPECT_STREQ(pfad, "C:\\BASE\\NEW\\DEEP");
    // Builds subdirectories from the path that came back, as text. This works only because
    // get_path replaced "c:new\deep" by the absolute path.
    for (const char* sub : {"\\RES", "\\GRF"}) make_path((std::string(pfad) + sub).c_str());
    std::vector<std::string> made;
    for (auto& e : std::filesystem::recursive_directory_iterator(host("")))
        made.push_back(std::filesystem::relative(e.path(), host("")).string());
    // Directory iteration has no fixed order, so the list is sorted before it is compared. The
    // comparison is with the full list, so a NEW made in the root as well would fail it.
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"BASE", "BASE/NEW", "BASE/NEW/DEEP", "BASE/NEW/DEEP/GRF",
                                              "BASE/NEW/DEEP/RES"}));
    EXPECT_EQ(machine->dos().current_dir('C'), "BASE");
    EXPECT_EQ(errv, 0);
}

// A bare drive, typed with or without its root's backslash, is taken as it
// stands: no drive, space or existence test, no question, nothing made, no
// current directory moved.
TEST_F(GetPathTest, BareDriveIsTakenWithoutAnyTest) {
    // Too little for the 20 MB test, so a result of 1 proves that the space was not looked at.
    cfg.drives['C'].free_mb = 1;
    cfg.start_dir = "\\SRC";
    std::filesystem::create_directories(dir.path() / "src");
    start();
    std::filesystem::create_directories(host("BASE"));
    ASSERT_EQ(pc::dos_chdir("C:\\BASE"), 0);
    struct Case {
        const char* typed;
        const char* want;
    } cases[] = {
        {"c:\\", "C:"},
        {"C:", "C:"},
        {" c : \\", "C:"},
        {"e:\\", "E:"},  // a drive DOS does not know is no exception
    };
    for (const Case& c : cases) {
        ui.shots.clear();
        std::strcpy(pfad, c.typed);
        keys({kEnter});
        EXPECT_EQ(get_path(pfad), 1) << c.typed;
        EXPECT_STREQ(pfad, c.want) << c.typed;
        EXPECT_EQ(ui.shots.size(), 1u) << c.typed << ": no question, no message";
        EXPECT_EQ(errv, 0);
        EXPECT_EQ(machine->dos().current_dir('C'), "BASE") << c.typed;
        EXPECT_EQ(cwd(), "D:\\SRC") << c.typed;
    }
    std::vector<std::string> made;
    for (auto& e : std::filesystem::recursive_directory_iterator(host(""))) made.push_back(e.path().string());
    EXPECT_EQ(made.size(), 1u) << "only BASE";
}

// A relative destination below a deep current directory may not fit the
// editor: it is refused with a message, and the editor opens again.
TEST_F(GetPathTest, RelativeDestinationLongerThanTheEditorIsRefused) {
    start();
    // 49 characters. With "C:\" in front and "\QUARVEL" behind, the resolved path has 3 + 49 + 8 =
    // 60, more than the 56 the editor takes.
    const std::string deep = "AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFF";
    std::filesystem::create_directories(host("AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFF"));
    ASSERT_EQ(pc::dos_chdir(("C:\\" + deep).c_str()), 0);
    std::strcpy(pfad, "c:quarvel");
    // Enter accepts the path, x dismisses the message and ESC leaves the editor that opens again.
    // Without the last key get_path would keep waiting.
    keys({kEnter, ch('x'), kEsc});
    EXPECT_EQ(get_path(pfad), 0);
    EXPECT_EQ(errv, 1);
    ASSERT_EQ(ui.shots.size(), 3u);
    EXPECT_TRUE(text_is(ui.shots[1], 108, 208, "PFAD ZU LANG."));
    EXPECT_TRUE(box_at(ui.shots[2], 20, 20, 464, 40)) << "the editor again";
    EXPECT_EQ(machine->dos().current_dir('C'), deep);
}

TEST_F(GetPathTest, PathWithoutDriveReopensTheEditorSilently) {
    start();
    // No colon, a digit as the drive, an empty text and a letter alone: none of them names a
    // drive.
    const char* wrong[] = {"QUARVEL", "1:\\X", "", "C"};
    for (const char* w : wrong) {
        ui.shots.clear();
        std::strcpy(pfad, w);
        keys({kEnter, kEsc});
        EXPECT_EQ(get_path(pfad), 0) << w;
        ASSERT_EQ(ui.shots.size(), 2u);
        EXPECT_TRUE(box_at(ui.shots[1], 20, 20, 464, 40)) << "the editor again, no message";
        EXPECT_EQ(errv, 0);
    }
}

// The limit is checked from both sides: 19 MB is refused and exactly 20 MB is enough.
TEST_F(GetPathTest, FreeSpaceOf20MbIsNeeded) {
    for (uint32_t mb : {19u, 20u}) {
        cfg.drives['C'].free_mb = mb;
        ui = {};
        start();
        std::filesystem::create_directories(host("QUARVEL"));
        std::strcpy(pfad, "c:\\QUARVEL");
        if (mb < 20) keys({kEnter, ch('x'), kEsc});
        else keys({kEnter, ch('x')});
        int16_t got = get_path(pfad);
        if (mb < 20) {
            EXPECT_EQ(got, 0);
            EXPECT_EQ(errv, 1);
            ASSERT_EQ(ui.shots.size(), 3u);
            // The longer line has 17 characters, 17 * 8 + 16 = 152 wide; two lines at 17 pixels
            // each plus 8 make the height of 42.
            EXPECT_TRUE(box_at(ui.shots[1], 100, 204, 152, 42));
            EXPECT_TRUE(text_is(ui.shots[1], 108, 208, "ZUWENIG PLATZ AUF"));
            EXPECT_TRUE(text_is(ui.shots[1], 108, 225, "DEM LAUFWERK !"));
            EXPECT_TRUE(box_at(ui.shots[2], 20, 20, 464, 40)) << "the editor again";
        } else {
            EXPECT_EQ(got, 1);
            EXPECT_EQ(errv, 0);
            leftover('x');
        }
    }
}

// The fixture sets up only C: and D:, so DOS has no drive E:.
TEST_F(GetPathTest, UnknownDriveIsRefused) {
    start();
    std::strcpy(pfad, "e:\\GAME");
    keys({kEnter, ch('x'), kEsc});
    EXPECT_EQ(get_path(pfad), 0);
    EXPECT_EQ(errv, 1);
    ASSERT_EQ(ui.shots.size(), 3u);
    EXPECT_TRUE(text_is(ui.shots[1], 108, 208, "LAUFWERK NICHT"));
    EXPECT_TRUE(text_is(ui.shots[1], 108, 225, "VERF\x9AGBAR."));
}

// Three ways out, one after the other on the same machine: ESC in the editor, ESC at the question
// and the right mouse button. None of them counts as an error, so errv stays 0.
TEST_F(GetPathTest, EscOrCancelGivesUp) {
    start();
    keys({ch('X'), kEsc});
    EXPECT_EQ(get_path(pfad), 0);
    EXPECT_STREQ(pfad, "c:\\QUARVEX") << "ESC leaves the buffer as edited";
    EXPECT_EQ(errv, 0);

    std::strcpy(pfad, "c:\\QUARVEL");
    keys({kEnter, kEsc});
    EXPECT_EQ(get_path(pfad), 0);
    EXPECT_FALSE(dos_dir("C:\\QUARVEL")) << "nothing created";

    click(100, 100, 2);  // a right click in the editor
    EXPECT_EQ(get_path(pfad), 0);
    EXPECT_EQ(errv, 0);
    EXPECT_EQ(visible(), before);
}

TEST_F(GetPathTest, UncreatablePathShowsTheMessageAndTakesOneMoreKey) {
    start();
    // A plain file where a directory is needed, so that creating SUB below it must fail. The
    // temporary stream closes at the end of the statement, before the dialog runs.
    std::ofstream(host("FILE")) << "x";
    std::strcpy(pfad, "c:\\FILE\\SUB");
    // Enter and j lead to the failed attempt, a dismisses the message, b is the one more key that
    // is taken, and c must remain. The message is on shot 2, taken when a arrived.
    keys({kEnter, ch('j'), ch('a'), ch('b'), ch('c')});
    EXPECT_EQ(get_path(pfad), 0);
    EXPECT_EQ(errv, 1);
    ASSERT_GE(ui.shots.size(), 3u);
    EXPECT_TRUE(text_is(ui.shots[2], 108, 208, "KANN PFAD NICHT ERSTELLEN."));
    EXPECT_TRUE(text_is(ui.shots[2], 108, 225, "C:\\FILE\\SUB"));
    EXPECT_EQ(cwd(), "D:\\");
    leftover('c');
}

TEST_F(GetPathTest, TheDestinationHoldsAtMost56Characters) {
    start();
    std::strcpy(pfad, "c:\\");
    // The cursor starts on the last character, the backslash. End moves it behind the text,
    // otherwise the first A would replace the backslash. Then 53 letters fit after the three
    // characters and the other 17 overwrite the last cell.
    keys({kEnd});
    type(std::string(70, 'A'));
    keys({kEsc});
    EXPECT_EQ(get_path(pfad), 0);
    EXPECT_EQ(std::strlen(pfad), 56u);
    EXPECT_EQ(std::string(pfad, 3), "c:\\");
}

// Calls make_path without the dialog. It gives no result to test, so success or failure is read
// from errv and the screen.
class MakePathTest : public GetPathTest {};

TEST_F(MakePathTest, CreatesEveryLevelAndStaysInTheSourceDirectory) {
    start();
    make_path("C:\\A\\B\\C");
    EXPECT_TRUE(dos_dir("C:\\A"));
    EXPECT_TRUE(dos_dir("C:\\A\\B"));
    EXPECT_TRUE(dos_dir("C:\\A\\B\\C"));
    make_path("C:\\A\\B");  // exists: nothing to do
    EXPECT_EQ(cwd(), "D:\\");
    EXPECT_EQ(errv, 0);
    EXPECT_EQ(visible(), before);
}

TEST_F(MakePathTest, FailureShowsTheMessageAndTakesOneMoreKey) {
    start();
    std::ofstream(host("FILE")) << "x";
    // No editor or question comes first, so a already answers the message and shot 0 shows it. As
    // in the dialog, b is taken too and c is left.
    keys({ch('a'), ch('b'), ch('c')});
    make_path("C:\\FILE\\RES");
    EXPECT_EQ(errv, 1);
    ASSERT_GE(ui.shots.size(), 1u);
    EXPECT_TRUE(text_is(ui.shots[0], 108, 225, "C:\\FILE\\RES"));
    leftover('c');
}

TEST_F(MakePathTest, PathLongerThanItsBuffersIsRefused) {
    start();
    // 123 characters in all, more than make_path accepts. It must refuse with the usual message
    // and the same two keys taken.
    std::string p = "C:\\" + std::string(120, 'A');
    keys({ch('a'), ch('b'), ch('c')});
    make_path(p.c_str());
    EXPECT_EQ(errv, 1);
    EXPECT_TRUE(text_is(ui.shots.at(0), 108, 208, "KANN PFAD NICHT ERSTELLEN."));
    leftover('c');
}

// DOS answers for the free space that the machine's own drives never give:
// an unknown drive (FFFFh) and a drive whose byte count does not fit 32 bits.
TEST_F(GetPathTest, FreeSpaceAnswersOfDosAreReadSafely) {
    struct Case {
        uint16_t ax, bx, cx;
        int16_t result;
    };
    const Case cases[] = {
        {0xFFFF, 0, 0, 0},      // refused as a drive that is not there
        {128, 32768, 1024, 1},  // 4 GB free: exactly 2^32 bytes
        {64, 100, 512, 0},      // 3.2 MB
    };
    for (const Case& c : cases) {
        ui = {};
        start();
        std::filesystem::create_directories(host("QUARVEL"));
        // The previous handler is kept because the dialog needs the other DOS functions as well;
        // all but function 36h are passed on to it. start() builds a new machine for each case, so
        // the replacements do not stack up.
        pc::RealAddr dos = machine->vector(0x21);
        machine->set_vector(0x21, machine->register_service([this, dos, c](pc::Regs& r) {
            if (r.ah() == 0x36) {
                r.ax = c.ax;
                r.bx = c.bx;
                r.cx = c.cx;
                return;
            }
            machine->call_interrupt(dos);
        }));
        // A refusal needs a key for the message and ESC for the editor that opens again. An
        // accepted drive needs only Enter, since the directory is already there.
        if (c.result == 0) keys({kEnter, ch('x'), kEsc});
        else keys({kEnter});
        EXPECT_EQ(get_path(pfad), c.result) << c.ax;
        if (c.result == 0) {
            ASSERT_EQ(ui.shots.size(), 3u);
            // AX = FFFFh must be read as a missing drive before any multiplication; the small
            // drive must get the message about space instead.
            EXPECT_TRUE(text_is(ui.shots[1], 108, 208, c.ax == 0xFFFF ? "LAUFWERK NICHT" : "ZUWENIG PLATZ AUF"));
        }
    }
}
