#include "flicheck/flicheck.h"

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

#include "host/record/png_io.h"
#include "pc/machine.h"
#include "player/fli_dat.h"

namespace fs = std::filesystem;

namespace flicheck {

namespace {

// Keeps the picture each time the player halts to wait for its next frame:
// then the frame before is complete, palette included.
// Thrown out of the machine when a limit is reached.
struct Stop {
    std::string reason;
};

class Recorder : public pc::Frontend {
public:
    int w = 320, h = 200;
    std::vector<Picture> pictures;
    size_t max_pictures = 0;  // one more is allowed: the first, set-up picture is dropped later
    std::chrono::steady_clock::time_point deadline;
    double max_seconds = 0;
    void waiting(pc::Machine& m) override {
        take(m.screen());
        check_clock();
    }
    void retrace(const pc::Screen&, uint64_t) override { check_clock(); }
    bool wants_audio() const override { return false; }
    void take(const pc::Screen& s) {
        if (!s.graphics || s.width != 320 || s.height != 200) return;
        Picture p;
        for (int y = 0; y < h; ++y) p.pixels.insert(p.pixels.end(), s.pixels + y * 320, s.pixels + y * 320 + w);
        for (int i = 0; i < 768; ++i) p.rgb[size_t(i)] = host::dac_to_8bit(s.dac[i]);
        if (pictures.empty() || !(pictures.back() == p)) {
            if (pictures.size() > max_pictures)
                throw Stop{"more than " + std::to_string(max_pictures) + " pictures (the limit)"};
            pictures.push_back(std::move(p));
        }
    }
    void check_clock() const {
        if (std::chrono::steady_clock::now() > deadline)
            throw Stop{"still playing after " + seconds_text(max_seconds) + " s (the limit)"};
    }
    static std::string seconds_text(double s) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", s);
        return buf;
    }
    void console(std::string_view) override {}
};

struct Scratch {
    fs::path dir;
    Scratch() {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("quarvel-flicheck-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

uint16_t header_word(const std::vector<char>& bytes, size_t at) {
    return bytes.size() >= at + 2 ? uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8) : 0;
}

// The frame area as ffmpeg sizes its pictures, within the player's screen.
void frame_size(const std::vector<char>& bytes, int& w, int& h) {
    w = std::min<int>(header_word(bytes, 8), 320);
    h = std::min<int>(header_word(bytes, 10), 200);
}

}  // namespace

std::vector<Picture> player_pictures(const fs::path& fli, std::string* error, const Limits& limits,
                                     std::string* stopped) {
    std::ifstream in(fli, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() < 128) {
        if (error) *error = fli.string() + ": not an FLI file";
        return {};
    }
    // Every frame waits exactly one tick, so each one is seen complete and a
    // long speed costs no time; the pictures themselves do not depend on it.
    bytes[16] = 1;
    bytes[17] = 0;
    Scratch scratch;
    std::ofstream(scratch.dir / "CHECK.FLI", std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));

    Recorder rec;
    frame_size(bytes, rec.w, rec.h);
    rec.max_pictures = limits.max_pictures;
    rec.max_seconds = limits.max_seconds;
    rec.deadline = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(limits.max_seconds));
    pc::MachineConfig cfg;
    cfg.drives['D'] = scratch.dir;
    cfg.call_cost = 0;  // time passes only while the player waits: no half-drawn frames
    // One tick (about 14 ms) per frame, with room for the start and the end.
    cfg.time_limit_s = 30 + 0.05 * header_word(bytes, 6);
    pc::Machine machine(cfg, &rec);
    char prog[] = "D:\\FLI.EXE", mad[] = "MAD", name[] = "check.fli";
    char* argv[] = {prog, mad, name, nullptr};
    std::string why;
    try {
        player::fli_main(3, argv);
    } catch (const pc::ProgramExit&) {
    } catch (const pc::TimeLimitReached&) {
        why = "still playing after " + Recorder::seconds_text(cfg.time_limit_s) + " emulated s (the limit)";
    } catch (const Stop& s) {
        why = s.reason;
    }
    if (!why.empty()) {
        if (stopped) *stopped = "the player: " + why;
    } else {
        try {
            rec.take(machine.screen());  // the last frame, left on the screen by MAD
        } catch (const Stop& s) {
            if (stopped) *stopped = "the player: " + s.reason;
        }
    }
    return rec.pictures.empty() ? rec.pictures
                                : std::vector<Picture>(rec.pictures.begin() + 1, rec.pictures.end());
}

std::vector<Picture> ffmpeg_pictures(const fs::path& fli, std::string* error, const Limits& limits,
                                     std::string* stopped) {
    std::ifstream in(fli, std::ios::binary);
    std::vector<char> head((std::istreambuf_iterator<char>(in)), {});
    uint16_t frames = header_word(head, 6);
    int w, h;
    frame_size(head, w, h);
    if (w != header_word(head, 8) || h != header_word(head, 10)) {
        if (error) *error = "frames larger than the 320 x 200 screen";
        return {};
    }
    const size_t area = size_t(w) * size_t(h);
    // Frames as they are in the file (no copies to fill a frame rate), no
    // more than the header names, in bounded time.
    std::string seconds = Recorder::seconds_text(std::max(limits.max_seconds, 0.001));  // 0 would mean none
    std::string cmd = "timeout -s KILL " + seconds + " ffmpeg -nostdin -v error -f flic -i " +
                      shell_quote(fli.string()) + " -fps_mode passthrough -frames:v " + std::to_string(frames) +
                      " -f rawvideo -pix_fmt pal8 - 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        if (error) *error = "cannot run ffmpeg";
        return {};
    }
    std::vector<Picture> out;
    std::vector<uint8_t> buf(area + 1024);
    std::string why;
    for (size_t read = 0; read < frames && std::fread(buf.data(), 1, buf.size(), p) == buf.size(); ++read) {
        Picture pic;
        pic.pixels.assign(buf.begin(), buf.begin() + long(area));
        for (int k = 0; k < 256; ++k) {
            const uint8_t* e = &buf[area + size_t(4 * k)];  // B, G, R, A
            pic.rgb[size_t(3 * k)] = e[2];
            pic.rgb[size_t(3 * k + 1)] = e[1];
            pic.rgb[size_t(3 * k + 2)] = e[0];
        }
        if (!out.empty() && out.back() == pic) continue;
        if (out.size() >= limits.max_pictures) {
            why = "more than " + std::to_string(limits.max_pictures) + " pictures (the limit)";
            break;
        }
        out.push_back(std::move(pic));
    }
    int status = pclose(p);  // stopped early, ffmpeg ends on the closed pipe
    if (why.empty() && WIFEXITED(status) && WEXITSTATUS(status) == 137)
        why = "still decoding after " + seconds + " s (the limit)";
    if (!why.empty()) {
        if (stopped) *stopped = "ffmpeg: " + why;
    } else if (status != 0 && out.empty() && error) {
        *error = "ffmpeg could not decode " + fli.string();
    }
    return out;
}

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
    std::error_code ec;
    if (!fs::is_regular_file(fli, ec)) {
        c.verdict = Verdict::NotFound;
        c.detail = fs::exists(fli, ec) ? "not a file" : "no such file";
        return c;
    }
    {
        std::ifstream in(fli, std::ios::binary);
        std::vector<char> head(128);
        in.read(head.data(), std::streamsize(head.size()));
        if (in.gcount() < 128 || header_word(head, 4) != 0xAF11) {
            c.verdict = Verdict::NotFli;
            c.detail = in.gcount() < 128 ? "shorter than an FLI header" : "no FLI signature (AF11h) in its header";
            return c;
        }
    }
    std::string err, player_stop, ffmpeg_stop;
    auto ours = player_pictures(fli, &err, limits, &player_stop);
    auto theirs = ffmpeg_pictures(fli, &err, limits, &ffmpeg_stop);
    c.player_count = ours.size();
    c.ffmpeg_count = theirs.size();
    if (!err.empty()) {
        c.detail = err;
        return c;
    }
    if (!player_stop.empty() || !ffmpeg_stop.empty()) {
        c.verdict = Verdict::Stopped;
        c.detail = "stopped: " + player_stop + (player_stop.empty() || ffmpeg_stop.empty() ? "" : "; ") + ffmpeg_stop;
        return c;
    }
    size_t n = std::min(ours.size(), theirs.size());
    for (size_t i = 0; i < n; ++i) {
        if (ours[i].pixels != theirs[i].pixels) {
            size_t px = 0;
            while (ours[i].pixels[px] == theirs[i].pixels[px]) ++px;
            c.detail = "picture " + std::to_string(i) + ": first different pixel, number " + std::to_string(px);
            return c;
        }
        auto dac_precision = [](uint8_t a, uint8_t b) { return (a >> 2) == (b >> 2); };
        if (!std::equal(ours[i].rgb.begin(), ours[i].rgb.end(), theirs[i].rgb.begin(), dac_precision)) {
            size_t k = 0;
            while (dac_precision(ours[i].rgb[k], theirs[i].rgb[k])) ++k;
            c.detail = "picture " + std::to_string(i) + ": palette entry " + std::to_string(k / 3) + " differs";
            return c;
        }
    }
    if (ours.size() != theirs.size()) {
        c.detail = "the player shows " + std::to_string(ours.size()) + " pictures, ffmpeg " +
                   std::to_string(theirs.size());
        return c;
    }
    c.same = true;
    c.verdict = Verdict::Same;
    c.detail = std::to_string(n) + " pictures identical";
    return c;
}

}  // namespace flicheck
