// The video recorder lives in a module of its own, loaded only when a run
// records: FFmpeg's libraries are many, and a program that does not record
// should not wait for them to load. This is the module's side of the link;
// host/record/video_out.h is the host's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "host/record/video_out.h"

namespace host {

// Throws host::Error as video_format_for does.
VideoFormat encoder_format_for(const std::filesystem::path& path, int audio_rate);

// What VideoWriter does, inside the module.
class VideoEncoder {
public:
    VideoEncoder(const std::filesystem::path& path, int audio_rate);
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    void frame(const pc::Screen& screen, uint64_t now_ns);
    void audio(const int16_t* frames, size_t count);
    void close(uint64_t end_ns);
    const VideoFormat& format() const;
    int frames() const;
    int width() const;
    int height() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The module's entry points. A failure comes back as false with `error`
// set: nothing is thrown across the module's edge.
struct VideoModule {
    bool (*format_for)(const char* path, int audio_rate, VideoFormat* format, std::string* error);
    VideoEncoder* (*open)(const char* path, int audio_rate, std::string* error);
    bool (*frame)(VideoEncoder* encoder, const pc::Screen* screen, uint64_t now_ns, std::string* error);
    bool (*audio)(VideoEncoder* encoder, const int16_t* frames, size_t count, std::string* error);
    bool (*close)(VideoEncoder* encoder, uint64_t end_ns, std::string* error);
    void (*destroy)(VideoEncoder* encoder);
    // format(), frames(), width(), height() of the encoder.
    void (*state)(const VideoEncoder* encoder, VideoFormat* format, int* frames, int* width, int* height);
};

}  // namespace host

// The one symbol the module exports.
extern "C" const host::VideoModule* quarvel_video_module();
#define QUARVEL_VIDEO_MODULE_ENTRY "quarvel_video_module"
