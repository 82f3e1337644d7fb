// The mouse driver wrappers, the event handler xy, the key test and the
// retrace wait.
#include "ui_fixture.h"

using namespace inst;
using uitest::Shot;
using uitest::UiTest;

namespace {

pc::Regs driver(uint16_t ax) {
    pc::Regs r;
    r.ax = ax;
    pc::int86(0x33, r);
    return r;
}

}  // namespace

class AdmiTest : public UiTest {};

TEST_F(AdmiTest, InitReportsTheButtonsOrZeroWithoutADriver) {
    start(true);
    EXPECT_EQ(m_init(), 2);
    start(false);
    EXPECT_EQ(m_init(), 0);
}

TEST_F(AdmiTest, WrappersPassTheirArgumentsInCxAndDx) {
    start();
    m_setpos(400, 1000);
    pc::Regs r = driver(3);
    EXPECT_EQ(r.cx, 400);
    EXPECT_EQ(r.dx, 1000);
    // Ranges: positions beyond them are held at their edges.
    m_horz(100, 200);
    m_vert(300, 400);
    m_setpos(0, 1000);
    r = driver(3);
    EXPECT_EQ(r.cx, 100);
    EXPECT_EQ(r.dx, 400);
}

// The handler as the driver calls it: the words it stores for one event.
TEST_F(AdmiTest, HandlerStoresPositionsAndTheButtonFlags) {
    start();
    struct Case {
        uint16_t bx, cx, dx;
        uint16_t qx, qy, flag;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, 1}, {1, 2560, 1919, 640, 479, 3},  // the right edge is one column past the screen
        {2, 3, 7, 0, 1, 5}, {4, 401, 802, 100, 200, 9},   {7, 1000, 1000, 250, 250, 15},
    };
    pc::RealAddr h = pc::far_proc(xy);
    for (const Case& c : cases) {
        pc::Regs r;
        r.ax = 0x01;
        r.bx = c.bx;
        r.cx = c.cx;
        r.dx = c.dx;
        pc::call_far(h, r);
        EXPECT_EQ(xlap, c.cx);
        EXPECT_EQ(ylap, c.dx);
        EXPECT_EQ(qxlap, c.qx);
        EXPECT_EQ(qylap, c.qy);
        EXPECT_EQ(mflag, c.flag) << "buttons " << c.bx;
    }
}

TEST_F(AdmiTest, DriverEventsReachTheHandlerWithTheInstallersRanges) {
    start();
    machine->mouse_event(9999, 9999, 0);  // held at 2560, 1919
    run_for_seconds(0.01);
    EXPECT_EQ(qxlap, 640);
    EXPECT_EQ(qylap, 479);
    EXPECT_EQ(mflag, 1);
    machine->mouse_event(400, 800, 2);  // moved with the right button down
    run_for_seconds(0.05);
    EXPECT_EQ(xlap, 400);
    EXPECT_EQ(qxlap, 100);
    EXPECT_EQ(qylap, 200);
    EXPECT_EQ(mflag, 1 | kMouseRight);
    mflag = 0;
    machine->mouse_event(400, 800, 2);  // nothing changed: no event
    run_for_seconds(0.01);
    EXPECT_EQ(mflag, 0);
    machine->mouse_event(400, 800, 0);  // release: the flag holds the latest event only
    run_for_seconds(0.05);
    EXPECT_EQ(mflag, 1);
}

TEST_F(AdmiTest, HitSeesAWaitingKeyWithoutTakingIt) {
    start();
    EXPECT_EQ(hit(), 0);
    machine->key_event(0x1E, 'a');
    run_for_seconds(0.01);
    EXPECT_EQ(hit(), 1);
    EXPECT_EQ(hit(), 1);
    pc::Regs r;
    r.ax = 0;
    pc::int86(0x16, r);
    EXPECT_EQ(r.ax, 0x1E61) << "the key is still the first in the buffer";
    EXPECT_EQ(hit(), 0);
    machine->mouse_event(100, 100, 1);
    run_for_seconds(0.01);
    EXPECT_EQ(hit(), 0) << "the mouse is no key";
}

TEST_F(AdmiTest, WsyncReturnsAtTheStartOfTheNextRetrace) {
    start();
    wsync();
    int frames = ui.retraces;
    // Called right at the start of a retrace: waits for its end and for the
    // next one, not just for the bit being set.
    wsync();
    EXPECT_EQ(ui.retraces, frames + 1);
    wsync();
    EXPECT_EQ(ui.retraces, frames + 2) << "one retrace per call";
    // Called between two retraces.
    run_for_seconds(0.005);
    wsync();
    EXPECT_EQ(ui.retraces, frames + 3);
}
