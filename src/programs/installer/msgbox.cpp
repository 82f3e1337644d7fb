#include "installer/msgbox.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "installer/font.h"
#include "pc/pc.h"
#include "pcservices/admi.h"
#include "pictures/box.h"
#include "vesa/vesa.h"

namespace inst {

int16_t errv = 0;
uint8_t* mp = nullptr;
uint8_t* smp = nullptr;
int16_t mpx = 0, mpy = 0;
int16_t mp_on = 0;

namespace {

constexpr int16_t kMsgX = 100;
constexpr int16_t kMsgY = 204;
constexpr int16_t kAskW = 184;
constexpr int16_t kAskH = 80;
constexpr int kAskLine = 21;
// Lines of a question that still fall inside its box.
constexpr int kAskLines = 4;
const char kAnswers[] = "  :OK:   :CANCEL:   ";

bool buffers() {
    if (!mp) mp = static_cast<uint8_t*>(pc::static_data(&mp, kPointerBytes));
    if (!smp) smp = static_cast<uint8_t*>(pc::static_data(&smp, kPointerBytes));
    return mp && smp;
}

}  // namespace

void init_mp() {
    if (!buffers()) return;
    gpic_vesa(kPointerSrcX, kPointerSrcY, kPointerW, kPointerH, mp);
}

void dl_m() {
    if (!buffers()) return;
    gpic_vesa(mpx, mpy, kPointerW, kPointerH, smp);
    ppic_vesa(mpx, mpy, mp);
    mp_on = 1;
}

void show_mp() {
    mpx = int16_t(qxlap);
    mpy = int16_t(qylap);
    dl_m();
    mflag = 0;
}

void hide_mp() {
    // Only a shown pointer has a saved area that belongs to the screen now.
    if (!mp_on) return;
    spic_vesa(mpx, mpy, smp);
    mp_on = 0;
}

void move_mp() {
    wsync();
    hide_mp();
    show_mp();
}

int wait_key() {
    int c = pc::dos_getch();
    if (c == 0) pc::dos_getch();
    return c;
}

void err(int16_t a, const char* t, const char* t1, const char* t2, const char* t3) {
    errv = a;
    const char* lines[4];
    int n = 0;
    int16_t longest = 0;
    for (const char* s : {t, t1, t2, t3}) {
        if (!s) continue;
        lines[n++] = s;
        // Wider than the screen is cut by the box anyway; the cap keeps the
        // width within 16 bits.
        size_t len = std::min<size_t>(std::strlen(s), 200);
        if (len > size_t(longest)) longest = int16_t(len);
    }
    if (n == 0) return;
    int16_t box = o_box(kMsgX, kMsgY, int16_t((longest + 2) * kGlyphW), int16_t(kLinePitch * n + 8));
    for (int k = 0; k < n; ++k) gr2str(kMsgX + 8, int16_t(kMsgY + 4 + kLinePitch * k), lines[k], kTextOpaque);
    wait_key();
    s_box(box);
}

int16_t get1ok(int16_t x, int16_t y, const char* t) {
    int16_t ret = 1;
    int16_t box = o_box(x, y, kAskW, kAskH);
    // One character at a time, 21 to a line with no regard to words; what
    // would fall below the box is left out.
    size_t len = t ? std::strlen(t) : 0;
    if (len > size_t(kAskLine * kAskLines)) len = kAskLine * kAskLines;
    for (size_t k = 0; k < len; ++k) {
        char one[2] = {t[k], 0};
        gr2str(int16_t(x + kGlyphW * (k % kAskLine + 1)), int16_t(y + 8 + kLinePitch * (k / kAskLine)), one,
               kTextOpaque);
    }
    gr2str(int16_t(x + 4), int16_t(y + 63), kAnswers, kTextOpaque);
    show_mp();
    for (;;) {
        if (hit()) {
            // One code per waiting key: an extended key gives 0 here, and its
            // scan code is read as the next key (Shift-F6, 59h, is a Y).
            int c = pc::dos_getch();
            if (c == 'y' || c == 'Y' || c == 'j' || c == 'J' || c == 13) {
                ret = 0;
                break;
            }
            if (c == 27) break;
            continue;
        }
        if (mflag == 0) {
            pc::cpu_idle();
            continue;
        }
        if (mflag & kMouseLeft) {
            int mx = qxlap, my = qylap;
            bool row = y + 63 < my && my < y + 78;
            if (row && x + 20 < mx && mx < x + 52) {
                ret = 0;
                break;
            }
            if (row && x + 76 < mx && mx < x + 140) break;
        }
        move_mp();
    }
    hide_mp();
    s_box(box);
    return ret;
}

void msgbox_reset_state() {
    errv = 0;
    mp = nullptr;
    smp = nullptr;
    mpx = mpy = 0;
    mp_on = 0;
}

}  // namespace inst
