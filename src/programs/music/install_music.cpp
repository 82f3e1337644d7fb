/*
 * Plays the installer's music in buffers that the start-up allocates and frees. ini_mus starts the
 * kit and timer without a song, play_fm then loads one into the running kit, and deini_mus stops
 * both but leaves the buffers alone. The running bit in sound ties them together: it prevents a
 * second start or stop and makes play_fm do nothing before the start.
 */
#include "music/install_music.h"

#include <cstring>

#include "kit/kit.h"
#include "pc/pc.h"
#include "pcservices/timer.h"

namespace install_mus {

uint8_t* mus = nullptr;
uint8_t* mul_s = nullptr;
uint16_t sound = 0;

namespace {
constexpr size_t kNameSize = 96;
}

int16_t ini_mus() {
    if (sound & kSoundRunning) return 1;
    if (!mus || !mul_s) return 1;
    uint32_t phys = pc::phys_of(mul_s);
    sound |= kSoundRunning;
    kit::set_song_size(0);  // the song buffer holds no song yet
    kit::musicinit(0, 0, 0, 0, mus);
    kit::initsamples(mul_s, phys);
    timer_sound_word(&sound);
    inittimer(mus, kDivisor);
    kit::select(mus, 0);
    return 1;
}

void play_fm(const char* pf, const char* str) {
    if (!(sound & kSoundRunning) || !pf || !str) return;
    char name[kNameSize];
    size_t a = std::strlen(pf);
    size_t b = std::strlen(str);
    // Leaves room for the zero byte: 95 characters fit, 96 are refused.
    if (a + b >= kNameSize) return;
    std::memcpy(name, pf, a);
    std::memcpy(name + a, str, b + 1);
    pc::DosFile* fp = pc::dos_fopen(name, "rb");
    if (!fp) return;
    long len = pc::dos_filelength(fp);
    // A song larger than the buffer would overrun it: keep the one playing.
    if (len < 0 || uint32_t(len) > kSongBufferSize) {
        pc::dos_fclose(fp);
        return;
    }
    // The timer is still running, so the old song is deselected before its buffer is overwritten.
    kit::select(mus, 0);
    size_t got = pc::dos_fread(mus, 1, size_t(len), fp);
    pc::dos_fclose(fp);
    kit::set_song_size(uint32_t(got));
    kit::select(mus, 1);
}

int16_t deini_mus() {
    if (sound & kSoundRunning) {
        deinittimer();
        kit::chipinit();
        sound &= uint16_t(~kSoundRunning);
    }
    return 0;
}

void reset_state() {
    mus = nullptr;
    mul_s = nullptr;
    sound = 0;
}

}  // namespace install_mus
