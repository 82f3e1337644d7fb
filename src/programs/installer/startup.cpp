/*
 * Takes the installer from its memory checks to a finished graphics screen. init_ed claims XMS and
 * the memory blocks while a failure can still be told as console text, then sets video and mouse,
 * registers end_pb and starts the title music. The logo comes next because its palette governs
 * what follows: the line colours, the fitted resource sheet, and the pointer and font taken from
 * that sheet. free_blocks gives the memory back.
 */
#include "installer/startup.h"

#include <cstring>

#include "installer/fit.h"
#include "installer/font.h"
#include "installer/install.h"
#include "installer/msgbox.h"
#include "installer/path.h"
#include "music/install_music.h"
#include "pc/pc.h"
#include "pcservices/admi.h"
#include "pcservices/xms.h"
#include "pictures/box.h"
#include "pictures/color.h"
#include "vesa/vesa.h"

namespace inst {

uint8_t* pbBuf = nullptr;
uint8_t* ppp = nullptr;
uint8_t sys_pal[768] = {};
uint8_t wpal[768] = {};
pcx_o pcxis;

namespace {

// Clears the caller's pointer too, so a second free_blocks finds nothing to free.
void free_one(uint8_t*& block) {
    if (block) pc::farfree(block);
    block = nullptr;
}

// Before the screen is up a failure is a console message and a plain end;
// what was obtained so far is given back first.
[[noreturn]] void give_up(const char* message) {
    // end_pb is not yet registered on this path, so the blocks must be freed here.
    free_blocks();
    if (message) pc::dos_puts(message);
    pc::dos_exit(0);
}

}  // namespace

void free_blocks() {
    free_one(ppp);
    free_one(install_mus::mus);
    free_one(install_mus::mul_s);
    free_one(zei2);
    free_one(pbBuf);
    if (ehand) {
        rel_xms(ehand);
        ehand = 0;
    }
}

void hw_init() {
    if (!set_640_480()) give_up(nullptr);

    pc::Regs r;
    r.ax = 0x0021;
    pc::int86(0x33, r);
    m_init();
    // The mouse range is four times the 640 x 480 screen: 4 x 640 = 2560 and 4 x 480 - 1 = 1919.
    m_horz(0, 2560);
    m_vert(0, 1919);
    r = pc::Regs{};
    r.ax = 0x000F;
    r.cx = 2;
    r.dx = 4;
    pc::int86(0x33, r);
    m_user1(pc::far_proc(xy), 0x1F);

    xlap = ylap = qxlap = qylap = 0;
    mpx = mpy = 0;
    m_setpos(0, 0);
}

int16_t init_ed(int16_t) {
    if (test_xms() < kMinXmsKb) give_up("\nKein XMS");
    ehand = alo_xms(kBoxStoreKb);
    if (!ehand) give_up("\nZuwenig XMS");

    pbBuf = static_cast<uint8_t*>(pc::farmalloc(kPbBufSize));
    // Each block is requested only if the one before it was obtained, so a null ppp at the end
    // stands for a failure anywhere in the chain.
    if (pbBuf) install_mus::mul_s = static_cast<uint8_t*>(pc::farmalloc(install_mus::kSampleBufferSize));
    if (install_mus::mul_s) zei2 = static_cast<uint8_t*>(pc::farmalloc(kGlyphStoreBytes));
    if (zei2) install_mus::mus = static_cast<uint8_t*>(pc::farmalloc(install_mus::kSongBufferSize));
    if (install_mus::mus) ppp = static_cast<uint8_t*>(pc::farmalloc(kPppSize));
    if (!ppp) give_up("\nZuwenig DOS-Speicher");

    hw_init();
    pc::dos_atexit(end_pb);
    set_breaks();

    install_mus::ini_mus();
    install_mus::play_fm(res_p, "titel.dat");

    std::memset(sys_pal, 0, sizeof sys_pal);
    set_pal(sys_pal);

    pcxis = pcx_o{};
    pcxis.type = 0;
    pcxis.lpal = sys_pal;
    pcxis.x = 0;
    pcxis.y = 0;
    if (loadpcx(res_p, "tessmar.tsm", &pcxis) == 0) {
        // A logo that is there but unreadable is no missing medium.
        char logo[kPathSize + 12];
        // The name's 11 characters and the zero byte take the 12 extra bytes, so even a
        // 95-character res_p fits.
        std::strcpy(logo, res_p);
        std::strcat(logo, "tessmar.tsm");
        pc::DosFile* f = pc::dos_fopen(logo, "rb");
        if (f) pc::dos_fclose(f);
        else missing_file = "RES\\TESSMAR.TSM";
        pc::dos_exit(0);
    }

    B_COL = col_lut(5, 5, 27, sys_pal);
    C_COL = col_lut(63, 10, 10, sys_pal);

    pcxis = pcx_o{};
    pcxis.type = 0;
    pcxis.lpal = wpal;
    pcxis.x = 0;
    pcxis.y = kSheetY;
    // Without its sheet the installer goes on; there is nothing to fit then.
    if (loadpcx(res_p, "ver_res.tsm", &pcxis) != 0) {
        int32_t rows = int32_t(pcxis.y) - int32_t(pcxis.sy) + 1;
        if (rows > kPcxRows) rows = kPcxRows;
        if (rows > 0) r1lut(sys_pal, wpal, kFitVideoMemory, ppp, 0, kSheetY, 640, int16_t(rows));
    }
    set_pal(sys_pal);

    // Both read the sheet from video memory, so they must follow its fitting to the screen
    // palette.
    init_mp();
    init_font();
    return 1;
}

void startup_reset_state() {
    pbBuf = nullptr;
    ppp = nullptr;
    std::memset(sys_pal, 0, sizeof sys_pal);
    std::memset(wpal, 0, sizeof wpal);
    pcxis = pcx_o{};
}

}  // namespace inst
