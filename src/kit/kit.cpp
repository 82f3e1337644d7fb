#include "kit/kit.h"

#include "kit/song_format.h"
#include "pc/pc.h"

namespace kit {

namespace {

namespace fmt = kit::song;

constexpr uint16_t kAddrPort = 0x388;
constexpr uint16_t kDataPort = 0x389;
constexpr int kChannels = fmt::kChannels;
// A step reads at most this many words; a run of setting words longer than
// that ends the step, so no stream can hold a tick forever.
constexpr int kMaxWordsPerStep = 16;
// Status polls while waiting for the chip's 80 us timer in the detection.
constexpr int kDetectPolls = 400;
constexpr int kDetectIdles = 4;
constexpr uint32_t kHalf = 512;
constexpr uint32_t kSampleGap = 30;

// Operator register offsets of the nine channels: modulator, carrier.
constexpr uint8_t kOp[kChannels][2] = {
    {0x00, 0x03}, {0x01, 0x04}, {0x02, 0x05}, {0x08, 0x0B}, {0x09, 0x0C},
    {0x0A, 0x0D}, {0x10, 0x13}, {0x11, 0x14}, {0x12, 0x15},
};
constexpr uint8_t kAllOps[18] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x09, 0x0A,
                                 0x0B, 0x0C, 0x0D, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
// F-numbers of the twelve semitones from C; the octave goes into the block.
constexpr uint16_t kFnum[12] = {345, 365, 387, 410, 435, 460, 488, 517, 547, 580, 615, 651};
constexpr uint8_t kKeyOn = 0x20;

// Percussion voices in rhythm mode: their key bit in BDh, the channel that
// holds their pitch and the operator(s) they sound with.
struct DrumVoice {
    uint8_t key;
    uint8_t pitch_channel;
    uint8_t op;  // the single operator, or the modulator of the bass drum
    bool two_ops;
};
constexpr DrumVoice kDrums[6] = {
    {0, 0, 0, false},       {0x10, 6, 0x10, true},  // bass drum: both operators of channel 6
    {0x08, 7, 0x14, false},                         // snare: carrier of channel 7
    {0x04, 8, 0x12, false},                         // tom: modulator of channel 8
    {0x02, 8, 0x15, false},                         // cymbal: carrier of channel 8
    {0x01, 7, 0x11, false},                         // hi-hat: modulator of channel 7
};
constexpr uint8_t kDrumKeys = 0x1F;

// The song as its header lays it out, with every part checked to lie inside
// the buffer.
struct Header {
    uint8_t flags = 0;
    uint8_t bd = 0;
    uint8_t speed = 0;
    uint16_t rows = 0;
    uint8_t delay[kChannels] = {};
    uint8_t instruments = 0;
    uint32_t orders_at = 0;
    uint8_t orders = 0;
    uint32_t events_at = 0;
    uint32_t events_len = 0;
    bool playable = false;
};

struct Voice {
    uint32_t pos = 0;      // next event word, offset in the event block
    int8_t transpose = 0;  // modifier of the current order row
    uint8_t pause = 0;     // ticks until the channel reads on
    uint8_t volume = fmt::kVolumeMax;
    bool keyed = false;      // melodic note sounding
    uint8_t b0 = 0;          // last value of register B0h
    uint8_t instrument = 0;  // instrument of the melodic note sounding
    uint8_t drum = 0;        // drum voice the channel struck last
    uint8_t delay_left = 0;  // ticks until the delayed note sounds
    uint8_t pending_note = 0;
    uint8_t pending_instrument = 0;
};

struct State {
    uint32_t song_size = 0;
    bool fm = false;
    uint8_t outputs = 0;
    Header header;
    const uint8_t* song = nullptr;
    bool playing = false;
    uint8_t order = 0;
    uint16_t row = 0;
    uint16_t tick = 0;  // tick within the row
    uint32_t ticks = 0;
    uint8_t bd = 0;  // register BDh as last written
    Voice voice[kChannels];
    uint8_t* samples = nullptr;
    uint8_t mix_half = 0;
    uint32_t mixes = 0;
};

State st;

uint16_t word_at(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

void chip(uint8_t reg, uint8_t value) {
    pc::outp(kAddrPort, reg);
    pc::outp(kDataPort, value);
}

bool fm_out() { return st.fm && (st.outputs & fmt::kFlagFm); }

// ---- the chip ------------------------------------------------------------

bool detect_fm() {
    chip(0x04, 0x60);  // both timers masked and stopped
    chip(0x04, 0x80);  // flags reset
    uint8_t s1 = pc::inp(kAddrPort);
    chip(0x02, 0xFF);  // timer 1 runs out after one 80 us step
    chip(0x04, 0x21);  // start timer 1, timer 2 masked
    uint8_t s2 = pc::inp(kAddrPort);
    for (int i = 0; i < kDetectPolls && !(s2 & 0x80); ++i) s2 = pc::inp(kAddrPort);
    // A host that runs far ahead of the chip's clock: let emulated time pass.
    for (int i = 0; i < kDetectIdles && !(s2 & 0x80); ++i) {
        pc::cpu_idle();
        s2 = pc::inp(kAddrPort);
    }
    chip(0x04, 0x60);
    chip(0x04, 0x80);
    return (s1 & 0xE0) == 0x00 && (s2 & 0xE0) == 0xC0;
}

// Every channel off, every operator at full attenuation with the fastest
// release, sine waves, and BDh as the song wants it (without drum keys).
void reset_chip(uint8_t bd) {
    chip(0x01, 0x20);  // waveform select on
    chip(0x08, 0x00);
    chip(0xBD, 0x00);
    for (int c = 0; c < kChannels; ++c) chip(uint8_t(0xB0 + c), 0x00);
    for (uint8_t op : kAllOps) {
        chip(uint8_t(0x40 + op), 0x3F);
        chip(uint8_t(0x60 + op), 0xFF);
        chip(uint8_t(0x80 + op), 0x0F);
        chip(uint8_t(0x20 + op), 0x00);
        chip(uint8_t(0xE0 + op), 0x00);
    }
    for (int c = 0; c < kChannels; ++c) {
        chip(uint8_t(0xA0 + c), 0x00);
        chip(uint8_t(0xC0 + c), 0x00);
    }
    st.bd = uint8_t(bd & ~kDrumKeys);
    chip(0xBD, st.bd);
}

// Total level scaled by the channel volume (63 keeps the instrument's own).
uint8_t scaled_level(uint8_t reg40, uint8_t volume) {
    unsigned tl = reg40 & 0x3F;
    unsigned att = 63 - (63 - tl) * volume / 63;
    return uint8_t((reg40 & 0xC0) | att);
}

void load_operator(uint8_t op, const uint8_t* ins, bool carrier, bool scale, uint8_t volume) {
    uint32_t k = carrier ? 1 : 0;
    uint8_t level = ins[fmt::kInsModLevel + k];
    chip(uint8_t(0x20 + op), ins[fmt::kInsModChar + k]);
    chip(uint8_t(0x40 + op), scale ? scaled_level(level, volume) : level);
    chip(uint8_t(0x60 + op), ins[fmt::kInsModAttack + k]);
    chip(uint8_t(0x80 + op), ins[fmt::kInsModSustain + k]);
    chip(uint8_t(0xE0 + op), ins[fmt::kInsModWave + k] & 3);
}

const uint8_t* instrument(uint8_t n) { return st.song + fmt::kInstruments + fmt::kInstrumentSize * n; }

void set_pitch(int c, int note, bool key) {
    int k = note - fmt::kNoteMin;
    uint16_t fnum = kFnum[k % 12];
    uint8_t block = uint8_t(k / 12);
    chip(uint8_t(0xA0 + c), uint8_t(fnum));
    st.voice[c].b0 = uint8_t((key ? kKeyOn : 0) | (block << 2) | (fnum >> 8));
    chip(uint8_t(0xB0 + c), st.voice[c].b0);
}

void key_off(int c) {
    Voice& v = st.voice[c];
    if (v.keyed) {
        chip(uint8_t(0xB0 + c), uint8_t(v.b0 & ~kKeyOn));
        v.keyed = false;
    }
    if (v.drum && (st.bd & kDrums[v.drum].key)) {
        st.bd = uint8_t(st.bd & ~kDrums[v.drum].key);
        chip(0xBD, st.bd);
    }
}

void play_drum(int c, int note, const uint8_t* ins, uint8_t drum) {
    const DrumVoice& d = kDrums[drum];
    Voice& v = st.voice[c];
    st.bd = uint8_t(st.bd & ~d.key);  // a new stroke needs the key to go up first
    chip(0xBD, st.bd);
    uint8_t volume = v.volume;
    if (d.two_ops) {
        bool additive = ins[fmt::kInsFeedback] & 1;
        load_operator(d.op, ins, false, additive, volume);
        load_operator(uint8_t(d.op + 3), ins, true, true, volume);
        chip(uint8_t(0xC0 + d.pitch_channel), ins[fmt::kInsFeedback] & 0x0F);
    } else {
        load_operator(d.op, ins, true, true, volume);  // single operators take the carrier half
    }
    set_pitch(d.pitch_channel, note, false);
    st.voice[d.pitch_channel].keyed = false;
    st.bd = uint8_t(st.bd | d.key);
    chip(0xBD, st.bd);
    v.drum = drum;
}

void play(int c, int note, uint8_t n) {
    if (!fm_out()) return;
    const uint8_t* ins = instrument(n);
    bool rhythm = st.bd & fmt::kBdRhythm;
    uint8_t drum = ins[fmt::kInsDrum];
    if (rhythm && drum >= fmt::kDrumBass && drum <= fmt::kDrumHiHat) {
        play_drum(c, note, ins, drum);
        return;
    }
    if (rhythm && c >= 6) return;  // channels 6..8 belong to the drums
    Voice& v = st.voice[c];
    if (v.keyed) chip(uint8_t(0xB0 + c), uint8_t(v.b0 & ~kKeyOn));
    bool additive = ins[fmt::kInsFeedback] & 1;
    load_operator(kOp[c][0], ins, false, additive, v.volume);
    load_operator(kOp[c][1], ins, true, true, v.volume);
    chip(uint8_t(0xC0 + c), ins[fmt::kInsFeedback] & 0x0F);
    set_pitch(c, note, true);
    v.keyed = true;
    v.instrument = n;
}

void set_volume(int c, uint8_t volume) {
    Voice& v = st.voice[c];
    v.volume = volume > fmt::kVolumeMax ? uint8_t(fmt::kVolumeMax) : volume;
    if (!v.keyed || !fm_out()) return;
    const uint8_t* ins = instrument(v.instrument);
    if (ins[fmt::kInsFeedback] & 1) {
        chip(uint8_t(0x40 + kOp[c][0]), scaled_level(ins[fmt::kInsModLevel], v.volume));
    }
    chip(uint8_t(0x40 + kOp[c][1]), scaled_level(ins[fmt::kInsCarLevel], v.volume));
}

// ---- the song --------------------------------------------------------------

Header read_header(const uint8_t* song, uint32_t size) {
    Header h;
    if (!song) return h;
    if (size > fmt::kChipBd) {
        h.flags = song[fmt::kFlags];
        h.bd = song[fmt::kChipBd];
    }
    if (size < fmt::kInstruments) return h;
    h.speed = song[fmt::kSpeed];
    h.rows = song[fmt::kRows] ? song[fmt::kRows] : 256;
    for (int c = 0; c < kChannels; ++c) h.delay[c] = song[fmt::kDelays + c];
    h.instruments = song[fmt::kInstrumentCount];
    uint32_t at = fmt::kInstruments + fmt::kInstrumentSize * h.instruments;
    if (at + 2 > size) return h;
    h.orders = song[at];
    h.orders_at = at + 2;
    at = h.orders_at + fmt::kOrderRowSize * h.orders;
    if (at + 2 > size) return h;
    h.events_at = at + 2;
    uint32_t declared = word_at(song + at);
    h.events_len = declared < size - h.events_at ? declared : size - h.events_at;
    h.playable = h.orders > 0;
    return h;
}

bool event_word(uint32_t pos, uint16_t& w) {
    if (pos >= st.header.events_len || st.header.events_len - pos < 2) return false;
    w = word_at(st.song + st.header.events_at + pos);
    return true;
}

void note(int c, uint8_t n, uint8_t ins) {
    Voice& v = st.voice[c];
    if (ins >= st.header.instruments) return;
    int pitch = n + v.transpose + int8_t(instrument(ins)[fmt::kInsTranspose]);
    if (pitch < fmt::kNoteMin || pitch > fmt::kNoteMax) return;
    if (st.header.delay[c]) {
        v.delay_left = st.header.delay[c];
        v.pending_note = uint8_t(pitch);
        v.pending_instrument = ins;
        return;
    }
    play(c, pitch, ins);
}

// Reads one step of channel c: setting words, then the word that ends it.
void read_step(int c) {
    Voice& v = st.voice[c];
    for (int n = 0; n < kMaxWordsPerStep; ++n) {
        uint16_t w;
        if (!event_word(v.pos, w)) return;  // past the event block: rest until the next order row
        v.pos += 2;
        uint8_t hi = uint8_t(w >> 8);
        uint8_t lo = uint8_t(w);
        if (hi == 0) return;
        if (hi < fmt::kEventPause) {
            note(c, hi, lo);
            return;
        }
        switch (hi) {
        case fmt::kEventPause: v.pause = lo ? lo : 1; return;
        case fmt::kEventNoteOff:
            v.delay_left = 0;
            if (fm_out()) key_off(c);
            return;
        case fmt::kEventVolume: set_volume(c, lo); break;
        default: break;  // settings this kit does not know are passed over
        }
    }
}

void enter_order(uint8_t order) {
    const uint8_t* row = st.song + st.header.orders_at + fmt::kOrderRowSize * order;
    for (int c = 0; c < kChannels; ++c) {
        Voice& v = st.voice[c];
        const uint8_t* e = row + fmt::kOrderEntrySize * c;
        v.pos = word_at(e);
        v.transpose = int8_t(e[2]);
        v.pause = 0;
        if (order == 0) v.volume = fmt::kVolumeMax;  // every round of the song starts alike
    }
}

void tick() {
    const bool row_start = st.tick == 0;
    const bool pattern_start = row_start && st.row == 0;
    if (pattern_start) enter_order(st.order);
    for (int c = 0; c < kChannels; ++c) {
        Voice& v = st.voice[c];
        if (v.delay_left && --v.delay_left == 0) play(c, v.pending_note, v.pending_instrument);
        bool due;
        if (pattern_start) due = true;
        else if (v.pause) due = --v.pause == 0;
        else due = row_start;
        if (due) read_step(c);
    }
    ++st.ticks;
    if (++st.tick > st.header.speed) {
        st.tick = 0;
        if (++st.row >= st.header.rows) {
            st.row = 0;
            if (++st.order >= st.header.orders) st.order = 0;
        }
    }
}

void release_all() {
    if (!fm_out()) return;
    for (int c = 0; c < kChannels; ++c) key_off(c);
    if (st.bd & kDrumKeys) {
        st.bd = uint8_t(st.bd & ~kDrumKeys);
        chip(0xBD, st.bd);
    }
}

void stop_song() {
    if (st.playing) release_all();
    st.playing = false;
    st.song = nullptr;
}

void start_song(const uint8_t* song) {
    stop_song();
    st.header = read_header(song, st.song_size);
    st.outputs = uint8_t(st.header.flags & (st.fm ? fmt::kFlagFm : 0));
    if (st.fm) reset_chip(st.header.bd);
    for (Voice& v : st.voice) v = Voice{};
    st.order = 0;
    st.row = 0;
    st.tick = 0;
    st.ticks = 0;
    st.song = song;
    st.playing = st.header.playable;
}

}  // namespace

void set_song_size(uint32_t bytes) { st.song_size = bytes; }

uint8_t musicinit(uint16_t, uint16_t, uint16_t, uint16_t, const uint8_t* song) {
    uint32_t size = st.song_size;
    st = State{};
    st.song_size = size;
    st.fm = detect_fm();
    Header h = read_header(song, size);
    st.outputs = uint8_t(h.flags & (st.fm ? fmt::kFlagFm : 0));
    if (st.fm) reset_chip(h.bd);
    return st.fm ? kFoundFm : 0;
}

void initsamples(uint8_t* buf, uint32_t phys) {
    st.samples = nullptr;
    if (!buf) return;
    uint32_t start = (phys + kSampleGap + kHalf - 1) & ~(kHalf - 1);
    st.samples = buf + (start - phys);
    for (uint32_t i = 0; i < 2 * kHalf; ++i) st.samples[i] = 0x80;
    st.mix_half = 0;
}

void select(const uint8_t* song, uint16_t cmd) {
    uint16_t flags = pc::save_flags();
    pc::disable();
    if (cmd == 0) stop_song();
    else if (cmd == 1) start_song(song);
    pc::restore_flags(flags);
}

void chipinit() {
    uint16_t flags = pc::save_flags();
    pc::disable();
    st.playing = false;
    st.song = nullptr;
    if (st.fm) reset_chip(0);
    for (Voice& v : st.voice) v = Voice{};
    pc::restore_flags(flags);
}

uint16_t PLAYSONG(const uint8_t* song) {
    if (!st.playing || !song || song != st.song) return 0;
    tick();
    return 1;
}

uint16_t MIXSAMPLES() {
    if (!st.samples) return 0;
    uint8_t* half = st.samples + kHalf * st.mix_half;
    for (uint32_t i = 0; i < kHalf; ++i) half[i] = 0x80;
    st.mix_half ^= 1;
    ++st.mixes;
    return 1;
}

Status status() {
    Status s;
    s.fm = st.fm;
    s.outputs = st.outputs;
    s.playing = st.playing;
    s.song = st.song;
    s.order = st.order;
    s.row = st.row;
    s.ticks = st.ticks;
    s.samples = st.samples;
    s.mix_half = st.mix_half;
    s.mixes = st.mixes;
    return s;
}

void reset_state() { st = State{}; }

}  // namespace kit
