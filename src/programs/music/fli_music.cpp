/*
 * Runs the animation player's music from buffers it allocates itself. ini_mus reads the song, or
 * falls back to a small dummy so that the kit and the timer still get a valid buffer, and starts
 * both. deini_mus takes that result and undoes the start before freeing.
 */
#include "music/fli_music.h"

#include "kit/kit.h"
#include "pc/pc.h"
#include "pcservices/timer.h"

namespace fli_mus {

uint8_t* mus = nullptr;
uint8_t* mul_s = nullptr;
uint16_t sound = kSoundMixing;

int16_t ini_mus(int16_t, const char* mid) {
    mul_s = static_cast<uint8_t*>(pc::farmalloc(kSampleBufferSize));
    if (!mul_s) return 0;
    uint32_t phys = pc::phys_of(mul_s);
    uint32_t size = 0;
    mus = nullptr;
    if (mid) {
        if (pc::DosFile* fp = pc::dos_fopen(mid, "rb")) {
            long len = pc::dos_filelength(fp);
            uint16_t len16 = uint16_t(len < 0 ? 0 : len);
            mus = static_cast<uint8_t*>(pc::farmalloc(len16));
            if (mus) {
                size = uint32_t(pc::dos_fread(mus, 1, len16, fp));
                sound = kSoundLoaded;
            }
            pc::dos_fclose(fp);
        }
    }
    if (!mus) {
        mus = static_cast<uint8_t*>(pc::farmalloc(kDummySize));
        sound = 0;
        // Not even the dummy fits: start nothing, as when the sample buffer is missing.
        if (!mus) {
            pc::farfree(mul_s);
            mul_s = nullptr;
            return 0;
        }
    }
    kit::set_song_size(size);  // the dummy holds nothing to read
    kit::musicinit(0, 0, 0, 0, mus);
    // Both branches above overwrote the whole word, so mixing is added again: 4001h with a song,
    // 4000h with the dummy.
    sound |= kSoundMixing;
    kit::initsamples(mul_s, phys);
    timer_sound_word(&sound);
    inittimer(mus, kDivisor);
    kit::select(mus, sound & kSoundLoaded);
    return 1;
}

void deini_mus(int16_t midi) {
    if (midi) {
        // Song and timer work on mus, so they are stopped before it is freed; after a failed
        // ini_mus there is nothing to stop.
        kit::select(mus, 0);
        deinittimer();
        kit::chipinit();
    }
    if (mus) {
        pc::farfree(mus);
        mus = nullptr;
    }
    if (mul_s) {
        pc::farfree(mul_s);
        mul_s = nullptr;
    }
}

void reset_state() {
    mus = nullptr;
    mul_s = nullptr;
    sound = kSoundMixing;
}

}  // namespace fli_mus
