// The BIOS teletype in the graphics modes: mode 13h draws each character in
// the 8 x 8 font, its dots in the colour of the call on colour 0, in 40 x 25
// cells, and scrolls in black; DOS console output takes that path with
// colour 7.
#include <array>
#include <cstring>
#include <string>

#include "pc/vga.h"
#include "support/test_machine.h"

using namespace pc;
using testsupport::MachineTest;

namespace {

using Glyph = std::array<uint8_t, 8>;

class TeletypeTest : public MachineTest {
protected:
    uint8_t* screen13h() { return machine->vga().vram().data(); }

    void set_mode(uint16_t ax) {
        Regs r;
        r.ax = ax;
        int86(0x10, r);
    }
    void tty(uint8_t ch, uint8_t colour) {
        Regs r;
        r.ax = uint16_t(0x0E00 | ch);
        r.bx = colour;
        int86(0x10, r);
    }
    void tty(const std::string& s, uint8_t colour) {
        for (char c : s) tty(uint8_t(c), colour);
    }
    // The cell (col, row) as 8 rows of dots: set where the pixel is `colour`;
    // any pixel that is neither `colour` nor 0 fails.
    ::testing::AssertionResult cell_shows(int col, int row, const Glyph& want, uint8_t colour) {
        const uint8_t* v = screen13h();
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; ++c) {
                uint8_t px = v[(row * 8 + r) * 320 + col * 8 + c];
                bool dot = want[size_t(r)] & (0x80 >> c);
                if (px != (dot ? colour : 0))
                    return ::testing::AssertionFailure() << "cell " << col << "," << row << " pixel " << c << "," << r
                                                         << " is " << int(px) << ", want " << int(dot ? colour : 0);
            }
        }
        return ::testing::AssertionSuccess();
    }
    std::pair<int, int> cursor() { return {machine->phys(0x450)[0], machine->phys(0x450)[1]}; }
};

// The PC's 8 x 8 characters of code page 437: the cent sign at 9Bh where
// the Nordic code page has its o-slash, the German letters where the text
// needs them.
struct GlyphCase {
    uint8_t ch;
    Glyph dots;
};
const GlyphCase kGlyphs[] = {
    {'A', {0x38, 0x6C, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0x00}},
    {'N', {0xC6, 0xE6, 0xF6, 0xDE, 0xCE, 0xC6, 0xC6, 0x00}},
    {0x81, {0xCC, 0x00, 0xCC, 0xCC, 0xCC, 0xCC, 0x76, 0x00}},  // u umlaut
    {0x9B, {0x18, 0x18, 0x7E, 0xC0, 0xC0, 0x7E, 0x18, 0x18}},  // cent
    {0xE1, {0x78, 0xCC, 0xCC, 0xD8, 0xCC, 0xC6, 0xCC, 0x00}},  // sharp s
    {0xE4, {0xFE, 0xC6, 0x60, 0x30, 0x60, 0xC6, 0xFE, 0x00}},  // capital sigma
    {' ', {}},
};

}  // namespace

TEST_F(TeletypeTest, Mode13hDrawsTheCharacterInTheCallsColourOnBlack) {
    boot();
    set_mode(0x0013);
    // A picture under the text: every pixel of a cell is replaced, no other.
    uint8_t* v = screen13h();
    for (int i = 0; i < 320 * 200; ++i) v[i] = uint8_t(1 + i % 250);
    std::vector<uint8_t> picture(v, v + 320 * 200);
    int col = 0;
    for (const GlyphCase& g : kGlyphs) {
        uint8_t colour = uint8_t(0x20 + col * 30);
        tty(g.ch, colour);
        EXPECT_TRUE(cell_shows(col, 0, g.dots, colour)) << "character " << int(g.ch);
        ++col;
        EXPECT_EQ(cursor(), std::make_pair(col, 0));
    }
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            if (y < 8 && x < 8 * col) continue;
            ASSERT_EQ(v[y * 320 + x], picture[size_t(y * 320 + x)]) << x << "," << y;
        }
}

TEST_F(TeletypeTest, Mode13hMovesTheCursorWrapsAt40AndScrollsInBlack) {
    boot();
    set_mode(0x0013);
    const Glyph& a = kGlyphs[0].dots;
    // Carriage return, backspace and bell move the cursor and draw nothing.
    tty("NN\rA\bA\a", 5);
    EXPECT_TRUE(cell_shows(0, 0, a, 5));
    EXPECT_TRUE(cell_shows(1, 0, kGlyphs[1].dots, 5));
    EXPECT_EQ(cursor(), std::make_pair(1, 0));
    // Forty cells fill a line.
    tty('\r', 5);
    tty(std::string(40, 'A'), 9);
    EXPECT_TRUE(cell_shows(39, 0, a, 9));
    EXPECT_EQ(cursor(), std::make_pair(0, 1));
    // A line feed on the last row moves the screen up one cell row.
    for (int i = 1; i < 24; ++i) tty('\n', 5);
    tty('N', 7);
    EXPECT_EQ(cursor(), std::make_pair(1, 24));
    uint8_t* v = screen13h();
    v[199 * 320 + 300] = 99;  // in the row that scrolls up
    tty("\r\n", 5);
    EXPECT_EQ(cursor(), std::make_pair(0, 24));
    EXPECT_TRUE(cell_shows(0, 23, kGlyphs[1].dots, 7)) << "the last row moved up";
    EXPECT_EQ(v[191 * 320 + 300], 99);
    for (int i = 192 * 320; i < 200 * 320; ++i) ASSERT_EQ(v[i], 0) << "the new row is black";
    // The first row of cells went out at the top: row 0 holds what row 1 held (nothing).
    for (int i = 0; i < 8 * 320; ++i) ASSERT_EQ(v[i], 0);
}

TEST_F(TeletypeTest, ConsoleOutputReachesTheGraphicsScreenInColour7) {
    boot();
    // Output before the mode change stays on the text page; the mode change
    // puts the cursor home.
    dos_puts("\n\n\nvorher");
    set_mode(0x0013);
    EXPECT_EQ(cursor(), std::make_pair(0, 0));
    dos_puts("\nN\x81\n");
    EXPECT_TRUE(cell_shows(0, 1, kGlyphs[1].dots, 7));
    EXPECT_TRUE(cell_shows(1, 1, kGlyphs[2].dots, 7));
    EXPECT_EQ(cursor(), std::make_pair(0, 2)) << "a line feed starts a new line";
    EXPECT_EQ(fe.out, "\n\n\nvorher\nN\xC3\xBC\n") << "the host terminal still gets it";
}

TEST_F(TeletypeTest, VesaModeShowsNothingOfIt) {
    cfg.vesa.present = true;
    boot();
    Regs r;
    r.ax = 0x4F02;
    r.bx = 0x101;
    int86(0x10, r);
    ASSERT_EQ(r.ax, 0x004F);
    tty("ABC", 15);
    dos_puts("\nZuwenig");
    const auto v = machine->vga().vram();
    for (size_t i = 0; i < 640 * 480; ++i) ASSERT_EQ(v[i], 0) << i;
    EXPECT_EQ(cursor(), std::make_pair(0, 0));
}
