/*
 * Plays FLI animations in mode 13h, from the command line to the return to the old screen mode.
 * The main program clears the state, reads the options, allocates the frame buffer and gets a tick
 * source running before it plays the named file or the built-in sequence, and playback relies on
 * that order. Each frame record is read into ppp, held until its tick and split into chunks that
 * draw straight to the screen. Palette chunks only fill the copy in Playback, which goes to the
 * DAC before the next pixel chunk or at the end of the frame.
 */
#include "player/fli_dat.h"

#include <algorithm>
#include <cstring>

#include "cdaudio/cdrom.h"
#include "kit/kit.h"
#include "music/fli_music.h"
#include "pc/ascii.h"
#include "pcservices/timer.h"
#include "player/fli_un.h"

namespace player {

uint16_t mode = 2;
int16_t midi = 0;
int16_t track = 0;
int16_t fli_nam = 0;
int16_t dat_nam = 0;
uint8_t* dig = nullptr;
uint8_t* ppp = nullptr;

const char* const kSequence[11] = {"akt1.fli", "vorn.fli", "akt2.fli",  "kelm.fli", "akt3.fli", "wu.fli",
                                   "tq2.fli",  "dorn.fli", "nimbo.fli", "akt4.fli", "akt5.fli"};

namespace {

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Working state of one play_fli call.
struct Playback {
    uint8_t pal[768];
    bool is_pal = false;
    int16_t x = 0, y = 0;
    uint16_t width = 0, hight = 0;
};

void upload_now(Playback& pb) {
    if (pb.is_pal) {
        set_pal(pb.pal);
        pb.is_pal = false;
    }
}

// The mask from sync_t goes back to port 21h only after the palette is sent, so no timer or
// keyboard interrupt comes between the retrace and the upload. Without that write both requests
// would stay masked.
void upload_at_retrace(Playback& pb) {
    uint16_t m = sync_t(kPlayerDivisor);
    upload_now(pb);
    pc::outp(0x21, uint8_t(m));
}

void palette_chunk(Playback& pb, const uint8_t* d, size_t len, bool eight_bit) {
    if (len < 2) return;
    uint16_t packets = get16(d);
    size_t rp = 2;
    size_t wp = 0;  // byte position in pal
    for (uint16_t i = 0; i < packets && rp + 2 <= len; ++i) {
        // Each packet skips colours, then gives a count, where 0 stands for 256. Skip 2 and count
        // 3 fill pal bytes 6 to 14.
        wp += size_t(d[rp++]) * 3;
        size_t bytes = d[rp] == 0 ? 768 : size_t(d[rp]) * 3;
        ++rp;
        // Entries past colour 255 and bytes past the chunk are dropped.
        size_t avail = std::min(bytes, len - rp);
        for (size_t k = 0; k < avail; ++k) {
            if (wp + k < 768) pb.pal[wp + k] = eight_bit ? uint8_t(d[rp + k] >> 2) : d[rp + k];
        }
        wp += bytes;
        rp += avail;
    }
    pb.is_pal = true;
}

// Signed 64-bit because the corner may lie left of or above the screen: x = -5, y = 0 gives -5 for
// row 0. Callers cut against 0 and kScreenBytes.
int64_t row_offset(const Playback& pb, int r) { return int64_t(kScreenWidth) * (pb.y + r) + pb.x; }

void black_chunk(Playback& pb) {
    upload_now(pb);
    uint8_t* s = screen_base();
    for (int r = 0; r < pb.hight; ++r) {
        int64_t off = row_offset(pb, r);
        int64_t from = std::max<int64_t>(off, 0), to = std::min<int64_t>(off + pb.width, kScreenBytes);
        if (from >= kScreenBytes) break;
        if (from < to) std::memset(s + from, 0, size_t(to - from));
    }
}

// The packet count, not the frame width, ends a row, and the next row starts at its own offset. A
// positive k repeats one byte, a negative one copies -k bytes: 03 07 FE 01 02 gives 7 7 7 1 2.
void brun_chunk(Playback& pb, const uint8_t* d, size_t len) {
    upload_now(pb);
    uint8_t* s = screen_base();
    size_t rp = 0;
    for (int r = 0; r < pb.hight; ++r) {
        int64_t wp = row_offset(pb, r);
        if (rp >= len || wp >= kScreenBytes) return;
        uint8_t packets = d[rp++];
        for (uint8_t p = 0; p < packets; ++p) {
            if (rp >= len) return;
            int8_t k = int8_t(d[rp++]);
            if (k > 0) {
                if (rp >= len) return;
                uint8_t v = d[rp++];
                for (int i = 0; i < k; ++i, ++wp) {
                    if (wp >= 0 && wp < kScreenBytes) s[wp] = v;
                }
            } else if (k < 0) {
                int64_t n = std::min<int64_t>(-int64_t(k), int64_t(len - rp));
                for (int64_t i = 0; i < n; ++i, ++wp) {
                    if (wp >= 0 && wp < kScreenBytes) s[wp] = d[rp + size_t(i)];
                }
                rp += size_t(n);
            }
        }
    }
}

void copy_chunk(Playback& pb, const uint8_t* d, size_t len) {
    upload_now(pb);
    uint8_t* s = screen_base();
    size_t rp = 0;
    for (int r = 0; r < pb.hight && rp < len; ++r) {
        int64_t off = row_offset(pb, r);
        if (off >= kScreenBytes) break;
        size_t n = std::min<size_t>(pb.width, len - rp);
        for (size_t i = 0; i < n; ++i) {
            int64_t wp = off + int64_t(i);
            if (wp >= 0 && wp < kScreenBytes) s[wp] = d[rp + i];
        }
        rp += pb.width;
    }
}

void decode_chunk(Playback& pb, uint16_t type, const uint8_t* d, size_t len) {
    switch (type) {
    case 4: palette_chunk(pb, d, len, true); break;
    case 11: palette_chunk(pb, d, len, false); break;
    case 12:
        // The retrace wait and timer reload happen even when no palette is pending, so drawing a
        // delta chunk starts at the retrace.
        upload_at_retrace(pb);
        dec_lc(pb.x, pb.y, d, len);
        break;
    case 13: black_chunk(pb); break;
    case 15: brun_chunk(pb, d, len); break;
    case 16: copy_chunk(pb, d, len); break;
    default: break;  // other chunk kinds are passed over by their size
    }
}

// Waits until the tick counter reaches `ticks`, then starts it again.
void wait_ticks(uint16_t ticks) {
    while (scount < ticks) pc::cpu_idle();
    // The next interval starts here, so the time spent decoding and reading counts towards the
    // following frame's wait.
    scount = 0;
}

}  // namespace

int16_t play_fli(int16_t x, int16_t y, const char* name, uint16_t md) {
    pc::DosFile* fp = pc::dos_fopen(name, "rb");
    if (!fp) return kCannotOpen;
    fli_head fh{};
    if (pc::dos_fread(&fh, 1, sizeof fh, fp) != sizeof fh || fh.magic != kFliMagic) {
        pc::dos_fclose(fp);
        return kNotFli;
    }
    Playback pb;
    std::memset(pb.pal, 0, sizeof pb.pal);
    pb.x = x;
    pb.y = y;
    pb.width = fh.width;
    pb.hight = fh.hight;
    long r_pos = 0;
    bool loop = md & kModeLoop;
    // Whether a key test happened since the last restart: a loop whose frames
    // never reach one tests at the restart, so a key always ends it.
    bool key_tested = false;

    scount = 0;
    uint16_t f_count = 0;
    for (;;) {
        // With frames = 10, a single run reads records 0 to 9. A loop also reads record 10, the
        // ring frame, then restarts at record 1, since the ring frame takes the place of record 0.
        // If there is no ring record, the header read below fails and the call returns kNotFli.
        while (f_count < fh.frames || (loop && f_count == fh.frames)) {
            fli_frame_head ffh{};
            if (pc::dos_fread(&ffh, 1, sizeof ffh, fp) != sizeof ffh || ffh.magic != kFrameMagic) {
                pc::dos_fclose(fp);
                return kNotFli;
            }
            uint32_t body = ffh.size >= sizeof ffh ? ffh.size - uint32_t(sizeof ffh) : 0;
            long body_start = pc::dos_ftell(fp);
            if (r_pos == 0) r_pos = body_start + long(body);
            // A frame larger than the frame buffer is read as far as it fits;
            // the file then moves on to the next frame record.
            uint32_t want = std::min(body, kFrameBufferSize);
            size_t got = pc::dos_fread(ppp, 1, want, fp);
            if (body > want) pc::dos_fseek(fp, body_start + long(body), 0);

            wait_ticks(fh.speed);

            size_t pos = 0;
            for (uint16_t c = 0; c < ffh.chunks; ++c) {
                key_tested = true;
                if (pc::dos_kbhit()) {
                    pc::dos_fclose(fp);
                    return kPlayedOrKey;
                }
                if (pos + sizeof(fli_chunk) > got) break;  // the frame's data ran out
                fli_chunk fc;
                std::memcpy(&fc, ppp + pos, sizeof fc);
                if (fc.size < sizeof fc) break;  // a chunk that cannot be stepped over
                size_t data = pos + sizeof fc;
                // The test above guarantees data <= got, so the subtraction cannot wrap. A chunk
                // longer than the frame's data is decoded as far as it goes; pos then passes got
                // and the loop ends.
                size_t len = std::min<size_t>(fc.size - sizeof fc, got - data);
                decode_chunk(pb, fc.type, ppp + data, len);
                pos += fc.size;
            }
            if (pb.is_pal) upload_at_retrace(pb);
            ++f_count;
        }
        if (!loop) break;
        if (!key_tested) {
            // A speed of 0 still waits one tick, so a loop without chunks does not spin. With
            // frames = 0 no record is read after the first pass, and this is the only key test
            // left.
            wait_ticks(std::max<uint16_t>(fh.speed, 1));
            if (pc::dos_kbhit()) {
                pc::dos_fclose(fp);
                return kPlayedOrKey;
            }
        }
        key_tested = false;
        f_count = 1;
        pc::dos_fseek(fp, r_pos, 0);
        scount = 0;
    }
    pc::dos_fclose(fp);
    return kPlayedOrKey;
}

int16_t atoi16(const char* s) {
    while (*s == ' ' || *s == '\t') ++s;
    bool neg = false;
    if (*s == '+' || *s == '-') neg = *s++ == '-';
    uint16_t v = 0;
    // Kept modulo 65536: 70000 gives 4464, and 40000 is returned as -25536. Reading stops at the
    // first character that is no digit; no digits give 0.
    for (; *s >= '0' && *s <= '9'; ++s) v = uint16_t(v * 10 + uint16_t(*s - '0'));
    return int16_t(neg ? uint16_t(-v) : v);
}

namespace {
// What one DOS argument is to the player.
enum class Arg { Loop, Single, NoMes, Mes, Midi, MidiPort, Cd, Mad, Song, Animation };

// The order of the tests decides: a file name that begins with MAD counts as the option, and
// whatever matches nothing is taken as an animation name.
Arg arg_kind(const char* a) {
    if (pc::equal_nocase(a, "LOOP")) return Arg::Loop;
    if (pc::equal_nocase(a, "SINGLE")) return Arg::Single;
    if (pc::equal_nocase(a, "NOMES")) return Arg::NoMes;
    if (pc::equal_nocase(a, "MES")) return Arg::Mes;
    if (pc::equal_nocase(a, "MIDI")) return Arg::Midi;
    if (pc::starts_nocase(a, "MIDI:")) return Arg::MidiPort;
    if (pc::starts_nocase(a, "CD:")) return Arg::Cd;
    if (pc::starts_nocase(a, "MAD")) return Arg::Mad;
    if (std::strstr(a, ".dat")) return Arg::Song;
    return Arg::Animation;
}
}  // namespace

// Arguments take effect from left to right, so the last of two conflicting options wins. track is
// not reset here; it keeps its value until a CD: argument or reset_state changes it.
void scan_args(int argc, char** argv) {
    mode = kModeMessages;
    midi = 0;
    fli_nam = dat_nam = 0;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        switch (arg_kind(a)) {
        case Arg::Loop: mode |= kModeLoop; break;
        case Arg::Single: mode &= uint16_t(~kModeLoop); break;
        case Arg::NoMes: mode &= uint16_t(~kModeMessages); break;
        case Arg::Mes: mode |= kModeMessages; break;
        case Arg::Midi: midi = 0x330; break;
        case Arg::MidiPort: midi = atoi16(a + 5); break;
        case Arg::Cd: track = atoi16(a + 3); break;
        // The loop and message bits go and the still bit comes: 3 becomes 4. A later LOOP sets its
        // bit again and gives 5.
        case Arg::Mad: mode = uint16_t((mode & ~(kModeLoop | kModeMessages)) | kModeStill); break;
        case Arg::Song: dat_nam = int16_t(i); break;
        case Arg::Animation: fli_nam = int16_t(i); break;
        }
    }
}

int animation_argument(int argc, const char* const* argv) {
    int found = 0;
    for (int i = 1; i < argc; ++i)
        if (arg_kind(argv[i]) == Arg::Animation) found = i;
    return found;
}

namespace {
void report(int16_t result) {
    auto line = [](const char* text) {
        pc::dos_puts(text);
        pc::dos_puts("\n");
    };
    if (result == kPlayedOrKey) {
        line("\nNormales ende\n");
    } else if (result == kNotFli) {
        line("\nFLI-Fehler\n");
    } else {
        line("\nFile nicht gefunden\nAufruf:\n  fli [SINGLE|LOOP] [MES|NOMES] [MAD] [MIDI[:XXXXH]] Filename DAT-Name");
        line("\n  SINGLE einmal abspielen(default)\n  LOOP widerholen bis Tastendruck");
        // 81h and E1h are the u umlaut and the sharp s of code page 437. The literal is split
        // after 81h because the c that follows would otherwise be read as another hex digit.
        line(
            "\n  MES Meldungen(default)\n  NOMES Medungen unterdr\x81"
            "cken");
        line("\n  MAD f\x81r single-betrieb mit Standbild zum Schlu\xE1");
        line("\n  MIDI[:ADR]  MIDI-Ein ; ADR wenn MIDI nicht auf 330H liegt");
    }
}
}  // namespace

int fli_main(int argc, char** argv) {
    // A program starts with its modules as loaded from disk.
    reset_state();
    cdaudio::reset_state();
    fli_mus::reset_state();
    timer_reset_state();
    kit::reset_state();
    scan_args(argc, argv);
    dig = static_cast<uint8_t*>(pc::farmalloc(5000));
    if (!dig) return 0;
    ppp = static_cast<uint8_t*>(pc::farmalloc(kFrameBufferSize));
    if (!ppp) {
        pc::farfree(dig);
        dig = nullptr;
        return 0;
    }
    pc::Regs r;
    r.ax = 0x0F00;
    pc::int86(0x10, r);
    uint8_t start_mode = r.al();
    r.ax = 0x0013;
    pc::int86(0x10, r);

    bool have_cd = cdaudio::cd_init() != 0;
    if (have_cd) {
        cdaudio::open_drv(0);
        cdaudio::flush_in(0);
        cdaudio::disk_info(0);
    }
    int16_t music = fli_mus::ini_mus(midi, dat_nam ? argv[dat_nam] : nullptr);
    // Without the music set-up nothing would tick and the frame pacing would
    // wait for ever: the player then runs the timer service on its own.
    if (!music) inittimer(nullptr, kPlayerDivisor);

    int16_t result = kPlayedOrKey;
    if (fli_nam) {
        result = play_fli(0, 0, argv[fli_nam], mode);
    } else {
        // A file that fails or is ended by a key does not stop the sequence, and result keeps only
        // the last file's outcome.
        for (const char* name : kSequence) result = play_fli(0, 0, name, mode);
    }

    if (!music) deinittimer();
    fli_mus::deini_mus(music);
    // With the still bit set, mode 13h stays on and the last picture remains visible. Otherwise
    // the old mode returns before report prints.
    if (!(mode & kModeStill)) {
        r.ax = start_mode;
        pc::int86(0x10, r);
    }
    pc::farfree(ppp);
    pc::farfree(dig);
    ppp = dig = nullptr;
    if (have_cd) cdaudio::close_drv(0);
    if (mode & kModeMessages) report(result);
    return 1;
}

// Drops dig and ppp without freeing them, so it must not run between their allocation and release
// in fli_main.
void reset_state() {
    mode = kModeMessages;
    midi = 0;
    track = 0;
    fli_nam = dat_nam = 0;
    dig = ppp = nullptr;
}

}  // namespace player
