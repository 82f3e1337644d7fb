// Song files as the sound kit plays them: header, order list, patterns and
// instruments, from a buffer of exactly the file's size.
#include <algorithm>
#include <memory>

#include "fuzz_support.h"
#include "kit/kit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Songs live in a program's buffer of at most 64 KB.
    size = std::min<size_t>(size, 0xFFFF);
    pc::MachineConfig cfg = fuzz::small_machine(0);
    fuzz::QuietFrontend fe;
    pc::Machine machine(cfg, &fe);
    // Exactly the file's bytes, so a read past them is caught.
    std::unique_ptr<uint8_t[]> song(new uint8_t[std::max<size_t>(size, 1)]);
    std::copy(data, data + size, song.get());
    kit::reset_state();
    kit::set_song_size(uint32_t(size));
    kit::musicinit(0, 0, 0, 0, song.get());
    kit::select(song.get(), 1);
    for (int tick = 0; tick < 1500 && kit::PLAYSONG(song.get()); ++tick) {
    }
    kit::select(song.get(), 0);
    kit::chipinit();
    return 0;
}
