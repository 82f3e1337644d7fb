/*
 * Exercises the standard video modes, the colour registers, the retrace status, the text console
 * and the CD-ROM extension from the program's side. Calls go in through interrupts, ports or DOS
 * output, and results are read from registers, from the memory they point at, or from
 * machine->screen(), which describes what the monitor shows. A screen description is taken again
 * after output or a mode change, since its cursor and mode are those of the moment it was made. CD
 * tests have to add the disc to cfg before the machine boots.
 */
#include "pc/cdrom.h"
#include "pc/vga.h"
#include "support/test_machine.h"

using namespace pc;
using testsupport::MachineTest;

class VideoTest : public MachineTest {};

TEST_F(VideoTest, Mode13hClearsTheFrameBufferAndReportsItself) {
    boot();
    uint8_t* vram = ptr_of(make_real(0xA000, 0));
    vram[100] = 7;
    Regs r;
    r.ax = 0x0F00;
    int86(0x10, r);
    EXPECT_EQ(r.al(), 3);
    r.ax = 0x0013;
    int86(0x10, r);
    EXPECT_EQ(vram[100], 0);
    r.ax = 0x0F00;
    int86(0x10, r);
    EXPECT_EQ(r.al(), 0x13);
    Screen s = machine->screen();
    EXPECT_TRUE(s.graphics);
    // The screen's pixels are the A000h segment itself, not a copy of it.
    EXPECT_EQ(s.pixels, vram);
    r.ax = 0x0003;
    int86(0x10, r);
    EXPECT_FALSE(machine->screen().graphics);
}

TEST_F(VideoTest, DacTakesSixBitValuesAndAdvancesAfterEveryThirdByte) {
    boot();
    outp(0x3C8, 254);
    // Nine bytes are three colours, starting at the index written to 3C8h: 254, 255 and then 0.
    // Only six bits of a byte are kept, so FFh is stored as 3Fh.
    for (uint8_t v : {0xFF, 0x20, 0x01, 0x3F, 0x3E, 0x3D, 0x11, 0x12, 0x13}) outp(0x3C9, v);
    const uint8_t* dac = machine->vga().dac();
    EXPECT_EQ(dac[254 * 3], 0x3F);
    EXPECT_EQ(dac[254 * 3 + 1], 0x20);
    EXPECT_EQ(dac[255 * 3 + 2], 0x3D);
    EXPECT_EQ(dac[0], 0x11) << "the index wraps after colour 255";
    // Reading has its own index port, 3C7h, and the first byte read is the red value of colour
    // 254.
    outp(0x3C7, 254);
    EXPECT_EQ(inp(0x3C9), 0x3F);
}

TEST_F(VideoTest, RetraceComesSeventyTimesASecondAndPollingDoesNotSpin) {
    boot();
    int edges = 0, reads = 0;
    bool was = inp(0x3DA) & 8;
    // The clock counts at kPitHz per second, so this is one second of machine time, whatever the
    // host needs for it.
    uint64_t end = machine->now() + kPitHz;
    while (machine->now() < end) {
        bool in = inp(0x3DA) & 8;
        ++reads;
        // Counts only the change from 0 to 1 of bit 3, so a retrace seen by several reads counts
        // once.
        if (in && !was) ++edges;
        was = in;
    }
    EXPECT_NEAR(edges, 70, 1);
    EXPECT_LT(reads, 1000) << "a polled status register halts until it changes";
    EXPECT_NEAR(fe.retraces, 70, 1);
}

class CdTest : public MachineTest {
protected:
    // Each track is its number, its first frame and whether it holds data. There are 75 frames in
    // a second, so track 1 starts at 2 seconds. The drive gets number 4, which the requests below
    // have to name.
    void with_disc() {
        CdDisc disc;
        disc.tracks = {{1, 150, true}, {2, 1000, false}, {3, 23500, false}};
        disc.leadout = 40000;
        cfg.cd_drives.push_back({4, disc});
        boot();
    }
    // Sends a device request for drive 4 with its header at ES:BX and returns the status word,
    // which the driver writes into bytes 3 and 4 of the header.
    uint16_t request(uint8_t* header) {
        Regs r;
        r.ax = 0x1510;
        r.cx = 4;
        r.es = real_seg(real_of(header));
        r.bx = real_off(real_of(header));
        int86(0x2F, r);
        return uint16_t(header[3] | header[4] << 8);
    }
};

TEST_F(CdTest, NoDriveWithoutConfiguredDisc) {
    boot();
    Regs r;
    r.ax = 0x1500;
    int86(0x2F, r);
    EXPECT_EQ(r.bx, 0);
}

TEST_F(CdTest, ExtensionReportsDrivesAndServesAudioInfoRequests) {
    with_disc();
    Regs r;
    r.ax = 0x1500;
    int86(0x2F, r);
    EXPECT_EQ(r.bx, 1);
    EXPECT_EQ(r.cx, 4);
    auto* mem = static_cast<uint8_t*>(farmalloc(64));
    r.ax = 0x150D;
    r.es = real_seg(real_of(mem));
    r.bx = real_off(real_of(mem));
    int86(0x2F, r);
    EXPECT_EQ(mem[0], 4);

    // Sends command 3, a control read. The header takes 28 bytes and the control block follows
    // directly, with its far address at 14, offset first, and its length at 18. Both lie in the 64
    // bytes of mem, so a control block may have at most 36. The pair holds the status and the
    // block as the driver left it.
    auto ioctl = [&](std::vector<uint8_t> cb) {
        std::fill(mem, mem + 64, 0);
        mem[0] = 28;
        mem[2] = 3;
        std::copy(cb.begin(), cb.end(), mem + 28);
        RealAddr a = real_of(mem + 28);
        mem[14] = uint8_t(real_off(a));
        mem[15] = uint8_t(real_off(a) >> 8);
        mem[16] = uint8_t(real_seg(a));
        mem[17] = uint8_t(real_seg(a) >> 8);
        mem[18] = uint8_t(cb.size());
        uint16_t st = request(mem);
        return std::make_pair(st, std::vector<uint8_t>(mem + 28, mem + 28 + cb.size()));
    };
    auto [st, info] = ioctl({10, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(st, kRequestDone);
    EXPECT_EQ(info[1], 1);
    EXPECT_EQ(info[2], 3);
    // Lead-out 40000 frames = 8:53:25
    EXPECT_EQ(info[3], 25);
    EXPECT_EQ(info[4], 53);
    EXPECT_EQ(info[5], 8);
    // Code 11 asks about the track in byte 1. The start comes back from byte 2 on as frame,
    // second, minute: 150 frames are 2 seconds.
    auto [st2, track1] = ioctl({11, 1, 0, 0, 0, 0, 0});
    EXPECT_EQ(st2, kRequestDone);
    EXPECT_EQ(track1[6] & 0x40, 0x40) << "track 1 holds data";
    EXPECT_EQ(track1[3], 2) << "starts at 00:02:00";
    EXPECT_EQ(track1[4], 0);
    auto [st3, media] = ioctl({9, 0});
    EXPECT_EQ(media[1], 0xFF);
    EXPECT_EQ(ioctl({9, 0}).second[1], 1) << "changed once, then not";
    // A control code the driver does not know ends with the done and error bits set and error 3.
    EXPECT_EQ(ioctl({77}).first, kRequestDone | kRequestError | 3);

    std::fill(mem, mem + 64, 0);
    // A bare 13-byte header with command 13, device open. The open count goes by the drive's place
    // in the list, 0, not by its number 4.
    mem[0] = 13;
    mem[2] = 13;
    EXPECT_EQ(request(mem), kRequestDone);
    EXPECT_EQ(machine->cd().open_count(0), 1);
    r.ax = 0x1510;
    r.cx = 9;  // not a CD drive
    int86(0x2F, r);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, 0x000F);
}

// The text page as the monitor shows it: row `row` of the screen as a string.
static std::string text_row(const Screen& s, int row) {
    // A cell is two bytes, character then attribute, so the character at row 2, column 3 is byte 2
    // * 163 = 326. Trailing blanks are cut, which makes an empty row an empty string.
    std::string line;
    for (int c = 0; c < 80; ++c) line += char(s.text[2 * (row * 80 + c)]);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

TEST_F(VideoTest, ConsoleOutputIsWrittenToTheTextPageWithTheCursorAfterIt) {
    boot();
    dos_puts("\nKein XMS");
    Screen s = machine->screen();
    ASSERT_NE(s.text, nullptr);
    EXPECT_EQ(text_row(s, 0), "");
    EXPECT_EQ(text_row(s, 1), "Kein XMS");
    EXPECT_EQ(s.text[2 * 80 + 1], 0x07);  // the attribute of the cell stays
    // The eight characters start at column 0 of row 1, so the cursor stands in column 8.
    EXPECT_EQ(s.cursor_column, 8);
    EXPECT_EQ(s.cursor_row, 1);
    EXPECT_TRUE(s.cursor_shown);
    EXPECT_EQ(fe.out, "\nKein XMS");  // and the host terminal still gets it
    // Code page 437 bytes stay bytes on the page.
    dos_puts("\n\x84\x81");
    EXPECT_EQ(text_row(machine->screen(), 2), "\x84\x81");
}

TEST_F(VideoTest, TeletypeWrapsAtTheRightEdgeAndScrollsAtTheBottom) {
    boot();
    // Carriage return, backspace and bell through INT 10h 0Eh.
    for (char c : std::string("abc\rX\bY\a")) {
        Regs r;
        r.ax = uint16_t(0x0E00 | uint8_t(c));
        int86(0x10, r);
    }
    // X replaces a, the backspace steps back without erasing, and Y replaces X. The bell leaves
    // the cursor at column 1.
    EXPECT_EQ(text_row(machine->screen(), 0), "Ybc");
    EXPECT_EQ(machine->screen().cursor_column, 1);
    // 80 characters fill a line and the cursor goes to the next one.
    dos_puts(("\r" + std::string(80, 'w')).c_str());
    EXPECT_EQ(machine->screen().cursor_row, 1);
    EXPECT_EQ(machine->screen().cursor_column, 0);
    for (int i = 2; i <= 30; ++i) dos_puts(("\nline " + std::to_string(i)).c_str());
    Screen s = machine->screen();
    EXPECT_EQ(text_row(s, 24), "line 30");
    EXPECT_EQ(text_row(s, 0), "line 6");
    EXPECT_EQ(s.cursor_row, 24);
    // Changing the mode clears the page and puts the cursor home.
    Regs r;
    r.ax = 0x0003;
    int86(0x10, r);
    s = machine->screen();
    EXPECT_EQ(text_row(s, 24), "");
    EXPECT_EQ(s.cursor_row, 0);
    EXPECT_EQ(s.cursor_column, 0);
}

TEST_F(VideoTest, CursorPositionAndShapeFollowInt10h) {
    boot();
    Regs r;
    r.ax = 0x0200;
    r.bx = 0;
    r.dx = 0x0A05;  // row 10, column 5
    int86(0x10, r);
    dos_puts("Q");
    // The call only moves the cursor; the character shows that DOS output starts there, and the
    // position read back has moved on to column 6.
    EXPECT_EQ(machine->screen().text[2 * (10 * 80 + 5)], 'Q');
    r.ax = 0x0300;
    int86(0x10, r);
    EXPECT_EQ(r.dh(), 10);
    EXPECT_EQ(r.dl(), 6);
    EXPECT_EQ(r.cx, 0x0607);
    Screen s = machine->screen();
    EXPECT_EQ(s.cursor_first, 13);  // the colour card's shape on the VGA's 16-line cell
    EXPECT_EQ(s.cursor_last, 14);
    r.ax = 0x0100;
    r.cx = 0x2000;  // bit 5 of the first line hides the cursor
    int86(0x10, r);
    EXPECT_FALSE(machine->screen().cursor_shown);
    // Nothing of the console reaches a graphics screen's page.
    r.ax = 0x0013;
    int86(0x10, r);
    dos_puts("graphics");
    r.ax = 0x0003;
    int86(0x10, r);
    EXPECT_EQ(text_row(machine->screen(), 0), "");
}
