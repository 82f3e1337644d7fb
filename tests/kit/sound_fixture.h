// Support for the sound tests: a machine that keeps the chip's output and
// register writes, songs compiled from small scores or laid out byte by byte,
// and a clean kit, timer and bindings around every test.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kit/kit.h"
#include "kit/song_format.h"
#include "pc/opl.h"
#include "pcservices/timer.h"
#include "score.h"
#include "support/test_machine.h"

namespace soundtest {

namespace fmt = kit::song;

class AudioFrontend : public testsupport::RecordingFrontend {
public:
    std::vector<int16_t> audio_frames;  // interleaved stereo
    void audio(const int16_t* frames, size_t count) override {
        audio_frames.insert(audio_frames.end(), frames, frames + 2 * count);
    }
};

// The instruments the test scores use: a plain sine and a drum.
inline const char* kInstruments = R"(
instrument sine {
  modulator level=63
  carrier level=0 attack=15 decay=0 sustain=0 release=15 sustained
}
instrument kick {
  modulator level=10 attack=15 decay=8
  carrier level=0 attack=15 decay=6 sustain=15 release=8
  drum bass
}
instrument hat {
  carrier level=0 attack=15 decay=10 sustain=15 release=10
  drum hihat
}
)";

inline std::vector<uint8_t> compile_score(const std::string& body) {
    mksong::Result r = mksong::compile(std::string(kInstruments) + body);
    EXPECT_FALSE(r.error) << (r.error ? mksong::format("score", *r.error) : "");
    return r.song;
}

// A song laid out field by field, for layouts the compiler never writes.
struct RawSong {
    uint8_t flags = fmt::kFlagFm;
    uint8_t speed = 0;
    uint8_t rows = 4;
    std::array<uint8_t, 9> delay{};
    uint8_t bd = 0;
    std::vector<std::array<uint8_t, 46>> instruments;
    struct Entry {
        uint16_t offset = 0;
        int8_t transpose = 0;
    };
    std::vector<std::array<Entry, 9>> orders;
    std::vector<uint16_t> events;
    int declared_events = -1;  // L as written; -1: the real length

    static std::array<uint8_t, 46> sine() {
        std::array<uint8_t, 46> r{};
        r[fmt::kInsModChar] = 0x01;
        r[fmt::kInsCarChar] = 0x21;
        r[fmt::kInsModLevel] = 0x3F;
        r[fmt::kInsModAttack] = 0xF0;
        r[fmt::kInsCarAttack] = 0xF0;
        r[fmt::kInsModSustain] = 0x0F;
        r[fmt::kInsCarSustain] = 0x0F;
        return r;
    }

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> b;
        auto w = [&](uint32_t v) {
            b.push_back(uint8_t(v));
            b.push_back(uint8_t(v >> 8));
        };
        b.push_back(flags);
        w(0);
        b.push_back(speed);
        b.push_back(rows);
        b.insert(b.end(), delay.begin(), delay.end());
        b.push_back(bd);
        w(uint32_t(instruments.size()));
        for (auto& r : instruments) b.insert(b.end(), r.begin(), r.end());
        w(uint32_t(orders.size()));
        for (auto& row : orders) {
            for (auto& e : row) {
                w(e.offset);
                b.push_back(uint8_t(e.transpose));
            }
        }
        w(declared_events >= 0 ? uint32_t(declared_events) : uint32_t(events.size() * 2));
        for (uint16_t e : events) w(e);
        return b;
    }
};

inline void reset_sound_state() {
    kit::reset_state();
    timer_reset_state();
}

class SoundTest : public testsupport::MachineTest {
protected:
    AudioFrontend afe;
    std::vector<pc::OplChip::Write> writes;

    SoundTest() { reset_sound_state(); }
    ~SoundTest() override {
        reset_sound_state();
        machine.reset();  // before the front end and the write log it uses
    }

    pc::Machine& boot_sound() {
        machine.reset();
        machine = std::make_unique<pc::Machine>(cfg, &afe);
        machine->opl().record_writes(&writes);
        return *machine;
    }

    // Copies a song into conventional memory and tells the kit its size.
    uint8_t* load(const std::vector<uint8_t>& song) {
        auto* p = static_cast<uint8_t*>(pc::farmalloc(uint32_t(song.size())));
        EXPECT_NE(p, nullptr);
        if (p) std::memcpy(p, song.data(), song.size());
        kit::set_song_size(uint32_t(song.size()));
        return p;
    }

    // musicinit and select(song, 1), as a program starts its song.
    uint8_t* start(const std::vector<uint8_t>& song) {
        uint8_t* p = load(song);
        kit::musicinit(0, 0, 0, 0, p);
        kit::select(p, 1);
        return p;
    }

    // Ticks (counted from 0) on which channel c was keyed on during `ticks`
    // calls of PLAYSONG.
    std::vector<int> key_on_ticks(const uint8_t* song, int c, int ticks) {
        std::vector<int> out;
        for (int t = 0; t < ticks; ++t) {
            size_t before = writes.size();
            kit::PLAYSONG(song);
            for (size_t i = before; i < writes.size(); ++i) {
                if (writes[i].reg == 0xB0 + c && (writes[i].value & 0x20)) out.push_back(t);
            }
        }
        return out;
    }

    // Frequency of the left channel from its rising zero crossings.
    double frequency(size_t from_frame, size_t frames) const {
        int crossings = 0;
        size_t first = 0, last = 0;
        for (size_t i = from_frame + 1; i < from_frame + frames && i < afe.audio_frames.size() / 2; ++i) {
            if (afe.audio_frames[2 * (i - 1)] < 0 && afe.audio_frames[2 * i] >= 0) {
                if (crossings == 0) first = i;
                last = i;
                ++crossings;
            }
        }
        if (crossings < 2) return 0;
        return double(crossings - 1) * machine->audio_rate() / double(last - first);
    }

    void run_cycles(uint64_t cycles) { machine->wait_until(machine->now() + cycles); }
};

}  // namespace soundtest
