/*
 * Forwards VideoWriter's work through the table of function pointers that the video module hands
 * out. The first call loads the module, and the table then serves the rest of the process. A
 * failure crosses the module's edge as false or null with a message, and becomes a host::Error on
 * this side. The encoder is made and destroyed inside the module; the writer holds just its
 * pointer.
 */
#include "host/record/video_out.h"

#include <mutex>

#include "host/base/error.h"
#include "host/base/module.h"
#include "host/record/video_module.h"

namespace host {

namespace fs = std::filesystem;

namespace {

const VideoModule& module() {
    static const VideoModule* loaded = nullptr;
    static std::string failure;
    static std::once_flag once;
    // The statics outlive the call, so a failed load is not tried again: later calls find `loaded`
    // null and throw with the same kept text.
    std::call_once(once, [] {
        auto entry = reinterpret_cast<const VideoModule* (*)()>(
            module_entry(QUARVEL_VIDEO_MODULE_NAME, QUARVEL_VIDEO_MODULE_ENTRY, &failure));
        if (entry) loaded = entry();
    });
    if (!loaded) throw Error("video recording is not available: " + failure);
    return *loaded;
}

}  // namespace

VideoFormat video_format_for(const fs::path& path, int audio_rate) {
    VideoFormat f;
    std::string error;
    if (!module().format_for(path.c_str(), audio_rate, &f, &error)) throw Error(error);
    return f;
}

VideoWriter::VideoWriter(const fs::path& path, int audio_rate) {
    std::string error;
    encoder_ = module().open(path.c_str(), audio_rate, &error);
    if (!encoder_) throw Error(error);
}

VideoWriter::~VideoWriter() {
    // A constructor that threw never gets here, so the module is already loaded and module() does
    // not throw inside the destructor.
    if (encoder_) module().destroy(encoder_);
}

void VideoWriter::frame(const pc::Screen& screen, uint64_t now_ns) {
    std::string error;
    if (!module().frame(encoder_, &screen, now_ns, &error)) throw Error(error);
}

void VideoWriter::audio(const int16_t* frames, size_t count) {
    std::string error;
    if (!module().audio(encoder_, frames, count, &error)) throw Error(error);
}

void VideoWriter::close(uint64_t end_ns) {
    std::string error;
    if (!module().close(encoder_, end_ns, &error)) throw Error(error);
}

VideoFormat VideoWriter::format() const {
    VideoFormat f;
    int frames = 0, w = 0, h = 0;
    // state() reports all four values in one call; those not asked for land in locals and are
    // dropped.
    module().state(encoder_, &f, &frames, &w, &h);
    return f;
}

int VideoWriter::frames() const {
    VideoFormat f;
    int n = 0, w = 0, h = 0;
    module().state(encoder_, &f, &n, &w, &h);
    return n;
}

int VideoWriter::width() const { return size().first; }
int VideoWriter::height() const { return size().second; }

std::pair<int, int> VideoWriter::size() const {
    VideoFormat f;
    int n = 0, w = 0, h = 0;
    module().state(encoder_, &f, &n, &w, &h);
    return {w, h};
}

}  // namespace host
