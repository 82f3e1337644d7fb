/*
 * Checks DOS wildcard matching, directory calls, drive status and the mouse driver against an
 * emulated machine. Apart from the plain wildcard table, a test sets up cfg and the host folder
 * dir, which the program sees as drive D:, and calls boot() after that. It then works through the
 * dos_ functions or through int86, where one Regs carries the request in and the answer out.
 */
#include "pc/dos.h"
#include "pc/mouse.h"
#include "support/test_machine.h"

using namespace pc;
using testsupport::MachineTest;

TEST(DosWildcards, EightDotThreeMatching) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.*", "AKT1.FLI", true},      {"*.*", "README", true},       {"*", "README", true},
        {"*", "A.TXT", false},          {"*.FLI", "AKT1.FLI", true},   {"*.FLI", "AKT1.FL", false},
        {"AKT?.FLI", "AKT1.FLI", true}, {"AKT?.FLI", "AKT.FLI", true}, {"AKT?.FLI", "AKT12.FLI", false},
        {"A*B.TXT", "AXYZ.TXT", true},  {"*.T*", "X.TSM", true},       {"??.*", "ABC.D", false},
        {"res.tsm", "RES.TSM", true},
    };
    for (auto& c : cases) EXPECT_EQ(match_83(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

class DosDirsTest : public MachineTest {};

TEST_F(DosDirsTest, FindFirstAndNextListNormalFilesInNameOrder) {
    dir.write("RES/b.tsm", "bb");
    dir.write("RES/A.TSM", "a");
    dir.write("RES/c.dat", "c");
    // Nine characters before the dot are too many for DOS, so the search must give the alias
    // LONG-N~1.TSM.
    dir.write("RES/long-name.tsm", "x");
    std::filesystem::create_directories(dir.path() / "RES" / "SUB.TSM");
    boot();
    ffblk f{};
    std::vector<std::string> names;
    for (int r = dos_findfirst("res\\*.tsm", &f, 0); r == 0; r = dos_findnext(&f)) {
        names.push_back(f.ff_name);
        if (names.back() == "B.TSM") {
            EXPECT_EQ(f.ff_fsize, 2u);
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"A.TSM", "B.TSM", "LONG-N~1.TSM"}));
    // The directory attribute adds folders to the normal files; it does not replace them.
    ASSERT_EQ(dos_findfirst("RES\\*.TSM", &f, kAttrDirectory), 0);
    names.clear();
    do names.push_back(f.ff_name);
    while (dos_findnext(&f) == 0);
    EXPECT_EQ(names, (std::vector<std::string>{"A.TSM", "B.TSM", "LONG-N~1.TSM", "SUB.TSM"}));
    EXPECT_EQ(dos_findfirst("nodir\\*.*", &f, 0), -1);
}

TEST_F(DosDirsTest, MakeAndChangeDirectoriesAndTheCurrentPath) {
    boot();
    EXPECT_EQ(dos_mkdir("d:\\quarvel"), 0);
    EXPECT_EQ(dos_mkdir("d:\\quarvel"), -1) << "it exists";
    // Only the last folder of a path is made, so a missing parent fails the call.
    EXPECT_EQ(dos_mkdir("d:\\no\\deeper"), -1);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "QUARVEL"));
    EXPECT_EQ(dos_chdir("\\QUARVEL"), 0);
    char cwd[80];
    ASSERT_EQ(dos_getcwd(cwd, sizeof cwd), 0);
    EXPECT_STREQ(cwd, "D:\\QUARVEL");
    EXPECT_EQ(dos_chdir("missing"), -1);
    // Drives count from 0 for A: here, so 3 is D:, while function 36h below counts from 1 and
    // takes 3 as C:.
    EXPECT_EQ(dos_getdisk(), 3);
}

TEST_F(DosDirsTest, FreeSpaceAndDriveStatus) {
    cfg.drives['C'] = dir.path();
    cfg.drives['C'].free_mb = 19;
    boot();
    Regs r;
    r.ax = 0x3600;
    r.dx = 3;  // C:
    int86(0x21, r);
    // Sectors per cluster times free clusters times bytes per sector; the shift by 20 turns the
    // bytes into whole megabytes.
    uint32_t free_bytes = uint32_t(r.ax) * r.bx * r.cx;
    EXPECT_EQ(free_bytes >> 20, 19u);
    r.ax = 0x3600;
    r.dx = 5;  // E: is not there
    int86(0x21, r);
    EXPECT_EQ(r.ax, 0xFFFF);
    for (auto [dl, ok] : {std::pair{3, true}, {4, true}, {5, false}, {0x80, true}}) {
        r.ax = 0x0100;
        r.dx = uint16_t(dl);
        int86(0x13, r);
        EXPECT_EQ(r.al() == 0, ok) << dl;
    }
}

class MouseTest : public MachineTest {};

TEST_F(MouseTest, NoDriverAnswersNothing) {
    cfg.mouse = false;
    boot();
    Regs r;
    r.ax = 0;
    int86(0x33, r);
    EXPECT_EQ(r.ax, 0);
}

TEST_F(MouseTest, EventHandlerGetsMaskButtonsAndPositionWithinTheRanges) {
    boot();
    // The handler lambda captures nothing, so what it fills must be static, and is cleared because
    // statics outlive a run of the test.
    static std::vector<Regs> events;
    static std::vector<uint64_t> times;
    events.clear();
    times.clear();
    Regs r;
    r.ax = 0;
    int86(0x33, r);
    EXPECT_EQ(r.ax, 0xFFFF);
    EXPECT_EQ(r.bx, 2);
    r.ax = 7;
    r.cx = 0;
    r.dx = 2560;
    int86(0x33, r);
    r.ax = 8;
    r.cx = 0;
    r.dx = 1919;
    int86(0x33, r);
    RealAddr h = far_proc([] {
        events.push_back(cpu_regs());
        times.push_back(Machine::current().now_ns());
    });
    r.ax = 0x0C;
    // The mask asks for movement and for press and release of the left and right buttons.
    r.cx = 0x1F;
    r.es = real_seg(h);
    r.dx = real_off(h);
    int86(0x33, r);
    machine->mouse_event(3000, 100, 0);  // beyond the range: kept at its edge
    machine->mouse_event(3000, 100, 1);
    machine->mouse_event(10, 20, 0);
    // The host sent all three at once; the press and the release still come
    // as events of their own, with time between them.
    run_for_seconds(0.1);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_GE(times[1] - times[0], Mouse::kButtonGapNs);
    EXPECT_GE(times[2] - times[1], Mouse::kButtonGapNs);
    EXPECT_EQ(events[0].ax, kMouseMoved);
    EXPECT_EQ(events[0].cx, 2560);
    // The position is the same as before, so the movement bit must be absent; the third event
    // moves and releases at once and carries both bits.
    EXPECT_EQ(events[1].ax, kLeftPressed);
    EXPECT_EQ(events[1].bx, 1);
    EXPECT_EQ(events[2].ax, kMouseMoved | kLeftReleased);
    EXPECT_EQ(events[2].cx, 10);
    EXPECT_EQ(events[2].dx, 20);
}
