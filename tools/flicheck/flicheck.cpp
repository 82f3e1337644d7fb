#include "flicheck/flicheck.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "flicheck/changes.h"
#include "flicheck/ffmpeg_side.h"
#include "flicheck/player_drive.h"
#include "host/record/png_io.h"
#include "host/base/module.h"
#include "pc/machine.h"
#include "pc/pit.h"
#include "player/fli_dat.h"

namespace fs = std::filesystem;

namespace flicheck {

namespace {

using Clock = std::chrono::steady_clock;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// ---- the player's side ------------------------------------------------------

// Thrown out of the machine to end the run: at the time limit, or when the
// pictures shown are no longer wanted.
struct Stop {
    std::string reason;  // empty when nobody needs more pictures
};

// A picture as the player shows it, read on its screen: valid until the
// player goes on.
struct Shown {
    const uint8_t* pixels = nullptr;
    size_t pitch = 0;
    int w = 0, h = 0;
    std::array<uint8_t, 768> rgb{};

    const uint8_t* row(int y) const { return pixels + size_t(y) * pitch; }
    // Whether its pixels are those of `p` (colours aside).
    bool same_pixels(const Picture& p) const {
        for (int y = 0; y < h; ++y)
            if (std::memcmp(p.pixels.data() + size_t(y) * size_t(w), row(y), size_t(w)) != 0) return false;
        return true;
    }
    Picture copy() const {
        Picture p;
        p.pixels.resize(size_t(w) * size_t(h));
        for (int y = 0; y < h; ++y) std::memcpy(p.pixels.data() + size_t(y) * size_t(w), row(y), size_t(w));
        p.rgb = rgb;
        return p;
    }
};

// Hands the screen over when the player halts to wait for its next frame:
// then the frame before is complete, palette included. The player waits for
// one tick of its timer a frame, and every tick ends a wait, so a wait after
// another tick than the last one (or after the timer was set again) shows
// the next frame. The other waits of the same wait (the machine wakes it for
// its sound and retraces too) show what the first of them showed: the
// player draws only once a tick has ended its wait. The waits before the
// first tick show the screen as the mode set it up, before any frame: they
// are not pictures of the file. Whether a picture repeats the one before is
// the sink's to say (the first counts even when it looks the same).
class Recorder : public pc::Frontend {
public:
    Recorder(int w, int h, Clock::time_point deadline, double max_seconds,
             const std::function<bool(const Shown&)>& sink)
        : w_(w), h_(h), deadline_(deadline), max_seconds_(max_seconds), sink_(sink) {}
    void waiting(pc::Machine& m) override {
        // Waits before the player's own timer runs belong to its start.
        const pc::Pit& pit = m.pit();
        if (pit.period() == player::kPlayerDivisor) {
            const uint64_t expiry = pit.next_expiry();
            const bool ticked = phase_ == 0 || expiry != expiry_;
            if (ticked) ++phase_;
            expiry_ = expiry;
            if (ticked && phase_ >= 2) take(m.screen());
        }
        check_clock();
    }
    void retrace(const pc::Screen&, uint64_t) override { check_clock(); }
    bool wants_audio() const override { return false; }
    void console(std::string_view) override {}

    // The screen as the player left it: its last frame, once it has waited
    // for the first.
    void take_last(const pc::Screen& s) {
        if (phase_ >= 1) take(s);
    }

private:
    void take(const pc::Screen& s) {
        if (!s.graphics || s.width != 320 || s.height != 200) return;
        Shown shown;
        shown.pixels = s.pixels;
        shown.pitch = size_t(s.pitch);
        shown.w = w_;
        shown.h = h_;
        for (size_t i = 0; i < shown.rgb.size(); ++i) shown.rgb[i] = host::dac_to_8bit(s.dac[i]);
        if (!sink_(shown)) throw Stop{};
    }
    void check_clock() const {
        if (Clock::now() > deadline_)
            throw Stop{"still playing after " + seconds_text(max_seconds_) + " s (the limit)"};
    }

    const int w_, h_;
    const Clock::time_point deadline_;
    const double max_seconds_;
    const std::function<bool(const Shown&)>& sink_;
    uint64_t expiry_ = 0;
    int phase_ = 0;  // 1: waiting for the first frame, 2: the first frame drawn, ...
};

struct Header {
    uint8_t bytes[128] = {};
    uint16_t frames() const { return le16(bytes + 6); }
    // The frame area as ffmpeg sizes its pictures; the player shows it
    // within its 320 x 200 screen.
    int width() const { return le16(bytes + 8); }
    int height() const { return le16(bytes + 10); }
};

struct SideEnd {
    std::string error;    // ffmpeg could not decode the file
    std::string stopped;  // the side reached a limit, or could not be run for a reason of the machine's
};

// Plays the file and hands every picture it shows to `sink`, which returns
// false when it wants no more.
SideEnd play(const fs::path& fli, const Header& header, Clock::time_point deadline, double max_seconds,
             const std::function<bool(const Shown&)>& sink) {
    SideEnd end;
    std::shared_ptr<PlayerDrive> drive;
    try {
        drive = std::make_shared<PlayerDrive>(fli);
    } catch (const std::exception& e) {
        end.stopped = std::string("the player: ") + e.what();  // not checked, for a reason of the machine's
        return end;
    }
    Recorder rec(std::min(header.width(), 320), std::min(header.height(), 200), deadline, max_seconds, sink);
    pc::MachineConfig cfg;
    cfg.drives['D'].file_system = drive;
    cfg.call_cost = 0;  // time passes only while the player waits: no half-drawn frames
    // One tick (about 14 ms) per frame, with room for the start and the end.
    cfg.time_limit_s = 30 + 0.05 * header.frames();
    pc::Machine machine(cfg, &rec);
    char prog[] = "D:\\FLI.EXE", mad[] = "MAD", name[] = "check.fli";  // PlayerDrive::kName
    char* argv[] = {prog, mad, name, nullptr};
    try {
        player::fli_main(3, argv);
        rec.take_last(machine.screen());  // the last frame, left on the screen by MAD
    } catch (const pc::ProgramExit&) {
        try {
            rec.take_last(machine.screen());
        } catch (const Stop& s) {
            if (!s.reason.empty()) end.stopped = "the player: " + s.reason;
        }
    } catch (const pc::TimeLimitReached&) {
        end.stopped = "the player: still playing after " + seconds_text(cfg.time_limit_s) + " emulated s (the limit)";
    } catch (const Stop& s) {
        if (!s.reason.empty()) end.stopped = "the player: " + s.reason;
    }
    return end;
}

// The module with ffmpeg's side, loaded once, by the first check that needs it.
const FfmpegSide* ffmpeg_side(std::string* failure) {
    static std::mutex mutex;
    static const FfmpegSide* side = nullptr;
    static std::string why;
    std::lock_guard<std::mutex> lock(mutex);
    if (!side && why.empty()) {
        void* entry = host::module_entry(QUARVEL_FLICHECK_FFMPEG_NAME, QUARVEL_FLICHECK_FFMPEG_ENTRY, &why);
        if (entry) side = reinterpret_cast<const FfmpegSide* (*)()>(entry)();
        else if (why.empty()) why = "its module did not load";
    }
    *failure = why;
    return side;
}

// The decoder on a thread of its own, at most kSlots pictures ahead of the
// player: the two sides decode at the same time. The thread loads FFmpeg's
// libraries first, while the player's side gets going. Each side wakes the
// other only when it waits.
class FfmpegPictures {
public:
    FfmpegPictures(const fs::path& fli, const Header& header, Clock::time_point deadline, double max_seconds)
        : name_(fli.string()), header_(header), deadline_(deadline), max_seconds_(max_seconds),
          thread_([this] { run(); }) {}

    ~FfmpegPictures() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();  // at once: the decoder looks at quit_ between frames
    }
    FfmpegPictures(const FfmpegPictures&) = delete;
    FfmpegPictures& operator=(const FfmpegPictures&) = delete;

    // The next picture that differs from the one before, as it differs, or
    // null at the end; valid until the next call.
    const Change* next() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (taken_) {  // the one handed out last is free again
            head_ = (head_ + 1) % kSlots;
            --filled_;
            taken_ = false;
            if (decoder_waits_ && filled_ <= kSlots / 2) changed_.notify_all();
        }
        reader_waits_ = true;
        if (filled_ == 0) changed_.wait(lock, [this] { return filled_ >= kSlots / 2 || done_; });
        reader_waits_ = false;
        if (filled_ == 0) return nullptr;
        taken_ = true;
        return &slots_[head_];
    }

    // Whether the time ran out on ffmpeg's side.
    bool stopped() {
        std::lock_guard<std::mutex> lock(mutex_);
        return !end_.stopped.empty();
    }

    // How ffmpeg's side ended, as far as it has.
    SideEnd finish() {
        std::lock_guard<std::mutex> lock(mutex_);
        return end_;
    }

private:
    static constexpr size_t kSlots = 64;

    void run() {
        SideEnd end;
        std::string failure;
        const FfmpegSide* side = ffmpeg_side(&failure);
        FlicDecoder* decoder = nullptr;
        if (!side) {
            end.stopped = "ffmpeg: " + failure;  // not checked, for a reason of the machine's
        } else {
            decoder =
                side->open(name_.c_str(), header_.frames(), header_.width(), header_.height(), deadline_, max_seconds_);
            if (!decoder) end.stopped = "ffmpeg: out of memory";
        }
        if (decoder) {
            decode(*side, decoder);
            side->finish(decoder, &end.error, &end.stopped);
            side->destroy(decoder);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        end_ = end;
        done_ = true;
        changed_.notify_all();
    }

    // Decodes into the free slot after the filled ones.
    void decode(const FfmpegSide& side, FlicDecoder* decoder) {
        for (;;) {
            size_t at;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                decoder_waits_ = true;
                if (filled_ == kSlots) changed_.wait(lock, [this] { return filled_ <= kSlots / 2 || quit_; });
                decoder_waits_ = false;
                if (quit_) return;
                at = (head_ + filled_) % kSlots;
            }
            if (!side.next(decoder, &slots_[at], &quit_)) return;
            std::lock_guard<std::mutex> lock(mutex_);
            ++filled_;
            if (reader_waits_ && filled_ >= kSlots / 2) changed_.notify_all();
        }
    }

    const std::string name_;
    const Header header_;
    const Clock::time_point deadline_;
    const double max_seconds_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::array<Change, kSlots> slots_;
    size_t head_ = 0, filled_ = 0;
    bool taken_ = false, done_ = false, reader_waits_ = false, decoder_waits_ = false;
    std::atomic<bool> quit_{false};
    SideEnd end_;
    std::thread thread_;  // last: it starts once the rest is ready
};

// The header of a file the check can take, or why not.
Verdict read_header(const fs::path& fli, Header& header, std::string& detail) {
    std::error_code ec;
    if (!fs::is_regular_file(fli, ec)) {
        detail = fs::exists(fli, ec) ? "not a file" : "no such file";
        return Verdict::NotFound;
    }
    std::FILE* f = std::fopen(fli.c_str(), "rb");
    const size_t got = f ? std::fread(header.bytes, 1, sizeof header.bytes, f) : 0;
    if (f) std::fclose(f);
    if (got < sizeof header.bytes || le16(header.bytes + 4) != player::kFliMagic) {
        detail = !f                          ? "cannot read it: " + std::string(std::strerror(errno))
                 : got < sizeof header.bytes ? "shorter than an FLI header"
                                             : "no FLI signature (AF11h) in its header";
        return Verdict::NotFli;
    }
    if (header.width() > 320 || header.height() > 200) {
        detail = "frames larger than the 320 x 200 screen";
        return Verdict::Different;
    }
    return Verdict::Same;
}

Clock::time_point deadline_after(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

const char* verdict_text(Verdict v) {
    switch (v) {
    case Verdict::Same: return "same";
    case Verdict::Different: return "DIFFERENT";
    case Verdict::NotFound: return "not found";
    case Verdict::NotFli: return "not an FLI file";
    case Verdict::Stopped: return "STOPPED";
    }
    return "?";
}

Comparison compare(const fs::path& fli, const Limits& limits) {
    Comparison c;
    Header header;
    if (Verdict v = read_header(fli, header, c.detail); v != Verdict::Same) {
        c.verdict = v;
        return c;
    }
    const auto deadline = deadline_after(limits.max_seconds);
    // ffmpeg decodes its next picture each time the player shows one. Each
    // side tells a picture by how it differs from its own picture before.
    FfmpegPictures theirs(fli, header, deadline, limits.max_seconds);
    bool theirs_ended = false;
    std::string parted;
    Matcher matcher(std::min(header.width(), 320), std::min(header.height(), 200));
    const std::function<bool(const Shown&)> sink = [&](const Shown& ours) {
        const Rows now{ours.pixels, ours.pitch, ours.w, ours.h};
        if (matcher.repeats(now, ours.rgb)) return true;
        ++c.player_count;
        const Change* t = theirs_ended ? nullptr : theirs.next();
        if (!t) {  // counted on to say how many
            matcher.take(now, ours.rgb);
            if (theirs_ended) return true;
            theirs_ended = true;
            return !theirs.stopped();  // out of time: the check ends here
        }
        ++c.ffmpeg_count;
        parted = matcher.compare(c.player_count - 1, now, ours.rgb, *t);
        return parted.empty();
    };
    const SideEnd player = play(fli, header, deadline, limits.max_seconds, sink);
    if (parted.empty() && player.error.empty() && player.stopped.empty() && !theirs_ended)
        while (theirs.next()) ++c.ffmpeg_count;
    const SideEnd ffmpeg = theirs.finish();
    if (!player.error.empty() || !ffmpeg.error.empty()) {
        c.detail = !player.error.empty() ? player.error : ffmpeg.error;
        return c;
    }
    if (!parted.empty()) {
        c.detail = parted;
        return c;
    }
    if (!player.stopped.empty() || !ffmpeg.stopped.empty()) {
        c.verdict = Verdict::Stopped;
        c.detail = "stopped: " + player.stopped + (player.stopped.empty() || ffmpeg.stopped.empty() ? "" : "; ") +
                   ffmpeg.stopped;
        return c;
    }
    if (c.player_count != c.ffmpeg_count) {
        c.detail = "the player shows " + std::to_string(c.player_count) + " pictures, ffmpeg " +
                   std::to_string(c.ffmpeg_count);
        return c;
    }
    c.same = true;
    c.verdict = Verdict::Same;
    c.detail = std::to_string(c.player_count) + " pictures identical";
    return c;
}

namespace {

// Every picture one side shows of `fli`, by `side` (play, or ffmpeg's).
template <typename Side>
std::vector<Picture> all_pictures(const fs::path& fli, std::string* error, const Limits& limits, std::string* stopped,
                                  Side side) {
    Header header;
    std::string detail;
    if (read_header(fli, header, detail) != Verdict::Same) {
        if (error) *error = fli.string() + ": " + detail;
        return {};
    }
    std::vector<Picture> out;
    SideEnd end = side(header, deadline_after(limits.max_seconds), limits.max_seconds, out);
    if (error && !end.error.empty()) *error = end.error;
    if (stopped) *stopped = end.stopped;
    return out;
}

}  // namespace

std::vector<Picture> player_pictures(const fs::path& fli, std::string* error, const Limits& limits,
                                     std::string* stopped) {
    return all_pictures(fli, error, limits, stopped,
                        [&](const Header& header, Clock::time_point deadline, double seconds,
                            std::vector<Picture>& out) {
                            const std::function<bool(const Shown&)> keep = [&out](const Shown& p) {
                                if (out.empty() || p.rgb != out.back().rgb || !p.same_pixels(out.back()))
                                    out.push_back(p.copy());
                                return true;
                            };
                            return play(fli, header, deadline, seconds, keep);
                        });
}

std::vector<Picture> ffmpeg_pictures(const fs::path& fli, std::string* error, const Limits& limits,
                                     std::string* stopped) {
    return all_pictures(fli, error, limits, stopped,
                        [&](const Header& header, Clock::time_point deadline, double seconds,
                            std::vector<Picture>& out) {
                            FfmpegPictures theirs(fli, header, deadline, seconds);
                            LastPicture picture(header.width(), header.height());
                            while (const Change* p = theirs.next()) {
                                picture.apply(*p);
                                out.push_back(picture.picture());
                            }
                            return theirs.finish();
                        });
}

}  // namespace flicheck
