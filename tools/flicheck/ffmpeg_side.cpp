// ffmpeg's flic demuxer and decoder as the check uses them, in a module of
// their own (FFmpeg's libraries are many and take long to load): the check
// loads it on the thread that decodes, while the player's side starts.
#include "flicheck/ffmpeg_side.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace fs = std::filesystem;

namespace flicheck {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// The file as ffmpeg's demuxer reads it, through reads of our own: a frame
// record is read whole, in one request, and one that claims more than
// kMaxChunk is refused before any of it is read, whatever its header says.
// The player reads at most a frame buffer of such a frame and steps over
// the rest.
struct Source {
    static constexpr int kMaxChunk = 16 << 20;
    int fd = -1;
    int64_t pos = 0, size = 0;
    int refused = 0;  // the size of a read refused, or 0

    static int read(void* opaque, uint8_t* buf, int n) {
        auto* s = static_cast<Source*>(opaque);
        if (n > kMaxChunk) {
            s->refused = n;
            return AVERROR(EFBIG);
        }
        const ssize_t got = ::pread(s->fd, buf, size_t(n), s->pos);
        if (got < 0) return AVERROR(errno);
        if (got == 0) return AVERROR_EOF;
        s->pos += got;
        return int(got);
    }
    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* s = static_cast<Source*>(opaque);
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return s->size;
        case SEEK_SET: s->pos = offset; break;
        case SEEK_CUR: s->pos += offset; break;
        case SEEK_END: s->pos = s->size + offset; break;
        default: return AVERROR(EINVAL);
        }
        return s->pos;
    }
};

// ffmpeg's flic demuxer and decoder on the file. As its command-line
// program does, a frame it cannot decode is passed over.
class FlicDecoder {
public:
    FlicDecoder(const fs::path& fli, int frames, int width, int height, Clock::time_point deadline, double max_seconds)
        : name_(fli.string()), deadline_(deadline), max_seconds_(max_seconds), frames_(frames), width_(width),
          height_(height), last_(width, height) {
        av_log_set_level(AV_LOG_QUIET);
        source_.fd = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (source_.fd >= 0 && ::fstat(source_.fd, &st) == 0) source_.size = st.st_size;
        constexpr int kBuffer = 1 << 15;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
        io_ = buffer ? avio_alloc_context(buffer, kBuffer, 0, &source_, Source::read, nullptr, Source::seek) : nullptr;
        if (!io_) av_free(buffer);
        format_ = io_ ? avformat_alloc_context() : nullptr;
        if (format_) {
            format_->pb = io_;
            format_->flags |= AVFMT_FLAG_CUSTOM_IO;
        }
        // On failure avformat_open_input frees the context (not our reader).
        if (source_.fd < 0 || !format_ ||
            avformat_open_input(&format_, "", av_find_input_format("flic"), nullptr) < 0 || format_->nb_streams < 1) {
            failed_ = true;
            return;
        }
        const AVCodecParameters* par = format_->streams[0]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        codec_ = codec ? avcodec_alloc_context3(codec) : nullptr;
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (!codec_ || !packet_ || !frame_ || avcodec_parameters_to_context(codec_, par) < 0 ||
            avcodec_open2(codec_, codec, nullptr) < 0)
            failed_ = true;
    }

    ~FlicDecoder() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&codec_);
        avformat_close_input(&format_);
        if (io_) av_freep(&io_->buffer);
        avio_context_free(&io_);
        if (source_.fd >= 0) ::close(source_.fd);
    }
    FlicDecoder(const FlicDecoder&) = delete;
    FlicDecoder& operator=(const FlicDecoder&) = delete;

    // The next picture that differs from the one before, as it differs,
    // into `out`; false at the end (of the frames the header names, of the
    // file, or of the time), when finish() tells which, or once `quit` is set.
    bool next(Change& out, const std::atomic<bool>& quit) {
        while (!failed_ && stopped_.empty() && decoded_ < frames_ && !quit.load(std::memory_order_relaxed)) {
            if (Clock::now() > deadline_) {
                stopped_ = "ffmpeg: still decoding after " + seconds_text(max_seconds_) + " s (the limit)";
                break;
            }
            if (!decode_one()) {
                if (source_.refused)
                    stopped_ = "ffmpeg: a frame of " + std::to_string(source_.refused >> 20) + " MB, more than the " +
                               std::to_string(Source::kMaxChunk >> 20) + " MB the check reads of one (the limit)";
                ended_ = true;
                break;
            }
            ++decoded_;
            if (frame_->format != AV_PIX_FMT_PAL8 || frame_->width != width_ || frame_->height != height_) {
                error_ = "ffmpeg decodes " + name_ + " as other than " + std::to_string(width_) + " x " +
                         std::to_string(height_) + " pixels of 256 colours";
                break;
            }
            const bool taken = take(out);
            // Unreferenced at once, the decoder draws the next frame in place.
            av_frame_unref(frame_);
            if (taken) return true;
        }
        return false;
    }

    void finish(std::string* error, std::string* stopped) const {
        *error = error_;
        *stopped = stopped_;
        if (error->empty() && stopped->empty() && count_ == 0 && (failed_ || ended_))
            *error = "ffmpeg could not decode " + name_;
    }

private:
    // The next frame into frame_; false at the end of the file.
    bool decode_one() {
        for (;;) {
            const int got = avcodec_receive_frame(codec_, frame_);
            if (got == 0) return true;
            if (got == AVERROR_EOF || draining_) return false;
            if (av_read_frame(format_, packet_) < 0) {
                draining_ = true;
                avcodec_send_packet(codec_, nullptr);
                continue;
            }
            if (packet_->stream_index == 0)
                avcodec_send_packet(codec_, packet_);  // a frame it cannot decode is passed over
            av_packet_unref(packet_);
        }
    }

    // The decoded frame as it differs from the one before into `out`, when
    // it does.
    bool take(Change& out) {
        const uint8_t* pal = frame_->data[1];  // 256 x B, G, R, A
        std::array<uint8_t, 768> rgb;
        for (size_t k = 0; k < 256; ++k) {
            rgb[3 * k] = pal[4 * k + 2];
            rgb[3 * k + 1] = pal[4 * k + 1];
            rgb[3 * k + 2] = pal[4 * k];
        }
        const Rows now{frame_->data[0], size_t(frame_->linesize[0]), width_, height_};
        if (!last_.change_to(now, rgb, out)) return false;
        ++count_;
        return true;
    }

    const std::string name_;
    const Clock::time_point deadline_;
    const double max_seconds_;
    const int frames_, width_, height_;
    LastPicture last_;  // the picture before, on this thread
    Source source_;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    bool failed_ = false, draining_ = false, ended_ = false;
    int decoded_ = 0;
    size_t count_ = 0;
    std::string error_, stopped_;
};

namespace {

FlicDecoder* open_decoder(const char* path, int frames, int width, int height, Clock::time_point deadline,
                          double max_seconds) {
    try {
        return new FlicDecoder(path, frames, width, height, deadline, max_seconds);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool next_picture(FlicDecoder* d, Change* out, const std::atomic<bool>* quit) {
    try {
        return d->next(*out, *quit);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void finish_decoder(const FlicDecoder* d, std::string* error, std::string* stopped) {
    try {
        d->finish(error, stopped);
    } catch (const std::bad_alloc&) {
        *error = "out of memory";
    }
}

void destroy_decoder(FlicDecoder* d) { delete d; }

const FfmpegSide kSide{open_decoder, next_picture, finish_decoder, destroy_decoder};

}  // namespace

}  // namespace flicheck

extern "C" __attribute__((visibility("default"))) const flicheck::FfmpegSide* quarvel_flicheck_ffmpeg() {
    return &flicheck::kSide;
}
