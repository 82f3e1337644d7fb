// A video file of a run: every picture the screen showed, at the emulated
// time of the retrace that showed it, and every sound the chip played, written
// with FFmpeg's libraries. The container follows the file's extension:
//   .mkv  lossless: FFV1 pictures (the screen's pixels as they are, with a
//         pixel aspect that shows them at 4:3) and FLAC sound;
//   .mp4  for sharing: H.264 (4:2:0, no B-frames) scaled to 4:3 with square
//         pixels by a whole factor, the sharp way the window scales, and AAC;
//   other extensions FFmpeg knows: that container's default codecs, scaled
//         as for .mp4 (H.264 in place of MPEG-1/2 video, whose fixed frame
//         rate cannot keep the pictures' times). Only containers of one
//         file that hold pictures and sound are taken: no playlists, no
//         picture series.
// Frames have variable duration with exact timestamps: a picture that stays
// costs nothing until it changes. Text screens are drawn as the capture draws
// them (720 x 400, the cursor shown steadily). The video's size is that of
// the first graphics mode shown; pictures of other sizes (text screens, a
// later mode) are scaled into it, the sharp way.
// The file is written as an OutputFile: under a temporary name beside the
// final one (a link followed), taking its name only when complete; a pipe or
// a device is written in place (Matroska then without its index, MP4 in
// fragments). FFmpeg's own messages are never written out; what it says
// about a failure is part of the one-line error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "pc/frontend.h"

namespace host {

// What a video file will contain, decided from its name alone.
struct VideoFormat {
    std::string container;     // FFmpeg's short name: "matroska", "mp4", ...
    std::string video_codec;   // encoder names: "ffv1", "libx264", ...
    std::string audio_codec;   // empty: the container takes no sound
    bool native_size = false;  // pictures keep their own pixel count
};

// Throws host::Error naming the supported choices when the extension is
// unknown, the container holds no pictures or no sound or writes files of
// its own, an encoder is missing, the sound encoder does not take
// `audio_rate` or the encoders and the container refuse to start; also when
// `path` cannot be written (a folder, a folder that does not exist). Tries
// the encoders out, writing nothing.
VideoFormat video_format_for(const std::filesystem::path& path, int audio_rate);

class VideoEncoder;

class VideoWriter {
public:
    // What video_format_for checks, before a run. Throws host::Error.
    static void check(const std::filesystem::path& path, int audio_rate) { video_format_for(path, audio_rate); }
    // Opens the file. Throws host::Error.
    VideoWriter(const std::filesystem::path& path, int audio_rate);
    // An unfinished file is dropped: the target stays as it was.
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // At every vertical retrace: a new frame when the picture changed
    // (pixels, palette, mode or text page).
    // Throws host::Error when writing fails.
    void frame(const pc::Screen& screen, uint64_t now_ns);
    // Interleaved stereo frames at the audio rate, from emulated time 0.
    void audio(const int16_t* frames, size_t count);
    // Ends the last picture at `end_ns` (or where the sound ends, if later),
    // completes the file and gives it its name. Throws host::Error.
    void close(uint64_t end_ns);

    VideoFormat format() const;
    // Frames written so far.
    int frames() const;
    // Width and height of the video's pictures (0 until the first one).
    int width() const;
    int height() const;

private:
    std::pair<int, int> size() const;
    VideoEncoder* encoder_ = nullptr;  // inside the module
};

}  // namespace host
