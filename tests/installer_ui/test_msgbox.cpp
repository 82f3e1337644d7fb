// Message boxes, the confirmation box and the mouse pointer.
#include "ui_fixture.h"

using namespace inst;
using uitest::Shot;
using uitest::UiTest;

class MsgboxTest : public UiTest {
protected:
    // No key left over: the dialog took exactly the keys it was given.
    void expect_all_keys_taken() {
        run_for_seconds(0.5);
        EXPECT_EQ(hit(), 0);
        EXPECT_FALSE(pc::dos_kbhit());
    }
};

TEST_F(MsgboxTest, PointerIsDrawnTransparentAndHiddenWithoutTrace) {
    start();
    const std::pair<int, int> spots[] = {{50, 60}, {630, 470}, {640, 479}, {0, 0}};
    std::vector<uint8_t> sheet(machine->vga().vram().begin() + 640 * 480, machine->vga().vram().end());
    for (auto [x, y] : spots) {
        mpx = int16_t(x);
        mpy = int16_t(y);
        dl_m();
        Shot s = visible();
        if (x + 15 <= 640 && y + 21 <= 480) {
            EXPECT_TRUE(pointer_at(s, x, y));
            EXPECT_EQ(at(s, x + 14, y), uitest::backdrop(x + 14, y)) << "colour 0 is transparent";
        }
        if (x < 640 && y < 479) {
            EXPECT_EQ(at(s, x, y + 1), uitest::pointer_px(0, 1));
        }
        hide_mp();
        EXPECT_EQ(visible(), before) << x << "," << y;
        hide_mp();  // a second hide changes nothing
        EXPECT_EQ(visible(), before);
    }
    std::vector<uint8_t> after(machine->vga().vram().begin() + 640 * 480, machine->vga().vram().end());
    EXPECT_EQ(after, sheet);
}

struct ErrCase {
    const char* t[4];
    int w, h;
};

TEST_F(MsgboxTest, MessageBoxFitsItsLinesAndWaitsForAKey) {
    const ErrCase cases[] = {
        {{"Installation erfolgreich.", nullptr, nullptr, nullptr}, 216, 25},
        {{"Laufwerk nicht", "verf\x81gbar.", nullptr, nullptr}, 128, 42},
        {{nullptr, "AB", nullptr, "CDE"}, 40, 42},
        {{"A", "B", "C", "DDDD"}, 48, 76},
    };
    for (const ErrCase& c : cases) {
        ui = {};
        start();
        key(0x1E, 'a');
        err(1, c.t[0], c.t[1], c.t[2], c.t[3]);
        EXPECT_EQ(errv, 1);
        ASSERT_EQ(ui.shots.size(), 1u);
        const Shot& s = ui.shots[0];
        EXPECT_TRUE(box_at(s, 100, 204, c.w, c.h)) << c.w;
        int k = 0;
        for (const char* line : c.t) {
            if (!line) continue;
            std::string shown;
            for (const char* p = line; *p; ++p)
                shown += *p >= 'a' && *p <= 'z' ? char(*p - 32) : *p == '\x81' ? '\x9A' : *p;
            EXPECT_TRUE(text_is(s, 108, 208 + 17 * k, shown));
            ++k;
        }
        EXPECT_EQ(visible(), before) << "the box is gone";
        expect_all_keys_taken();
    }
}

TEST_F(MsgboxTest, MessageWithoutLinesOnlySetsTheFlag) {
    start();
    err(1, nullptr, nullptr, nullptr, nullptr);  // would wait for ever for a key otherwise
    EXPECT_EQ(errv, 1);
    err(0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(errv, 0);
    EXPECT_EQ(visible(), before);
}

TEST_F(MsgboxTest, MessageTakesBothCodesOfAnExtendedKey) {
    start();
    key(0x3B, 0);  // F1
    type("x");
    err(1, "Zuwenig Platz auf", "dem Laufwerk !", nullptr, nullptr);
    run_for_seconds(1);
    EXPECT_EQ(pc::dos_getch(), 'x') << "the next key is the next one typed";
}

class AskTest : public MsgboxTest {};

TEST_F(AskTest, QuestionWrapsEvery21CharactersAndShowsTheAnswers) {
    start();
    type("j");
    EXPECT_EQ(get1ok(20, 20, "Pfad nicht vorhanden!Pfad erstellen?"), 0);
    ASSERT_EQ(ui.shots.size(), 1u);
    const Shot& s = ui.shots[0];
    EXPECT_TRUE(box_at(s, 20, 20, 184, 80));
    EXPECT_TRUE(text_is(s, 28, 28, "PFAD NICHT VORHANDEN!"));
    EXPECT_TRUE(text_is(s, 28, 45, "PFAD ERSTELLEN?"));
    EXPECT_TRUE(text_is(s, 24, 83, "  :OK:   :CANCEL:   "));
    EXPECT_TRUE(pointer_at(s, 0, 0)) << "the pointer shows at the mouse position";
    EXPECT_EQ(visible(), before) << "pointer hidden, box closed";
    expect_all_keys_taken();
}

TEST_F(AskTest, LongQuestionStaysInsideItsBox) {
    start();
    esc();
    std::string q(200, 'A');
    get1ok(20, 20, q.c_str());
    const Shot& s = ui.shots.at(0);
    for (int y = 100; y < 480; ++y) ASSERT_EQ(at(s, 30, y), uitest::backdrop(30, y)) << y;
}

struct KeyCase {
    std::vector<std::pair<uint8_t, uint8_t>> keys;  // scan, character
    int16_t result;
    int left = -1;  // the key still waiting afterwards, -1 none
};

// One code is read per waiting key. An extended key gives 0 first (which
// answers nothing) and its scan code as the next code; DOS holds that code
// while the BIOS buffer is empty, so it is read once the next key is
// waiting, and that key stays for whoever reads next.
TEST_F(AskTest, KeysAnswerOkOrCancel) {
    const KeyCase cases[] = {
        {{{0x24, 'j'}}, 0},
        {{{0x24, 'J'}}, 0},
        {{{0x2C, 'y'}}, 0},
        {{{0x2C, 'Y'}}, 0},
        {{{0x1C, 0x0D}}, 0},
        {{{0x01, 0x1B}}, 1},
        {{{0x31, 'n'}, {0x01, 0x1B}}, 1},  // n answers nothing
        {{{0x31, 'n'}, {0x24, 'j'}}, 0},
        {{{0x3B, 0}, {0x24, 'j'}}, 0},  // F1: its scan code is a ';'
        {{{0x3B, 0}, {0x01, 0x1B}}, 1},
        {{{0x59, 0}, {0x31, 'n'}}, 0, 'n'},  // Shift-F6: its scan code is a Y
        {{{0x59, 0}, {0x01, 0x1B}}, 0, 0x1B},
        {{{0x6A, 0}, {0x01, 0x1B}}, 0, 0x1B},  // Alt-F3: a j
    };
    for (const KeyCase& c : cases) {
        ui = {};
        start();
        for (auto [scan, ch] : c.keys) key(scan, ch);
        EXPECT_EQ(get1ok(20, 20, "Weiter?"), c.result) << int(c.keys[0].first);
        EXPECT_EQ(ui.shots.size(), c.keys.size());
        for (const Shot& s : ui.shots) EXPECT_TRUE(box_at(s, 20, 20, 184, 80)) << "open until answered";
        EXPECT_EQ(visible(), before);
        if (c.left < 0) {
            expect_all_keys_taken();
        } else {
            run_for_seconds(0.5);
            ASSERT_EQ(hit(), 1) << int(c.keys[0].first);
            EXPECT_EQ(pc::dos_getch(), c.left);
            EXPECT_EQ(hit(), 0);
        }
    }
}

struct ClickCase {
    int dx, dy;  // mouse position relative to the box
    uint16_t buttons;
    int16_t result;  // -1: the click answers nothing
};

TEST_F(AskTest, LeftClicksOnTheAnswersAnswer) {
    const ClickCase cases[] = {
        {21, 70, 1, 0},                                      // colon left of OK
        {51, 64, 1, 0},   {36, 77, 1, 0},   {77, 70, 1, 1},  // colon left of CANCEL
        {139, 64, 1, 1},  {20, 70, 1, -1},                   // the bounds themselves are outside
        {52, 70, 1, -1},  {36, 63, 1, -1},  {36, 78, 1, -1},
        {76, 70, 1, -1},  {140, 70, 1, -1}, {60, 70, 1, -1},  // the blank between the answers
        {36, 70, 2, -1},                                      // right button on OK
        {100, 70, 2, -1},                                     // right button on CANCEL
        {36, 30, 1, -1},
    };
    for (const ClickCase& c : cases) {
        ui = {};
        start();
        const int x = 40, y = 100;
        click(x + c.dx, y + c.dy, c.buttons);
        // After a click that answers nothing, a key answers the other way
        // than the click would have.
        if (c.result < 0) {
            if (c.dx < 60) {
                esc();
            } else {
                type("j");
            }
        }
        int16_t want = c.result >= 0 ? c.result : (c.dx < 60 ? 1 : 0);
        EXPECT_EQ(get1ok(int16_t(x), int16_t(y), "Weiter?"), want) << c.dx << "," << c.dy << " b" << c.buttons;
        if (c.result < 0) {
            // The pointer moved to the click.
            const Shot& s = ui.shots.back();
            EXPECT_TRUE(pointer_at(s, x + c.dx, y + c.dy));
        }
        EXPECT_EQ(visible(), before);
        expect_all_keys_taken();
    }
}

// A host that sends the move to a button, the press and the release in one
// batch: the program still sees the press, on either answer.
TEST_F(AskTest, ClickSentInOneBatchWithItsMoveAnswers) {
    struct Case {
        int dx, dy;
        int16_t result;
    } cases[] = {{36, 70, 0}, {100, 70, 1}};
    for (const Case& c : cases) {
        ui = {};
        start();
        const int x = 40, y = 100;
        for (uint16_t buttons : {0, 1, 0}) ui.mice.push_back({when, (x + c.dx) * 4, (y + c.dy) * 4, buttons});
        EXPECT_EQ(get1ok(int16_t(x), int16_t(y), "Weiter?"), c.result) << c.dx;
        EXPECT_EQ(visible(), before);
    }
}

TEST_F(AskTest, PointerFollowsTheMouseAndLeavesNoTrace) {
    start();
    mouse(300, 300, 0);
    mouse(500, 400, 0);
    esc();
    EXPECT_EQ(get1ok(20, 20, "Weiter?"), 1);
    ASSERT_EQ(ui.shots.size(), 3u);
    EXPECT_TRUE(pointer_at(ui.shots[0], 0, 0));
    EXPECT_TRUE(pointer_at(ui.shots[1], 300, 300));
    EXPECT_TRUE(pointer_at(ui.shots[2], 500, 400));
    for (int y = 300; y < 321; ++y)
        for (int x = 300; x < 315; ++x) ASSERT_EQ(at(ui.shots[2], x, y), uitest::backdrop(x, y));
    EXPECT_EQ(visible(), before);
}

TEST_F(AskTest, WithoutMouseDriverTheKeysStillAnswer) {
    start(false);
    type("j");
    EXPECT_EQ(get1ok(20, 20, "Weiter?"), 0);
    EXPECT_EQ(visible(), before);
}
