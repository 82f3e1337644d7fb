// The video recorder: what a decoder reads back from its files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "host/frontend/automation.h"
#include "host/base/error.h"
#include "host/record/png_io.h"
#include "host/screen/text_screen.h"
#include "host/record/video_out.h"
#include "pc/run_main.h"
#include "player/fli_dat.h"
#include "support/ffmpeg_cli.h"
#include "support/test_machine.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

constexpr double kFrameS = 1.0 / 70;

// A picture as the machine shows it: one byte a pixel, 6-bit DAC.
struct FakeScreen {
    int width, height;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> dac = std::vector<uint8_t>(768);
    bool graphics = true;
    std::vector<uint8_t> cells;  // a text page, when not graphics

    FakeScreen(int w, int h) : width(w), height(h), pixels(size_t(w) * size_t(h)) {
        for (int i = 0; i < 768; ++i) dac[size_t(i)] = uint8_t((i * 7) % 64);
    }
    uint8_t& at(int x, int y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    void colour(int index, uint8_t r, uint8_t g, uint8_t b) {
        dac[size_t(index) * 3] = r;
        dac[size_t(index) * 3 + 1] = g;
        dac[size_t(index) * 3 + 2] = b;
    }
    pc::Screen screen() const {
        pc::Screen s;
        s.graphics = graphics;
        s.mode = graphics ? (width == 320 ? 0x13 : 0x101) : 3;
        s.width = width;
        s.height = height;
        s.pitch = width;
        s.pixels = pixels.data();
        s.dac = dac.data();
        if (!graphics && !cells.empty()) {
            s.text = cells.data();
            s.pixels = nullptr;
        }
        return s;
    }
    // What a lossless recording decodes to.
    std::string rgb() const {
        std::string out;
        for (uint8_t p : pixels) {
            for (int c = 0; c < 3; ++c) out += char(host::dac_to_8bit(dac[size_t(p) * 3 + size_t(c)]));
        }
        return out;
    }
};

std::vector<double> packet_times(const fs::path& file) {
    std::vector<double> t;
    for (const std::string& s : testsupport::probe(file, "v:0", "packet=pts_time")) t.push_back(std::stod(s));
    return t;
}

double duration_s(const fs::path& file) {
    auto d = testsupport::probe(file, "", "format=duration");
    return d.empty() ? -1 : std::stod(d[0]);
}

std::string rgb_of_capture(const fs::path& png) {
    host::IndexedImage img;
    std::string error;
    EXPECT_TRUE(host::read_indexed_png(png, img, &error)) << error;
    std::string out;
    for (uint8_t p : img.pixels) out.append(reinterpret_cast<const char*>(&img.palette[size_t(p) * 3]), 3);
    return out;
}

// Runs emulated time with a retrace every 1/70 s and silence in between.
struct Feeder {
    host::VideoWriter& video;
    uint64_t ns = 0;
    uint64_t samples = 0;
    void until(double s, const FakeScreen& screen) {
        while (double(ns) < s * 1e9 - 1) {
            video.frame(screen.screen(), ns);
            ns += 14285714;
            uint64_t target = ns * 44100 / 1000000000;
            std::vector<int16_t> quiet(size_t(target - samples) * 2, 0);
            video.audio(quiet.data(), target - samples);
            samples = target;
        }
    }
};

// The headless front end, keeping the program's console output to itself.
class QuietFrontend : public host::HeadlessFrontend {
public:
    using HeadlessFrontend::HeadlessFrontend;
    void console(std::string_view) override {}
};

// The mean colour of each cell of a grid laid over a w x h RGB picture.
std::vector<double> cell_means(const std::string& rgb, int w, int h, int columns, int rows) {
    std::vector<double> means(size_t(columns) * size_t(rows) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            size_t cell = (size_t(y * rows / h) * size_t(columns) + size_t(x * columns / w)) * 3;
            for (int c = 0; c < 3; ++c)
                means[cell + size_t(c)] += uint8_t(rgb[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)]);
        }
    }
    const double per_cell = double(w / columns) * double(h / rows);
    for (double& m : means) m /= per_cell;
    return means;
}

// How far a picture scaled to another size is from the original: the cell
// means' distance as a part of the original's own contrast (0 the same,
// about 1 or more for another picture).
double scaled_distance(const std::string& scaled, int sw, int sh, const std::string& original, int ow, int oh) {
    const int columns = 40, rows = 25;
    std::vector<double> a = cell_means(scaled, sw, sh, columns, rows), b = cell_means(original, ow, oh, columns, rows);
    double mean = 0;
    for (double v : b) mean += v / double(b.size());
    double distance = 0, contrast = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        distance += std::abs(a[i] - b[i]);
        contrast += std::abs(b[i] - mean);
    }
    return contrast > 0 ? distance / contrast : distance;
}

class VideoOut : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::have_ffmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    }
    TempDir dir;
};

TEST_F(VideoOut, LosslessRecordingOfAnAnimationIsItsCapturesAtTheirTimesWithTheWavSound) {
    const fs::path mkv = dir.path() / "akt1.mkv";
    const fs::path cap = dir.path() / "cap";
    {
        host::Automation automation({}, cap, dir.path() / "akt1.wav", 44100, mkv);
        automation.open_outputs();
        QuietFrontend fe(automation);
        pc::MachineConfig cfg;
        cfg.drives['D'] = QUARVEL_INTRO;
        cfg.time_limit_s = 60;
        pc::Machine machine(cfg, &fe);
        player::reset_state();
        pc::run_main(player::fli_main, {"D:\\FLI.EXE", "akt1.fli", "intro.dat"});
        fe.finish(machine.screen());
    }

    // The captures and their emulated times.
    std::vector<double> capture_s;
    {
        std::istringstream timing(testsupport::read_file(cap / "timing.tsv"));
        std::string line;
        std::getline(timing, line);  // the heading
        while (std::getline(timing, line)) capture_s.push_back(std::stod(line.substr(line.find('\t') + 1)) / 1000);
    }
    ASSERT_GT(capture_s.size(), 20u) << "an animation of many frames";
    std::string frames = testsupport::decode_rgb24(mkv, dir.path() / "frames.rgb");
    const size_t frame_bytes = 320 * 200 * 3;
    ASSERT_EQ(frames.size(), capture_s.size() * frame_bytes) << "one decoded frame for each picture captured";
    std::vector<double> times = packet_times(mkv);
    ASSERT_EQ(times.size(), capture_s.size());
    int text_screens = 0;
    for (size_t i = 0; i < capture_s.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%06zu.png", i + 1);
        host::IndexedImage img;
        std::string error;
        ASSERT_TRUE(host::read_indexed_png(cap / name, img, &error)) << error;
        const std::string expected = rgb_of_capture(cap / name);
        const std::string frame = frames.substr(i * frame_bytes, frame_bytes);
        if (img.width == 320 && img.height == 200) {
            EXPECT_TRUE(frame == expected) << "frame " << i << " is not capture " << name;
        } else {
            // A text screen, scaled into the animation's 320 x 200.
            ++text_screens;
            EXPECT_LT(scaled_distance(frame, 320, 200, expected, img.width, img.height), 0.1) << "frame " << i;
        }
        EXPECT_NEAR(times[i], capture_s[i], kFrameS / 2) << "frame " << i;
    }
    EXPECT_EQ(text_screens, 1) << "the player ends on its text screen";

    std::string wav = testsupport::read_file(dir.path() / "akt1.wav");
    std::string sound = testsupport::decode_s16(mkv, dir.path() / "sound.raw");
    ASSERT_GT(wav.size(), 44u + 44100u * 4u);
    EXPECT_TRUE(sound == wav.substr(44)) << "decoded " << sound.size() << " bytes, the WAV file " << wav.size() - 44;
    const double wav_s = double(wav.size() - 44) / (44100.0 * 4);
    EXPECT_NEAR(duration_s(mkv), wav_s, kFrameS);
}

TEST_F(VideoOut, AFrameOnlyWhenThePictureChangesAndTheLastLastsToTheEnd) {
    const fs::path mkv = dir.path() / "still.mkv";
    FakeScreen a(320, 200);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) a.at(x, y) = uint8_t(x ^ y);
    FakeScreen b = a;
    b.at(319, 199) = 1;  // one pixel
    FakeScreen c = b;
    c.colour(1, 63, 0, 0);  // the palette alone
    FakeScreen text = c;
    text.graphics = false;

    host::VideoWriter video(mkv, 44100);
    Feeder feed{video};
    feed.until(2, a);
    feed.until(3, b);
    feed.until(4, c);
    feed.until(5, text);
    feed.until(10, b);  // back from text: shown anew
    EXPECT_EQ(video.frames(), 5) << "seven hundred retraces, five pictures";
    EXPECT_FALSE(fs::exists(mkv)) << "the file takes its name when complete";
    video.close(feed.ns);
    EXPECT_EQ(video.width(), 320);
    EXPECT_EQ(video.height(), 200);

    std::string frames = testsupport::decode_rgb24(mkv, dir.path() / "frames.rgb");
    const size_t n = 320 * 200 * 3;
    ASSERT_EQ(frames.size(), 5 * n);
    const std::string expected[] = {a.rgb(), b.rgb(), c.rgb(), std::string(n, '\0'), b.rgb()};
    for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(frames.compare(i * n, n, expected[i]) == 0) << "frame " << i;
    std::vector<double> times = packet_times(mkv);
    ASSERT_EQ(times.size(), 5u);
    const double at[] = {0, 2, 3, 4, 5};
    for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(times[i], at[i], kFrameS) << "frame " << i;
    EXPECT_NEAR(duration_s(mkv), double(feed.ns) / 1e9, 0.001);
    // Shown at 4:3: 320 x 200 pixels are 5:6 wide.
    EXPECT_EQ(testsupport::probe(mkv, "v:0", "stream=sample_aspect_ratio"), std::vector<std::string>{"5:6"});
}

TEST_F(VideoOut, TheFirstPictureSetsTheSizeAndLaterModesAreFittedIntoIt) {
    const fs::path mkv = dir.path() / "modes.mkv";
    FakeScreen text(320, 200);
    text.graphics = false;
    text.colour(0, 0, 0, 0);
    text.colour(14, 63, 63, 21);
    text.cells.assign(host::kTextColumns * host::kTextRows * 2, 0);
    for (int i = 0; i < host::kTextColumns * host::kTextRows; ++i) {
        text.cells[size_t(2 * i)] = uint8_t(i % 7 ? 'A' + i % 26 : ' ');
        text.cells[size_t(2 * i + 1)] = 0x0E;  // yellow on black
    }
    FakeScreen vesa(640, 480);
    vesa.colour(5, 10, 20, 30);
    std::fill(vesa.pixels.begin(), vesa.pixels.end(), uint8_t(5));
    FakeScreen small(320, 200);  // blocks of 40 x 40 pixels in two colours
    small.colour(1, 63, 0, 0);
    small.colour(2, 0, 0, 63);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) small.at(x, y) = uint8_t((x / 40 + y / 40) % 2 + 1);

    host::VideoWriter video(mkv, 44100);
    Feeder feed{video};
    feed.until(1, text);  // before any graphics mode: held until the size is known
    feed.until(2, vesa);
    feed.until(3, small);
    video.close(feed.ns);
    EXPECT_EQ(video.width(), 640);
    EXPECT_EQ(video.height(), 480);
    EXPECT_EQ(video.frames(), 3);

    std::vector<double> times = packet_times(mkv);
    ASSERT_EQ(times.size(), 3u);
    EXPECT_NEAR(times[0], 0, kFrameS);
    EXPECT_NEAR(times[1], 1, kFrameS);
    EXPECT_NEAR(times[2], 2, kFrameS);
    std::string frames = testsupport::decode_rgb24(mkv, dir.path() / "frames.rgb");
    const size_t n = 640 * 480 * 3;
    ASSERT_EQ(frames.size(), 3 * n);
    // The text page as the VGA draws it, scaled into 640 x 480.
    host::TextPicture page;
    host::TextCursor cursor;
    host::render_text(text.cells.data(), cursor, text.dac.data(), true, page);
    FakeScreen drawn(host::kTextWidth, host::kTextHeight);
    drawn.pixels = page.pixels;
    drawn.dac.assign(page.palette.begin(), page.palette.end());
    EXPECT_LT(scaled_distance(frames.substr(0, n), 640, 480, drawn.rgb(), drawn.width, drawn.height), 0.1);
    EXPECT_TRUE(frames.compare(n, n, vesa.rgb()) == 0);
    // 320 x 200 fills the 640 x 480 picture: each block keeps its colour.
    auto at = [&](int x, int y) {
        size_t i = 2 * n + (size_t(y) * 640 + size_t(x)) * 3;
        return std::to_string(uint8_t(frames[i])) + "," + std::to_string(uint8_t(frames[i + 1])) + "," +
               std::to_string(uint8_t(frames[i + 2]));
    };
    for (int by = 0; by < 5; ++by) {
        for (int bx = 0; bx < 8; ++bx) {
            bool red = (bx + by) % 2 == 0;
            EXPECT_EQ(at(bx * 80 + 40, by * 96 + 48), red ? "255,0,0" : "0,0,255") << bx << "," << by;
        }
    }

    // A run that never leaves text mode: the video takes the text screen's size.
    const fs::path only_text = dir.path() / "text.mkv";
    host::VideoWriter text_video(only_text, 44100);
    Feeder text_feed{text_video};
    text_feed.until(8, text);
    text_video.close(text_feed.ns);
    EXPECT_EQ(text_video.width(), host::kTextWidth);
    EXPECT_EQ(text_video.height(), host::kTextHeight);
    EXPECT_EQ(text_video.frames(), 1);
    std::string text_frames = testsupport::decode_rgb24(only_text, dir.path() / "text.rgb");
    EXPECT_TRUE(text_frames == drawn.rgb()) << "the text screen pixel for pixel";
    EXPECT_NEAR(duration_s(only_text), double(text_feed.ns) / 1e9, 0.001);
}

TEST_F(VideoOut, ToShareItIsFourToThreeWithSquarePixelsScaledSharp) {
    struct Case {
        int w, h, out_w, out_h;
    } cases[] = {{320, 200, 960, 720}, {640, 480, 1280, 960}};
    for (const Case& c : cases) {
        const fs::path mp4 = dir.path() / ("share" + std::to_string(c.w) + ".mp4");
        // Columns one pixel wide on the left, bands ten rows high on the right.
        FakeScreen s(c.w, c.h);
        s.colour(0, 0, 0, 0);
        s.colour(1, 63, 63, 63);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) s.at(x, y) = uint8_t(x < c.w / 2 ? x % 2 : (y / 10) % 2);
        {
            host::VideoWriter video(mp4, 44100);
            Feeder feed{video};
            feed.until(1, s);
            video.close(feed.ns);
            EXPECT_EQ(video.width(), c.out_w);
            EXPECT_EQ(video.height(), c.out_h);
        }
        EXPECT_EQ(testsupport::probe(mp4, "", "stream=codec_name,pix_fmt,sample_aspect_ratio"),
                  (std::vector<std::string>{"h264,1:1,yuv420p", "aac"}));
        std::string rgb = testsupport::decode_rgb24(mp4, dir.path() / "share.rgb");
        // The picture, and once more where it is held past the sound.
        ASSERT_EQ(rgb.size(), 2 * size_t(c.out_w) * size_t(c.out_h) * 3);
        auto luma = [&](int x, int y) { return uint8_t(rgb[(size_t(y) * size_t(c.out_w) + size_t(x)) * 3 + 1]); };
        const int k = c.out_w / c.w;
        // Every source column becomes k whole columns of its own colour.
        int blurred = 0;
        for (int x = 0; x < c.out_w / 2 - k; ++x) {
            int want = (x / k) % 2 ? 255 : 0;
            blurred += std::abs(luma(x, c.out_h / 2) - want) > 48;
        }
        EXPECT_EQ(blurred, 0) << c.w << " x " << c.h;
        // Rows scale by a fraction: at most one row between two bands is mixed.
        int mixed = 0;
        for (int y = 0; y < c.out_h; ++y) {
            int v = luma(c.out_w * 3 / 4, y);
            mixed += v > 48 && v < 207;
        }
        EXPECT_LE(mixed, c.h / 10) << c.w << " x " << c.h;
    }

    // Colours come back as the DAC gave them (the matrix the picture is
    // tagged with is the one it was converted with).
    const fs::path mp4 = dir.path() / "colours.mp4";
    FakeScreen s(320, 200);
    const uint8_t dac[][3] = {{63, 32, 0}, {0, 40, 63}, {20, 63, 10}, {50, 10, 45}};
    for (int i = 0; i < 4; ++i) s.colour(i, dac[i][0], dac[i][1], dac[i][2]);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) s.at(x, y) = uint8_t(x / 80);
    {
        host::VideoWriter video(mp4, 44100);
        Feeder feed{video};
        feed.until(0.5, s);
        video.close(feed.ns);
    }
    std::string rgb = testsupport::decode_rgb24(mp4, dir.path() / "colours.rgb");
    ASSERT_EQ(rgb.size(), size_t(2 * 960 * 720 * 3));  // the picture, and again where it is held
    for (int i = 0; i < 4; ++i) {
        const size_t at = (size_t(360) * 960 + size_t(i * 240 + 120)) * 3;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(uint8_t(rgb[at + size_t(c)]), host::dac_to_8bit(dac[i][c]), 6)
                << "colour " << i << " channel " << c;
    }
}

TEST_F(VideoOut, PictureAndSoundStayTogetherInMkvMp4AndMov) {
    // Black and silent, then at 3 s a white screen and a loud tone together.
    for (const char* name : {"sync.mkv", "sync.mp4", "sync.mov"}) {
        const fs::path file = dir.path() / name;
        uint64_t samples = 0;
        auto record = [&](const fs::path& to) {
            FakeScreen dark(320, 200), light(320, 200);
            dark.colour(0, 0, 0, 0);
            light.colour(0, 63, 63, 63);
            samples = 0;
            host::VideoWriter video(to, 44100);
            for (uint64_t ns = 0; ns < 5'000'000'000ULL; ns += 14285714) {
                const bool on = ns >= 3'000'000'000ULL;
                video.frame((on ? light : dark).screen(), ns);
                uint64_t target = (ns + 14285714) * 44100 / 1000000000;
                std::vector<int16_t> chunk;
                for (uint64_t i = samples; i < target; ++i) {
                    int16_t v = i >= 3 * 44100 ? int16_t((i / 50) % 2 ? 12000 : -12000) : 0;
                    chunk.push_back(v);
                    chunk.push_back(v);
                }
                video.audio(chunk.data(), target - samples);
                samples = target;
            }
            video.close(5'000'000'000ULL);
        };
        record(file);
        // The sound is encoded beside the pictures: its packets still go to
        // the same places, however the two take turns.
        if (std::string(name) != "sync.mkv") {  // (Matroska files carry a random identifier)
            const fs::path again = dir.path() / (std::string("again-") + name);
            record(again);
            EXPECT_TRUE(testsupport::read_file(file) == testsupport::read_file(again)) << name;
        }
        auto frames = testsupport::probe(file, "v:0", "frame=pts_time");
        // Files to share hold the last picture a second past the sound, written once more there.
        ASSERT_EQ(frames.size(), std::string(name) == "sync.mkv" ? 2u : 3u) << name;
        const double picture_s = std::stod(frames[1]);
        std::string sound = testsupport::decode_s16(file, dir.path() / "sync.raw");
        size_t loud = 0;
        while (loud + 1 < sound.size() / 2 &&
               std::abs(int16_t(uint8_t(sound[2 * loud]) | uint8_t(sound[2 * loud + 1]) << 8)) < 3000)
            ++loud;
        const double sound_s = double(loud / 2) / 44100;
        EXPECT_NEAR(picture_s, 3.0, kFrameS) << name;
        EXPECT_NEAR(sound_s, picture_s, kFrameS) << name;
        // The lossless file ends with its sound; the others hold the last
        // picture a second longer (and a frame, and the sound encoder's last frame).
        const double held_s = std::string(name) == "sync.mkv" ? 0 : 1.0;
        EXPECT_GE(duration_s(file), double(samples) / 44100 + held_s - kFrameS) << name;
        EXPECT_LE(duration_s(file), double(samples) / 44100 + held_s + (held_s ? 0.04 : 0) + kFrameS) << name;
    }
}

// Refused before the run, by VideoWriter::check as by the writer itself:
// names and containers it cannot write, in one line of its own each time,
// leaving nothing behind.
TEST_F(VideoOut, RefusesWhatItCannotWriteBeforeTheRunAndLeavesNoFile) {
    struct Case {
        std::string name;
        std::string says;
        bool lists_supported;
    } cases[] = {
        {"a.xyz", "unknown container '.xyz'", true},
        {"noext", "unknown container", true},
        {"a.wav", "holds no pictures", true},
        {"a.png", "the container image2 holds no sound", true},
        {"a.jpg", "the container image2 holds no sound", true},
        {"a.gif", "the container gif holds no sound", true},
        {"a.m3u8", "the container hls writes files of its own beside the one named", true},
        {"a.mpd", "the container dash writes files of its own beside the one named", true},
        {"a.mxf", "takes mpeg2video pictures, whose fixed frame rate cannot keep the run's picture times", true},
        {"missing/a.mkv", "No such file or directory", false},
        {"folder.mkv", "Is a directory", false},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Containers whose default encoders this build of the library may lack.
    if (!avcodec_find_encoder(AV_CODEC_ID_AMR_NB)) all.push_back({"a.3gp", "has no amr_nb encoder", true});
    // Opus takes 48 kHz and less, never 44.1 kHz.
    if (avcodec_find_encoder(AV_CODEC_ID_VP9) && avcodec_find_encoder(AV_CODEC_ID_OPUS))
        all.push_back({"a.webm", "does not take the machine's 44100 Hz sound", true});
    fs::create_directories(dir.path() / "folder.mkv");
    for (const Case& c : all) {
        for (int opening = 0; opening < 2; ++opening) {
            SCOPED_TRACE(c.name + (opening ? " opened" : " checked"));
            try {
                if (opening) host::VideoWriter video(dir.path() / c.name, 44100);
                else host::VideoWriter::check(dir.path() / c.name, 44100);
                ADD_FAILURE() << c.name << " was accepted";
            } catch (const host::Error& e) {
                std::string what = e.what();
                EXPECT_NE(what.find(c.says), std::string::npos) << what;
                EXPECT_NE(what.find((dir.path() / c.name).string()), std::string::npos) << what;
                EXPECT_EQ(what.find('\n'), std::string::npos) << what;
                if (c.lists_supported) {
                    EXPECT_NE(what.find(".mkv (lossless"), std::string::npos) << what;
                    EXPECT_NE(what.find(".mp4 (H.264"), std::string::npos) << what;
                }
            }
        }
    }
    fs::remove(dir.path() / "folder.mkv");
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // A recording that does not complete leaves nothing behind.
    {
        host::VideoWriter video(dir.path() / "cut.mkv", 44100);
        FakeScreen s(320, 200);
        Feeder feed{video};
        feed.until(1, s);
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Targets of other kinds get a whole video where they belong: a FIFO's
// reader gets it all (Matroska without its index, MP4 in fragments), a link
// keeps being a link to the new video, MPEG-TS holds H.264 and its sound.
TEST_F(VideoOut, EachKindOfTargetGetsAVideoWhereItBelongs) {
    struct Case {
        const char* what;
        std::string target;   // what the recorder is told
        std::string decoded;  // what ffprobe reads afterwards
        const char* video_codec;
        bool fifo;
    } cases[] = {
        {"Matroska into a FIFO", "fifo.mkv", "piped", "ffv1", true},
        {"MP4 into a FIFO", "fifo.mp4", "piped", "h264", true},
        {"Matroska through a link", "link.mkv", "real/video.mkv", "ffv1", false},
        {"MPEG-TS", "a.ts", "a.ts", "h264", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        const fs::path target = d.path() / c.target;
        std::thread reader;
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0);
            reader = std::thread([&] { d.write("piped", testsupport::read_file(target)); });
        }
        if (c.target == "link.mkv") {
            fs::create_directories(d.path() / "real");
            d.write("real/video.mkv", "an earlier video");
            fs::create_symlink("real/video.mkv", target);
        }
        {
            host::VideoWriter video(target, 44100);
            FakeScreen s(320, 200);
            Feeder feed{video};
            feed.until(0.5, s);
            s.at(10, 10) = 9;
            feed.until(1, s);
            video.close(feed.ns);
        }
        if (reader.joinable()) reader.join();
        const fs::path file = d.path() / c.decoded;
        // (MPEG-TS lists each stream again under its program.)
        auto video_codec = testsupport::probe(file, "v:0", "stream=codec_name");
        auto audio = testsupport::probe(file, "a:0", "stream=codec_type");
        ASSERT_FALSE(video_codec.empty());
        EXPECT_EQ(video_codec[0], c.video_codec);
        ASSERT_FALSE(audio.empty());
        EXPECT_EQ(audio[0], "audio");
        // Two pictures; a file to share has the last once more, held past the sound.
        EXPECT_EQ(packet_times(file).size(), std::string(c.video_codec) == "ffv1" ? 2u : 3u);
        // A pipe's Matroska says no duration: the sound tells it.
        const std::string sound = testsupport::decode_s16(file, dir.path() / "sound.raw");
        EXPECT_NEAR(double(sound.size()) / (44100.0 * 4), 1.0, 0.05);
        if (c.fifo) {
            EXPECT_TRUE(fs::is_fifo(target));
        }
        if (c.target == "link.mkv") {
            EXPECT_TRUE(fs::is_symlink(target));
        }
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(d.path())) names.insert(e.path().filename().string());
        EXPECT_EQ(names.size(), c.fifo ? 2u : 1u + (c.target == "link.mkv")) << "no temporary file left";
    }
}

}  // namespace

// To share, every picture comes back, decoded, as its enlargement to the
// video's size within what the codec loses: blocks of colours from all over
// the palette, a gradient through it, one-pixel lines and a checkerboard,
// rings of colours, the rings with a band of rows changed, the same in
// other colours.
// Columns repeat whole; a row of the video shows the source row under it,
// or a colour between it and its neighbour where the height is reached by
// a fraction of a row.
TEST_F(VideoOut, ToShareEachPictureComesBackAsItsEnlargement) {
    struct Case {
        int w, h, out_w, out_h;
    } cases[] = {{320, 200, 960, 720}, {640, 480, 1280, 960}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        std::vector<FakeScreen> pictures(6, FakeScreen(c.w, c.h));
        for (int i = 0; i < 256; ++i) {
            pictures[0].colour(i, uint8_t((i * 37) % 64), uint8_t((i * 11) % 64), uint8_t((i * 23) % 64));
            pictures[1].colour(i, uint8_t(i / 4), uint8_t(63 - i / 4), uint8_t((i / 2) % 64));
            pictures[2].colour(i, uint8_t(i % 2 ? 63 : 0), uint8_t(i % 2 ? 63 : 0), uint8_t(i % 2 ? 63 : 10));
            pictures[3].colour(i, uint8_t((i * 5) % 64), uint8_t((i * 3) % 64), uint8_t(i % 64));
        }
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                pictures[0].at(x, y) = uint8_t(((x / 8) * 31 + (y / 8) * 17) % 256);
                pictures[1].at(x, y) = uint8_t((x * 256 / c.w + y) % 256);
                pictures[2].at(x, y) = uint8_t(x < c.w / 2 ? (x + y) % 2 : (y / 3) % 2);
                pictures[3].at(x, y) = uint8_t((x * x + y * y) / 997 % 256);
            }
        }
        // A band of rows changed, as an animation's frame changes a part;
        // then the same pixels in other colours.
        pictures[4] = pictures[3];
        for (int y = c.h / 2; y < c.h / 2 + 6; ++y)
            for (int x = c.w / 4; x < c.w; ++x) pictures[4].at(x, y) = uint8_t(255 - pictures[3].at(x, y));
        pictures[5] = pictures[4];
        for (int i = 0; i < 256; ++i)
            pictures[5].colour(i, uint8_t(63 - (i * 5) % 64), uint8_t(63 - (i * 3) % 64), uint8_t(63 - i % 64));
        const fs::path mp4 = dir.path() / ("pictures" + std::to_string(c.w) + ".mp4");
        {
            host::VideoWriter video(mp4, 44100);
            Feeder feed{video};
            for (size_t i = 0; i < pictures.size(); ++i) feed.until(0.25 * double(i + 1), pictures[i]);
            video.close(feed.ns);
        }
        std::string rgb = testsupport::decode_rgb24(mp4, dir.path() / "pictures.rgb");
        const size_t frame = size_t(c.out_w) * size_t(c.out_h) * 3;
        ASSERT_EQ(rgb.size(), (pictures.size() + 1) * frame) << "each picture once, the last once more";
        for (size_t i = 0; i < pictures.size(); ++i) {
            SCOPED_TRACE("picture " + std::to_string(i));
            const std::string want = pictures[i].rgb();
            double squares = 0;
            for (int y = 0; y < c.out_h; ++y) {
                // The source rows on either side of the row's middle.
                const double middle = (y + 0.5) * c.h / c.out_h;
                const int r0 = std::clamp(int(std::floor(middle - 0.5)), 0, c.h - 1);
                const int r1 = std::clamp(int(std::floor(middle + 0.5)), 0, c.h - 1);
                for (int x = 0; x < c.out_w; ++x) {
                    const size_t sx = size_t(x * c.w / c.out_w);
                    for (int k = 0; k < 3; ++k) {
                        const int v =
                            uint8_t(rgb[i * frame + (size_t(y) * size_t(c.out_w) + size_t(x)) * 3 + size_t(k)]);
                        const int a = uint8_t(want[(size_t(r0) * size_t(c.w) + sx) * 3 + size_t(k)]);
                        const int b = uint8_t(want[(size_t(r1) * size_t(c.w) + sx) * 3 + size_t(k)]);
                        const double d = std::max({0, v - std::max(a, b), std::min(a, b) - v});
                        squares += d * d;
                    }
                }
            }
            const double psnr = 10 * std::log10(255.0 * 255.0 / (squares / double(frame)));
            EXPECT_GT(psnr, 30.0);
        }
    }
}
