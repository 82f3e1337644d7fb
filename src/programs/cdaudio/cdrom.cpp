/*
 * Talks to the CD-ROM driver extension through INT 2Fh and keeps what it learns in module-wide
 * variables. cd_init() has to come first, as it fills the list of drive numbers that send() looks
 * up by index. Requests then go through send(), which builds a header in conventional memory,
 * raises the interrupt and returns the driver's status word. Callers store that status in cd_stat,
 * where each request overwrites the one before. disk_info() builds the track table from a series
 * of such requests.
 */
#include "cdaudio/cdrom.h"

#include <cstring>

#include "pc/pc.h"

namespace cdaudio {

// The count as the extension reports it, which may exceed the 27 entries of the lists below.
int16_t lwanz = 0;
uint8_t lwno[27] = {};
uint8_t lwch[27] = {};
uint8_t low_track = 0;
uint8_t high_track = 0;
T_TRACK cd_t[kTracks] = {};
uint8_t is_red = 0;
uint32_t rqstatus = 0;
uint16_t cd_stat = 0;

namespace {

// The request block and its control block live in conventional memory,
// where the driver reaches them by real-mode address: temporary storage
// taken for one request and given back after it.
constexpr size_t kScratch = 64;

class Scratch {
public:
    Scratch() : p_(static_cast<uint8_t*>(pc::farmalloc(kScratch))) {
        // Header fields that send() leaves alone, and the status word if nothing answers, thus
        // read 0.
        if (p_) std::memset(p_, 0, kScratch);
    }
    ~Scratch() {
        if (p_) pc::farfree(p_);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    uint8_t* get() const { return p_; }

private:
    uint8_t* p_;
};

// Status of a request that could not be sent for want of memory: error,
// general failure.
constexpr uint16_t kNotSent = 0x800C;

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
uint32_t get32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

// Sends a request to drive `index`; the control block (when any) follows the
// 28-byte header in the scratch area. Returns the status word.
uint16_t send(int16_t index, uint8_t command, uint8_t length, const uint8_t* control, uint16_t control_len,
              uint8_t* reply) {
    if (index < 0 || index >= 27) return 0;
    Scratch area;
    uint8_t* block = area.get();
    if (!block) return kNotSent;
    block[0] = length;
    block[2] = command;
    uint8_t* cb = block + 28;
    if (control_len) {
        std::memcpy(cb, control, control_len);
        pc::RealAddr a = pc::real_of(cb);
        put16(block + 14, pc::real_off(a));
        put16(block + 16, pc::real_seg(a));
        put16(block + 18, control_len);
    }
    pc::Regs r;
    r.ax = 0x1510;
    r.cx = lwno[index];
    pc::RealAddr a = pc::real_of(block);
    r.es = pc::real_seg(a);
    r.bx = pc::real_off(a);
    pc::int86(0x2F, r);
    // The driver answers in the scratch copy, which is freed on return, so the answer is taken out
    // here. ioctl_in() passes one buffer as both control and reply.
    if (reply && control_len) std::memcpy(reply, cb, control_len);
    return uint16_t(block[3] | (block[4] << 8));
}

uint16_t ioctl_in(int16_t index, uint8_t* control, uint16_t len) { return send(index, 3, 28, control, len, control); }

}  // namespace

int16_t cd_init() {
    pc::Regs r;
    r.ax = 0x1500;
    r.bx = 0;
    pc::int86(0x2F, r);
    if (r.bx == 0) return 0;
    lwanz = int16_t(r.bx);
    Scratch area;
    uint8_t* buf = area.get();
    if (!buf) return 0;
    r = pc::Regs{};
    r.ax = 0x150D;
    pc::RealAddr a = pc::real_of(buf);
    r.es = pc::real_seg(a);
    r.bx = pc::real_off(a);
    pc::int86(0x2F, r);
    int n = lwanz < 27 ? lwanz : 27;
    for (int i = 0; i < n; ++i) {
        lwno[i] = buf[i];
        // Drive numbers count from 0 for A, so 3 becomes 'D'.
        lwch[i] = uint8_t('A' + lwno[i]);
    }
    return 1;
}

void cd_err(uint16_t status) { cd_stat = status; }

uint32_t cd_info(int16_t index) {
    uint8_t cb[5] = {6, 0, 0, 0, 0};
    uint16_t st = ioctl_in(index, cb, sizeof cb);
    cd_err(st);
    rqstatus = st;
    uint32_t device = get32(cb + 1);
    is_red = (device >> 9) & 1;
    return device;
}

int16_t cd_change(int16_t index) {
    uint8_t cb[2] = {9, 0};
    cd_err(ioctl_in(index, cb, sizeof cb));
    // Only an answer of 1 means the same disc. Not known (0), changed (0xFF) and a request that
    // was not sent, which leaves the 0 in place, all count as a change.
    return cb[1] == 1 ? 0 : 1;
}

void flush_in(int16_t index) {
    if (cd_change(index) == 1) cd_info(index);
    cd_err(send(index, 7, 0, nullptr, 0, nullptr));
}

void open_drv(int16_t index) { cd_err(send(index, 13, 13, nullptr, 0, nullptr)); }
void close_drv(int16_t index) { cd_err(send(index, 14, 13, nullptr, 0, nullptr)); }

// Packed as minute, second, frame from bit 16 down, 75 frames to the second: 0x0002030A is
// 2:03:10, or (2 * 60 + 3) * 75 + 10 = 9235. The count starts at 0:00:00, with no lead-in offset
// taken off.
uint32_t red2hsg(uint32_t red) { return ((red >> 16 & 0xFF) * 60 + (red >> 8 & 0xFF)) * 75 + (red & 0xFF); }

uint32_t hsg2red(uint32_t hsg) {
    uint32_t frame = hsg % 75;
    uint32_t seconds = hsg / 75;
    return frame | (seconds % 60) << 8 | ((seconds / 60) & 0xFF) << 16;
}

void disk_info(int16_t index) {
    if (cd_change(index) == 1) cd_info(index);
    uint8_t cb[7] = {10, 0, 0, 0, 0, 0, 0};
    cd_err(ioctl_in(index, cb, sizeof cb));
    low_track = cb[1];
    high_track = cb[2];
    uint32_t leadout = get32(cb + 3);
    std::memset(cd_t, 0, sizeof cd_t);
    // Track numbers above the table's last record (98) are asked for but not
    // stored: the table has no room for them.
    for (int16_t t = int8_t(low_track); t <= int8_t(high_track); ++t) {
        uint8_t tb[7] = {11, uint8_t(t), 0, 0, 0, 0, 0};
        cd_err(ioctl_in(index, tb, sizeof tb));
        uint32_t start = get32(tb + 2);
        uint32_t start_hsg = red2hsg(start);
        bool stored = t >= 0 && t < kTracks;
        if (stored) {
            T_TRACK& rec = cd_t[t];
            rec.trackno = uint8_t(t);
            rec.datentype = (tb[6] & 0x40) ? 0 : 1;
            rec.a_RED = start;
            rec.a_HSG = start_hsg;
        }
        // A track's length is known only once the next start is read: starts at frames 150 and
        // 15150 give 15000 - 175 = 14825, or 3:17:50. Track 98 gets its length this way even
        // though track 99 has no record.
        if (t > int8_t(low_track) && t - 1 >= 0 && t - 1 < kTracks) {
            T_TRACK& prev = cd_t[t - 1];
            prev.e_HSG = start_hsg - prev.a_HSG - 175;
            prev.e_RED = hsg2red(prev.e_HSG);
        }
        // No track follows the last one, so the lead-out's start takes the place of the next
        // track's.
        if (t == int8_t(high_track) && stored) {
            T_TRACK& rec = cd_t[t];
            rec.e_HSG = red2hsg(leadout) - rec.a_HSG - 175;
            rec.e_RED = hsg2red(rec.e_HSG);
        }
    }
}

// The drive numbers go back to 0 as well, so cd_init() has to run again before requests reach the
// listed drives.
void reset_state() {
    lwanz = 0;
    std::memset(lwno, 0, sizeof lwno);
    std::memset(lwch, 0, sizeof lwch);
    low_track = high_track = 0;
    std::memset(cd_t, 0, sizeof cd_t);
    is_red = 0;
    rqstatus = 0;
    cd_stat = 0;
}

}  // namespace cdaudio
