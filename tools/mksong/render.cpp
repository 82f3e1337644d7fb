/*
 * Runs a song on the emulated machine for a span of emulated time, then measures the samples or
 * saves them as a WAV file. The frontend given to the machine appends each block of sound to the
 * Audio being built, so that object has to outlive the machine. Kit and timer state are reset
 * before playing and again at the normal end, so one run does not start from what another left.
 */
#include "render.h"

#include <cmath>
#include <cstring>
#include <fstream>

#include "kit/kit.h"
#include "pc/machine.h"
#include "pc/opl.h"
#include "pcservices/timer.h"

namespace songrender {

namespace {

class Capture : public pc::Frontend {
public:
    explicit Capture(Audio& a) : audio_(a) {}
    void audio(const int16_t* frames, size_t count) override {
        // `count` is in frames of two samples, so 2 * count values are copied.
        audio_.frames.insert(audio_.frames.end(), frames, frames + 2 * count);
    }
    void console(std::string_view) override {}

private:
    Audio& audio_;
};

}  // namespace

Audio render(const std::vector<uint8_t>& song, double seconds, uint16_t divisor, int rate) {
    Audio a;
    a.rate = rate;
    Capture fe(a);
    pc::MachineConfig cfg;
    cfg.audio_rate = rate;
    pc::Machine m(cfg, &fe);
    kit::reset_state();
    timer_reset_state();

    auto* mus = static_cast<uint8_t*>(pc::farmalloc(uint32_t(song.size())));
    auto* mul_s = static_cast<uint8_t*>(pc::farmalloc(1600));
    if (!mus || !mul_s) return a;
    std::memcpy(mus, song.data(), song.size());
    kit::set_song_size(uint32_t(song.size()));
    kit::musicinit(0, 0, 0, 0, mus);
    kit::initsamples(mul_s, pc::phys_of(mul_s));
    inittimer(mus, divisor);
    kit::select(mus, 1);
    m.wait_until(m.now() + uint64_t(seconds * pc::kPitHz));
    kit::select(mus, 0);
    deinittimer();
    kit::chipinit();
    m.opl().render_until(m.now());
    kit::reset_state();
    timer_reset_state();
    return a;
}

Levels levels(const Audio& a) {
    Levels l;
    double sum = 0;
    for (int16_t s : a.frames) {
        // Widening to int first lets -32768 become 32768, which 16 bits cannot hold.
        int v = std::abs(int(s));
        l.peak = std::max(l.peak, v);
        if (v >= 32767) ++l.clipped;
        sum += double(s) * s;
    }
    if (!a.frames.empty()) l.rms = std::sqrt(sum / double(a.frames.size())) / 32768.0;
    return l;
}

bool write_wav(const std::filesystem::path& path, const Audio& a) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    auto u32 = [&](uint32_t v) {
        char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        out.write(b, 4);
    };
    auto u16 = [&](uint16_t v) {
        char b[2] = {char(v), char(v >> 8)};
        out.write(b, 2);
    };
    uint32_t data = uint32_t(a.frames.size() * 2);
    out.write("RIFF", 4);
    // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36.
    u32(36 + data);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);  // PCM
    u16(2);
    u32(uint32_t(a.rate));
    u32(uint32_t(a.rate) * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(data);
    for (int16_t s : a.frames) u16(uint16_t(s));
    return bool(out);
}

}  // namespace songrender
