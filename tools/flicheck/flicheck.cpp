#include "flicheck/flicheck.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>

#include "host/png_io.h"
#include "pc/machine.h"
#include "player/fli_dat.h"

namespace fs = std::filesystem;

namespace flicheck {

namespace {

std::vector<Picture> dedupe(std::vector<Picture> in) {
    std::vector<Picture> out;
    for (auto& p : in) {
        if (out.empty() || !(out.back() == p)) out.push_back(std::move(p));
    }
    return out;
}

// Keeps the picture each time the player halts to wait for its next frame:
// then the frame before is complete, palette included.
class Recorder : public pc::Frontend {
public:
    int w = 320, h = 200;
    std::vector<Picture> pictures;
    void waiting(pc::Machine& m) override { take(m.screen()); }
    void take(const pc::Screen& s) {
        if (!s.graphics || s.width != 320 || s.height != 200) return;
        Picture p;
        for (int y = 0; y < h; ++y) p.pixels.insert(p.pixels.end(), s.pixels + y * 320, s.pixels + y * 320 + w);
        for (int i = 0; i < 768; ++i) p.rgb[size_t(i)] = host::dac_to_8bit(s.dac[i]);
        if (pictures.empty() || !(pictures.back() == p)) pictures.push_back(std::move(p));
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

std::vector<Picture> player_pictures(const fs::path& fli, std::string* error) {
    std::ifstream in(fli, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() < 128) {
        if (error) *error = fli.string() + ": not an FLI file";
        return {};
    }
    // Every frame waits at least one tick, so each one is seen complete; the
    // pictures themselves do not depend on the speed.
    if (bytes[16] == 0 && bytes[17] == 0) bytes[16] = 1;
    Scratch scratch;
    std::ofstream(scratch.dir / "CHECK.FLI", std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));

    Recorder rec;
    frame_size(bytes, rec.w, rec.h);
    pc::MachineConfig cfg;
    cfg.drives['D'] = scratch.dir;
    cfg.call_cost = 0;  // time passes only while the player waits: no half-drawn frames
    cfg.time_limit_s = 24 * 3600;
    pc::Machine machine(cfg, &rec);
    char prog[] = "D:\\FLI.EXE", mad[] = "MAD", name[] = "check.fli";
    char* argv[] = {prog, mad, name, nullptr};
    try {
        player::fli_main(3, argv);
    } catch (const pc::ProgramExit&) {
    }
    rec.take(machine.screen());  // the last frame, left on the screen by MAD
    return rec.pictures.empty() ? rec.pictures
                                : std::vector<Picture>(rec.pictures.begin() + 1, rec.pictures.end());
}

std::vector<Picture> ffmpeg_pictures(const fs::path& fli, std::string* error) {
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
    std::string cmd = "ffmpeg -nostdin -v error -f flic -i " + shell_quote(fli.string()) +
                      " -f rawvideo -pix_fmt pal8 - 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        if (error) *error = "cannot run ffmpeg";
        return {};
    }
    std::vector<Picture> out;
    std::vector<uint8_t> buf(area + 1024);
    while (out.size() < frames && std::fread(buf.data(), 1, buf.size(), p) == buf.size()) {
        Picture pic;
        pic.pixels.assign(buf.begin(), buf.begin() + long(area));
        for (int k = 0; k < 256; ++k) {
            const uint8_t* e = &buf[area + size_t(4 * k)];  // B, G, R, A
            pic.rgb[size_t(3 * k)] = e[2];
            pic.rgb[size_t(3 * k + 1)] = e[1];
            pic.rgb[size_t(3 * k + 2)] = e[0];
        }
        out.push_back(std::move(pic));
    }
    while (std::fread(buf.data(), 1, buf.size(), p) > 0) {
    }
    int status = pclose(p);
    if (status != 0 && out.empty() && error) *error = "ffmpeg could not decode " + fli.string();
    return dedupe(std::move(out));
}

const char* verdict_text(Verdict v) {
    switch (v) {
    case Verdict::Same: return "same";
    case Verdict::Different: return "DIFFERENT";
    case Verdict::NotFound: return "not found";
    case Verdict::NotFli: return "not an FLI file";
    }
    return "?";
}

Comparison compare(const fs::path& fli) {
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
    std::string err;
    auto ours = player_pictures(fli, &err);
    auto theirs = ffmpeg_pictures(fli, &err);
    c.player_count = ours.size();
    c.ffmpeg_count = theirs.size();
    if (!err.empty()) {
        c.detail = err;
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
