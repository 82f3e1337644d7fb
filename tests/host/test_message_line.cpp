// The window's message line: how a note breaks into lines, fades, and is
// drawn with the VGA font at every window size.
#include <gtest/gtest.h>

#include "host/screen/text_screen.h"
#include "host/window/message_line.h"

namespace {

using host::MessageLine;

TEST(MessageLine, BreaksAtBlanksAndCutsOnlyAWordTooLongForALine) {
    MessageLine m;
    m.show("Screenshot saved: quarvel-0001.png (960 x 720), quarvel-0001-raw.png", 0);
    EXPECT_EQ(m.lines(80),
              (std::vector<std::string>{"Screenshot saved: quarvel-0001.png (960 x 720), quarvel-0001-raw.png"}));
    EXPECT_EQ(m.lines(40),
              (std::vector<std::string>{"Screenshot saved: quarvel-0001.png (960", "x 720), quarvel-0001-raw.png"}));
    m.show("abcdefghij klm", 0);
    EXPECT_EQ(m.lines(4), (std::vector<std::string>{"abcd", "efgh", "ij", "klm"}));
    // UTF-8 in, code page 437 out (the font's own); control characters are blanks.
    m.show(
        "Gr\xC3\xBC\xC3\x9F"
        "e\n\tx",
        0);
    EXPECT_EQ(m.lines(80), (std::vector<std::string>{"Gr\x81\xE1"
                                                     "e  x"}));
    m.clear();
    EXPECT_TRUE(m.lines(80).empty());
}

TEST(MessageLine, StandsThenFadesInStepsAndEachChangeHasItsOwnLook) {
    MessageLine m;
    EXPECT_EQ(m.alpha(0), 0);
    EXPECT_EQ(m.next_change(0), 0u);
    const uint64_t t0 = 1'000'000'000;
    m.show("Volume 70 %", t0);
    EXPECT_EQ(m.alpha(t0), 255);
    EXPECT_EQ(m.alpha(t0 + MessageLine::kShortNs - 1), 255);
    EXPECT_EQ(m.next_change(t0), t0 + MessageLine::kShortNs);
    // The fade: falling at each step, gone after kFadeNs, no change after.
    uint64_t at = t0;
    int last = 255, steps = 0;
    while (uint64_t next = m.next_change(at)) {
        ASSERT_GT(next, at);
        at = next;
        EXPECT_LT(m.alpha(at), last);
        last = m.alpha(at);
        ++steps;
    }
    EXPECT_EQ(last, 0);
    EXPECT_EQ(steps, MessageLine::kFadeSteps);
    EXPECT_LE(at, t0 + MessageLine::kShortNs + MessageLine::kFadeNs);
    // Failures and the end of a run stay longer; a new note starts anew.
    m.show("No sound", t0, MessageLine::kLongNs);
    EXPECT_EQ(m.alpha(t0 + MessageLine::kShortNs + MessageLine::kFadeNs), 255);
    const uint64_t look = m.look(t0);
    m.show("No sound", t0);
    EXPECT_NE(m.look(t0), look);
}

// A kept note (the pause) comes back once a later note has faded, for as
// long as it is kept, and never fades itself.
TEST(MessageLine, AKeptNoteComesBackAfterOthersUntilLetGo) {
    MessageLine m;
    const uint64_t t0 = 1'000'000'000;
    m.keep("Paused", t0);
    EXPECT_EQ(m.text(), "Paused");
    EXPECT_FALSE(m.update(t0 + 3600'000'000'000ull));
    EXPECT_EQ(m.alpha(t0 + 3600'000'000'000ull), 255) << "a kept note stands";
    const uint64_t t1 = t0 + 5'000'000'000;
    m.show("Volume 90 %", t1);
    EXPECT_FALSE(m.update(t1 + MessageLine::kShortNs));
    EXPECT_EQ(m.text(), "Volume 90 %");
    // Woken at each change, the line shows the pause again once the volume's note is gone.
    uint64_t at = t1;
    while (m.text() != "Paused") {
        uint64_t next = m.next_change(at);
        ASSERT_NE(next, 0u) << "the line never came back";
        at = next;
        const uint64_t look = m.look(at);
        if (m.update(at)) {
            EXPECT_NE(m.look(at), look);
        }
    }
    EXPECT_LE(at, t1 + MessageLine::kShortNs + MessageLine::kFadeNs);
    EXPECT_EQ(m.alpha(at), 255);
    // Let go, the next note fades for good.
    m.let_go();
    m.show("Going on", at);
    const uint64_t later = at + MessageLine::kShortNs + MessageLine::kFadeNs;
    EXPECT_FALSE(m.update(later));
    EXPECT_EQ(m.alpha(later), 0);
}

TEST(MessageLine, IsDrawnWithTheVgaFontLargerOnLargerWindowsAndNeverCut) {
    struct Case {
        int out_w, out_h, scale;
    } cases[] = {{320, 240, 1}, {800, 600, 1}, {1280, 960, 2}, {1920, 1080, 2}, {3840, 2160, 4}, {400, 2160, 1}};
    MessageLine m;
    m.show("The program has ended: a key or a click closes the window.", 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.out_w) + " x " + std::to_string(c.out_h));
        int scale = 0, columns = 0, w = 0, h = 0;
        host::message_layout(c.out_w, c.out_h, scale, columns);
        EXPECT_EQ(scale, c.scale);
        std::vector<uint32_t> px = host::draw_message(m, columns, scale, w, h);
        EXPECT_LE(w, c.out_w);
        EXPECT_EQ(px.size(), size_t(w) * size_t(h));
        // The first letter: 'T' of the font, enlarged, in the ink's colour,
        // left of the margin of 6 unscaled pixels of the translucent band.
        const uint8_t* glyph = host::text_glyph('T');
        const std::vector<std::string> lines = m.lines(columns);
        int left =
            6 + (int(std::max_element(lines.begin(), lines.end(), [](auto& a, auto& b) { return a.size() < b.size(); })
                         ->size()) -
                 int(lines[0].size())) *
                    8 / 2;
        for (int gy = 0; gy < 16; ++gy) {
            for (int gx = 0; gx < 8; ++gx) {
                uint32_t p = px[size_t((6 + gy) * scale) * size_t(w) + size_t((left + gx) * scale + scale - 1)];
                EXPECT_EQ(p == 0xFFFFF0A0u, bool(glyph[gy] & (0x80 >> gx))) << gx << "," << gy;
            }
        }
        EXPECT_EQ(px[0], 0xC0000000u);
    }
}

}  // namespace
