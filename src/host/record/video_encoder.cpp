#include "host/record/video_module.h"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "host/record/output_file.h"
#include "host/record/png_io.h"
#include "host/base/error.h"
#include "host/screen/picture.h"
#include "host/screen/text_screen.h"

namespace host {

namespace fs = std::filesystem;

namespace {

constexpr AVRational kVideoTimeBase{1, 1000};  // milliseconds: what Matroska keeps
constexpr int kEncoderThreads = 2;
// Before the first graphics picture the size of the video is open; a run
// that shows none for this long gets the size of what it shows.
constexpr uint64_t kWaitForPictureNs = 5'000'000'000ULL;
// The height shared pictures reach at least (960 x 720 for 320 x 200).
constexpr int kSharedHeight = 720;

std::string av_message(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

// FFmpeg's own messages would mix with the program's output, several lines
// for one fault: none is written out. The latest error is kept, to be told
// in the recorder's own one-line message.
std::mutex g_log_mu;
std::string g_logged_error;

void on_av_log(void* avcl, int level, const char* fmt, va_list args) {
    if (level > AV_LOG_ERROR) return;
    char line[1024];
    int print_prefix = 0;  // the message alone, without "[codec @ 0x...]"
    va_list copy;
    va_copy(copy, args);
    av_log_format_line2(avcl, level, fmt, copy, line, sizeof line, &print_prefix);
    va_end(copy);
    std::string text = line;
    for (char& c : text) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text.empty()) return;
    std::lock_guard<std::mutex> lock(g_log_mu);
    g_logged_error = text;
}

void quiet_ffmpeg() { av_log_set_callback(on_av_log); }

std::string take_logged_error() {
    std::lock_guard<std::mutex> lock(g_log_mu);
    std::string text;
    text.swap(g_logged_error);
    return text;
}

// "NAME: what: FFmpeg's words (the error code's)".
std::string ffmpeg_failure(const std::string& name, const std::string& what, int err) {
    std::string logged = take_logged_error();
    std::string text = name + ": " + what;
    if (!logged.empty()) text += ": " + logged;
    if (err < 0) text += logged.empty() ? ": " + av_message(err) : " (" + av_message(err) + ")";
    return text;
}

#if LIBAVFORMAT_VERSION_MAJOR >= 61
using AvioBytes = const uint8_t*;
#else
using AvioBytes = uint8_t*;
#endif

// Where the muxer's bytes go: the output file, or nowhere while a format is
// tried out before the run.
struct Sink {
    OutputFile* file = nullptr;  // null: the bytes are counted and dropped
    bool seekable = true;
    int64_t pos = 0, size = 0;
};

int sink_write(void* opaque, AvioBytes bytes, int count) {
    Sink& sink = *static_cast<Sink*>(opaque);
    if (count <= 0) return 0;
    if (sink.file && std::fwrite(bytes, 1, size_t(count), sink.file->stream()) != size_t(count)) {
        const int e = errno ? errno : EIO;
        sink.file->write_failed(e);
        return AVERROR(e);
    }
    sink.pos += count;
    sink.size = std::max(sink.size, sink.pos);
    return count;
}

int64_t sink_seek(void* opaque, int64_t offset, int whence) {
    Sink& sink = *static_cast<Sink*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (!sink.seekable) return AVERROR(ESPIPE);
    if (whence == AVSEEK_SIZE) return sink.size;
    int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? sink.pos + offset : sink.size + offset;
    if (to < 0) return AVERROR(EINVAL);
    if (sink.file && ::fseeko(sink.file->stream(), off_t(to), SEEK_SET) != 0) return AVERROR(errno);
    sink.pos = to;
    return to;
}

std::string lower_extension(const fs::path& path) {
    std::string ext = path.extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

const char kSupported[] = "use .mkv (lossless: FFV1 and FLAC), .mp4 (H.264 and AAC) or another container FFmpeg knows";

bool has_encoder(const std::string& name) { return avcodec_find_encoder_by_name(name.c_str()) != nullptr; }

// The 4:3 size with square pixels for a picture `w` wide: a whole multiple of
// w x 3w/4 at least kSharedHeight high.
void shared_size(int w, int& out_w, int& out_h) {
    int unit_h = std::max(1, w * 3 / 4);
    int k = std::max(1, (kSharedHeight + unit_h - 1) / unit_h);
    out_w = (w * k + 1) & ~1;
    out_h = (unit_h * k + 1) & ~1;
}

AVRational four_to_three_aspect(int w, int h) {
    AVRational sar{4 * h, 3 * w};
    av_reduce(&sar.num, &sar.den, sar.num, sar.den, 1 << 30);
    return sar;
}

bool supports_pix_fmt(const AVCodec* codec, AVPixelFormat fmt) {
    if (!codec->pix_fmts) return false;
    for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) {
        if (*p == fmt) return true;
    }
    return false;
}

bool usable_sample_fmt(AVSampleFormat f) {
    switch (f) {
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P:
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP:
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P: return true;
    default: return false;
    }
}

}  // namespace

namespace {

// The file and its encoders. It runs on the recorder's own thread, which
// takes the pictures and the sound in the order the run produced them.
struct Encoder {
    std::string name;
    int rate = 44100;
    VideoFormat format;
    std::unique_ptr<OutputFile> file;  // none while a format is tried out
    Sink sink;
    AVIOContext* pb = nullptr;

    AVFormatContext* oc = nullptr;
    AVCodecContext* venc = nullptr;
    AVCodecContext* aenc = nullptr;
    AVStream* vst = nullptr;
    AVStream* ast = nullptr;
    AVFrame* vframe = nullptr;
    AVFrame* aframe = nullptr;
    AVPacket* pkt = nullptr;
    AVPacket* held = nullptr;  // the newest picture, whose duration the next one tells
    bool have_held = false;
    SwsContext* sws = nullptr;

    bool started = false;
    bool finished = false;
    int width = 0, height = 0;
    int64_t last_pts = -1;
    int rgb_w = 0, rgb_h = 0;  // the size of the picture in `rgb`, the last one encoded

    // The sound is encoded on a thread of its own, a batch behind: the
    // batch one sound() hands over is encoded while the pictures after it
    // are, and its packets go into the file at the next sound() or at
    // close(), at the same place in the file however the threads run.
    std::thread audio_thread;
    std::mutex audio_mu;
    std::condition_variable audio_cv;
    struct AudioBatch {
        std::vector<int16_t> frames;
        bool last = false;  // the end of the sound: the rest and the encoder's delay too
    };
    std::deque<AudioBatch> audio_in;
    std::deque<AVPacket*> audio_out;  // encoded, in order, with the batch each ends in
    std::deque<size_t> audio_out_batch;
    size_t audio_batches = 0, audio_batches_done = 0;
    bool audio_stop = false;
    std::string audio_error;
    std::vector<int16_t> early_sound;  // what came before the file was started

    std::vector<int16_t> pending;  // sound not yet encoded, interleaved (the sound's thread's)
    size_t pending_pos = 0;
    int64_t audio_sent = 0;    // sample frames given to the encoder
    uint64_t audio_total = 0;  // sample frames received
    int audio_frame_size = 1024;

    std::vector<uint32_t> rgb;    // 0RGB pixels of the picture being written
    std::vector<uint32_t> large;  // its whole-pixel enlargement

    // The enlargement straight into 4:2:0: for each row of the video the
    // source rows it shows and the weight of the second, 0..255.
    struct Row {
        int a = 0, b = 0, wb = 0;
    };
    struct ChromaCol {
        int a = 0, b = 0;  // the source columns under the two pixels of a chroma sample
    };
    std::vector<Row> rows;
    std::vector<ChromaCol> chroma_cols;
    int row_w = 0, row_h = 0, row_out_h = 0;  // the sizes `rows` was made for
    std::vector<uint8_t> wide_y;              // each source row's luma at the video's width
    std::vector<int16_t> wide_u, wide_v;      // and its chroma, a sum for each chroma sample
    std::vector<uint8_t> row_y;               // one source row's luma, pixel by pixel
    std::vector<int16_t> row_u, row_v;        // and chroma
    std::vector<uint8_t> indexed;             // the picture in `rgb` as colour indices, when it came so
    uint32_t palette_rgb[256] = {};           // and its colours
    std::vector<uint8_t> made_from;           // the indexed picture the frame was last made from, if it was
    uint32_t made_from_palette[256] = {};     // and its colours
    std::vector<uint8_t> changed;             // the source rows that differ from it
    uint8_t lut_y[256] = {};                  // the colours converted
    int16_t lut_u[256] = {}, lut_v[256] = {};

    ~Encoder() {
        stop_audio();
        for (AVPacket* p : audio_out) av_packet_free(&p);
        sws_freeContext(sws);
        av_frame_free(&vframe);
        av_frame_free(&aframe);
        av_packet_free(&pkt);
        av_packet_free(&held);
        avcodec_free_context(&venc);
        avcodec_free_context(&aenc);
        avformat_free_context(oc);
        if (pb) av_freep(&pb->buffer);
        avio_context_free(&pb);
        // An unfinished file goes with the OutputFile: the target stays as it was.
    }

    [[noreturn]] void fail(const std::string& what, int err) const { throw Error(ffmpeg_failure(name, what, err)); }

    // Sets the container up, writing to `output` (opened) or, when null,
    // nowhere, as a target that can go back over its bytes or not.
    void open_output(std::unique_ptr<OutputFile> output, bool seekable) {
        take_logged_error();
        file = std::move(output);
        sink.file = file.get();
        sink.seekable = file ? file->seekable() : seekable;
        // The container may read its own file back (MP4's index moved to
        // the front): it knows the file by the name it is written under.
        const std::string url = file ? file->written().string() : name;
        if (file) std::setvbuf(file->stream(), nullptr, _IONBF, 0);  // the muxer's buffer is the only one
        int err = avformat_alloc_output_context2(&oc, nullptr, format.container.c_str(), url.c_str());
        if (err < 0 || !oc) fail("cannot set up the " + format.container + " container", err);
        constexpr int kBufferBytes = 1 << 16;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
        if (!buffer) fail("out of memory", 0);
        pb = avio_alloc_context(buffer, kBufferBytes, 1, &sink, nullptr, sink_write, sink_seek);
        if (!pb) {
            av_free(buffer);
            fail("out of memory", 0);
        }
        pb->seekable = sink.seekable ? AVIO_SEEKABLE_NORMAL : 0;
        oc->pb = pb;
        oc->flags |= AVFMT_FLAG_CUSTOM_IO;
        pkt = av_packet_alloc();
        held = av_packet_alloc();
        if (!pkt || !held) fail("out of memory", 0);
    }

    void open_video(int w, int h) {
        const AVCodec* codec = avcodec_find_encoder_by_name(format.video_codec.c_str());
        venc = avcodec_alloc_context3(codec);
        if (!venc) fail("out of memory", 0);
        width = w;
        height = h;
        venc->width = width;
        venc->height = height;
        venc->time_base = kVideoTimeBase;
        venc->framerate = AVRational{70, 1};
        venc->sample_aspect_ratio = format.native_size ? four_to_three_aspect(width, height) : AVRational{1, 1};
        venc->thread_count = kEncoderThreads;
        if (supports_pix_fmt(codec, AV_PIX_FMT_0RGB32) && format.native_size) {
            venc->pix_fmt = AV_PIX_FMT_0RGB32;
        } else if (supports_pix_fmt(codec, AV_PIX_FMT_YUV420P)) {
            venc->pix_fmt = AV_PIX_FMT_YUV420P;
        } else if (codec->pix_fmts) {
            venc->pix_fmt = codec->pix_fmts[0];
        } else {
            venc->pix_fmt = AV_PIX_FMT_YUV420P;
        }
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(venc->pix_fmt);
        bool yuv = desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB) && desc->nb_components >= 3;
        if (yuv) {
            venc->colorspace = AVCOL_SPC_BT709;
            venc->color_primaries = AVCOL_PRI_BT709;
            venc->color_trc = AVCOL_TRC_BT709;
            venc->color_range = AVCOL_RANGE_MPEG;
        }
        AVDictionary* opts = nullptr;
        if (format.video_codec == "ffv1") {
            venc->level = 3;  // slices, so that the threads share a picture
            av_dict_set(&opts, "slices", "4", 0);
            venc->gop_size = 1;
        } else if (format.video_codec == "libx264") {
            // Near-transparent for pixel art, and several times real time on
            // two cores at 960 x 720.
            av_dict_set(&opts, "preset", "veryfast", 0);
            av_dict_set(&opts, "crf", "18", 0);
            av_dict_set(&opts, "profile", "high", 0);
            venc->max_b_frames = 0;  // packets in presentation order
            venc->gop_size = 250;
        } else {
            venc->max_b_frames = 0;
        }
        if (oc->oformat->flags & AVFMT_GLOBALHEADER) venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int err = avcodec_open2(venc, codec, &opts);
        av_dict_free(&opts);
        if (err < 0) fail("cannot open the " + format.video_codec + " encoder", err);
        vst = avformat_new_stream(oc, nullptr);
        if (!vst) fail("out of memory", 0);
        vst->time_base = venc->time_base;
        vst->sample_aspect_ratio = venc->sample_aspect_ratio;
        err = avcodec_parameters_from_context(vst->codecpar, venc);
        if (err < 0) fail("video stream", err);

        vframe = av_frame_alloc();
        if (!vframe) fail("out of memory", 0);
        vframe->format = venc->pix_fmt;
        vframe->width = width;
        vframe->height = height;
        err = av_frame_get_buffer(vframe, 0);
        if (err < 0) fail("picture buffer", err);
    }

    void open_audio() {
        if (format.audio_codec.empty()) return;
        const AVCodec* codec = avcodec_find_encoder_by_name(format.audio_codec.c_str());
        aenc = avcodec_alloc_context3(codec);
        if (!aenc) fail("out of memory", 0);
        aenc->sample_rate = rate;
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        av_channel_layout_copy(&aenc->ch_layout, &stereo);
        aenc->sample_fmt = AV_SAMPLE_FMT_NONE;
        if (codec->sample_fmts) {
            for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
                if (*f == AV_SAMPLE_FMT_S16) aenc->sample_fmt = *f;
            }
            for (const AVSampleFormat* f = codec->sample_fmts;
                 aenc->sample_fmt == AV_SAMPLE_FMT_NONE && *f != AV_SAMPLE_FMT_NONE; ++f) {
                if (usable_sample_fmt(*f)) aenc->sample_fmt = *f;
            }
        } else {
            aenc->sample_fmt = AV_SAMPLE_FMT_S16;
        }
        if (aenc->sample_fmt == AV_SAMPLE_FMT_NONE)
            fail("the " + format.audio_codec + " encoder takes no sample format this recorder writes", 0);
        aenc->time_base = AVRational{1, rate};
        if (format.audio_codec == "aac") aenc->bit_rate = 192000;
        aenc->thread_count = 1;
        if (oc->oformat->flags & AVFMT_GLOBALHEADER) aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int err = avcodec_open2(aenc, codec, nullptr);
        if (err < 0) fail("cannot open the " + format.audio_codec + " encoder", err);
        ast = avformat_new_stream(oc, nullptr);
        if (!ast) fail("out of memory", 0);
        ast->time_base = aenc->time_base;
        err = avcodec_parameters_from_context(ast->codecpar, aenc);
        if (err < 0) fail("audio stream", err);
        audio_frame_size = aenc->frame_size > 0 ? aenc->frame_size : 1024;
        aframe = av_frame_alloc();
        if (!aframe) fail("out of memory", 0);
    }

    // The video's size in pixels.
    void start(int w, int h) {
        open_video(w, h);
        open_audio();
        AVDictionary* opts = nullptr;
        // A pipe cannot be gone back over for the index: there the file
        // comes in fragments, each complete in itself.
        if (format.container == "mp4" || format.container == "mov")
            av_dict_set(&opts, "movflags", sink.seekable ? "+faststart" : "+frag_keyframe+empty_moov+default_base_moof",
                        0);
        // A picture may stay for long: wait for it rather than write out of order.
        oc->max_interleave_delta = 0;
        int err = avformat_write_header(oc, &opts);
        av_dict_free(&opts);
        if (err < 0) fail("cannot write the " + format.container + " header", err);
        started = true;
    }

    void write_packet(AVPacket* p, AVCodecContext* enc, AVStream* st) {
        av_packet_rescale_ts(p, enc->time_base, st->time_base);
        p->stream_index = st->index;
        int err = av_interleaved_write_frame(oc, p);
        if (err < 0) fail("writing failed", err);
    }

    void take_video_packets() {
        for (;;) {
            int err = avcodec_receive_packet(venc, pkt);
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
            if (err < 0) fail("video encoding failed", err);
            if (have_held) {
                held->duration = std::max<int64_t>(1, pkt->pts - held->pts);
                write_packet(held, venc, vst);
            }
            av_packet_unref(held);
            av_packet_move_ref(held, pkt);
            have_held = true;
        }
    }

    // On the sound's thread: the encoder's packets into `out`.
    void take_audio_packets(std::vector<AVPacket*>& out) {
        for (;;) {
            AVPacket* p = av_packet_alloc();
            if (!p) fail("out of memory", 0);
            int err = avcodec_receive_packet(aenc, p);
            if (err < 0) av_packet_free(&p);
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
            if (err < 0) fail("audio encoding failed", err);
            out.push_back(p);
        }
    }

    void run_audio() {
        std::unique_lock<std::mutex> lock(audio_mu);
        for (;;) {
            audio_cv.wait(lock, [&] { return audio_stop || !audio_in.empty(); });
            if (audio_in.empty()) return;
            AudioBatch batch = std::move(audio_in.front());
            audio_in.pop_front();
            const bool skip = !audio_error.empty();
            lock.unlock();
            std::vector<AVPacket*> out;
            std::string problem;
            if (!skip) {
                try {
                    pending.insert(pending.end(), batch.frames.begin(), batch.frames.end());
                    encode_audio(batch.last, out);
                    if (batch.last) {
                        int err = avcodec_send_frame(aenc, nullptr);
                        if (err < 0) fail("audio encoding failed", err);
                        take_audio_packets(out);
                    }
                } catch (const std::exception& e) {
                    problem = e.what();
                }
            }
            lock.lock();
            ++audio_batches_done;
            for (AVPacket* p : out) {
                audio_out.push_back(p);
                audio_out_batch.push_back(audio_batches_done);
            }
            if (!problem.empty()) audio_error = problem;
            audio_cv.notify_all();
        }
    }

    // Hands a batch of sound to the sound's thread; returns its number.
    size_t submit_audio(std::vector<int16_t> frames, bool last) {
        if (!audio_thread.joinable()) audio_thread = std::thread([this] { run_audio(); });
        std::lock_guard<std::mutex> lock(audio_mu);
        audio_in.push_back(AudioBatch{std::move(frames), last});
        audio_cv.notify_all();
        return ++audio_batches;
    }

    // Writes the packets of the batches up to number `batch`, once encoded.
    void write_audio_until(size_t batch) {
        if (batch == 0 || !audio_thread.joinable()) return;
        std::vector<AVPacket*> ready;
        {
            std::unique_lock<std::mutex> lock(audio_mu);
            audio_cv.wait(lock, [&] { return audio_batches_done >= batch; });
            if (!audio_error.empty()) throw Error(audio_error);
            while (!audio_out.empty() && audio_out_batch.front() <= batch) {
                ready.push_back(audio_out.front());
                audio_out.pop_front();
                audio_out_batch.pop_front();
            }
        }
        for (size_t i = 0; i < ready.size(); ++i) {
            try {
                write_packet(ready[i], aenc, ast);
            } catch (...) {
                for (size_t k = i; k < ready.size(); ++k) av_packet_free(&ready[k]);
                throw;
            }
            av_packet_free(&ready[i]);
        }
    }

    void stop_audio() {
        if (!audio_thread.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(audio_mu);
            audio_stop = true;
            audio_in.clear();
        }
        audio_cv.notify_all();
        audio_thread.join();
    }

    int64_t video_pts(uint64_t ns) {
        int64_t pts = int64_t((ns + 500'000) / 1'000'000);
        if (pts <= last_pts) pts = last_pts + 1;
        return pts;
    }

    // `rgb` holds a w x h picture: into the video's frame, enlarged by whole
    // pixels and then smoothed to the video's size where the sizes differ.
    void encode_rgb(int w, int h, uint64_t ns) {
        rgb_w = w;
        rgb_h = h;
        int err = av_frame_make_writable(vframe);
        if (err < 0) fail("picture buffer", err);
        if (w == width && h == height && venc->pix_fmt == AV_PIX_FMT_0RGB32) {
            made_from.clear();
            for (int y = 0; y < h; ++y)
                std::memcpy(vframe->data[0] + size_t(y) * size_t(vframe->linesize[0]),
                            rgb.data() + size_t(y) * size_t(w), size_t(w) * 4);
        } else if (venc->pix_fmt == AV_PIX_FMT_YUV420P && venc->color_range == AVCOL_RANGE_MPEG && w > 0 && h > 0 &&
                   width % w == 0 && height >= h && width % 2 == 0 && height % 2 == 0) {
            to_yuv420(w, h);
        } else {
            made_from.clear();
            int sx = std::max(1, (width + w - 1) / w);
            int sy = std::max(1, (height + h - 1) / h);
            const uint32_t* src = rgb.data();
            int lw = w * sx, lh = h * sy;
            if (sx > 1 || sy > 1) {
                large.resize(size_t(lw) * size_t(lh));
                for (int y = 0; y < h; ++y) {
                    uint32_t* row = large.data() + size_t(y) * size_t(sy) * size_t(lw);
                    const uint32_t* in = rgb.data() + size_t(y) * size_t(w);
                    for (int x = 0; x < w; ++x) std::fill_n(row + size_t(x) * size_t(sx), sx, in[x]);
                    for (int r = 1; r < sy; ++r) std::memcpy(row + size_t(r) * size_t(lw), row, size_t(lw) * 4);
                }
                src = large.data();
            }
            sws = sws_getCachedContext(sws, lw, lh, AV_PIX_FMT_0RGB32, width, height, venc->pix_fmt,
                                       SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
            if (!sws) fail("cannot scale to " + std::string(av_get_pix_fmt_name(venc->pix_fmt)), 0);
            if (venc->color_range == AVCOL_RANGE_MPEG) {
                const int* coeffs = sws_getCoefficients(SWS_CS_ITU709);
                sws_setColorspaceDetails(sws, coeffs, 1, coeffs, 0, 0, 1 << 16, 1 << 16);
            }
            const uint8_t* planes[1] = {reinterpret_cast<const uint8_t*>(src)};
            const int strides[1] = {lw * 4};
            sws_scale(sws, planes, strides, 0, lh, vframe->data, vframe->linesize);
        }
        vframe->pts = video_pts(ns);
        last_pts = vframe->pts;
        err = avcodec_send_frame(venc, vframe);
        if (err < 0) fail("video encoding failed", err);
        take_video_packets();
    }

    // `rgb` (w x h) into the BT.709 4:2:0 frame of the video's size, as the
    // whole-pixel enlargement smoothed to that size: columns repeated by the
    // whole factor the widths have, rows repeated by the whole factor that
    // reaches the height at least, then brought to the height by a linear
    // blend of neighbouring rows (at most one mixed row between two).
    // Blends and 2 x 2 chroma averages are taken of the source rows'
    // converted values: a source row is converted once however many rows
    // of the video it gives.
    void to_yuv420(int w, int h) {
        const int sx = width / w;
        const int sy = std::max(1, (height + h - 1) / h);
        const int64_t lh = int64_t(h) * sy;
        if (row_w != w || row_h != h || row_out_h != height) {
            row_w = w;
            row_h = h;
            row_out_h = height;
            rows.resize(size_t(height));
            for (int y = 0; y < height; ++y) {
                // The middle of row y in the enlarged picture, in 1/256 rows.
                int64_t pos = (int64_t(2 * y + 1) * lh * 128) / height - 128;
                if (pos < 0) pos = 0;
                int64_t l0 = pos >> 8;
                int64_t l1 = std::min<int64_t>(l0 + 1, lh - 1);
                Row& r = rows[size_t(y)];
                r.a = int(l0 / sy);
                r.b = int(l1 / sy);
                r.wb = r.a == r.b ? 0 : int(pos & 255);
                if (r.wb == 0) r.b = r.a;
            }
            chroma_cols.resize(size_t(width / 2));
            for (int c = 0; c < width / 2; ++c) chroma_cols[size_t(c)] = {(2 * c) / sx, (2 * c + 1) / sx};
            made_from.clear();
        }
        // Each source row converted once: Y repeated to the video's width,
        // and Cb, Cr of each chroma sample's two columns summed, at 8 times
        // their precision (two rows of that make a 2 x 2 average).
        const size_t cw = size_t(width / 2);
        wide_y.resize(size_t(h) * size_t(width));
        wide_u.resize(size_t(h) * cw);
        wide_v.resize(size_t(h) * cw);
        row_y.resize(size_t(w));
        row_u.resize(size_t(w));
        row_v.resize(size_t(w));
        int16_t* u = row_u.data();
        int16_t* v = row_v.data();
        // An indexed picture's colours are converted once for all its pixels.
        const bool lut = indexed.size() == size_t(w) * size_t(h);
        if (lut) {
            for (int i = 0; i < 256; ++i) to_yuv(palette_rgb[i], lut_y[i], lut_u[i], lut_v[i]);
        }
        // The frame holds the picture it was last made from: where that was
        // this one's indexed picture in the same colours, only the rows that
        // changed are made again (an animation mostly changes a part).
        const bool again = lut && made_from.size() == indexed.size() &&
                           std::memcmp(made_from_palette, palette_rgb, sizeof palette_rgb) == 0;
        changed.assign(size_t(h), 1);
        if (again) {
            for (int y = 0; y < h; ++y)
                changed[size_t(y)] = std::memcmp(indexed.data() + size_t(y) * size_t(w),
                                                 made_from.data() + size_t(y) * size_t(w), size_t(w)) != 0;
        }
        for (int y = 0; y < h; ++y) {
            if (!changed[size_t(y)]) continue;
            uint8_t* out = wide_y.data() + size_t(y) * size_t(width);
            uint8_t* luma = row_y.data();
            if (lut) {
                const uint8_t* in = indexed.data() + size_t(y) * size_t(w);
                for (int x = 0; x < w; ++x) {
                    luma[x] = lut_y[in[x]];
                    u[size_t(x)] = lut_u[in[x]];
                    v[size_t(x)] = lut_v[in[x]];
                }
            } else {
                const uint32_t* in = rgb.data() + size_t(y) * size_t(w);
                for (int x = 0; x < w; ++x) to_yuv(in[x], luma[x], u[size_t(x)], v[size_t(x)]);
            }
            repeat_columns(luma, w, sx, out);
            int16_t* ou = wide_u.data() + size_t(y) * cw;
            int16_t* ov = wide_v.data() + size_t(y) * cw;
            for (size_t c = 0; c < cw; ++c) {
                const ChromaCol& k = chroma_cols[c];
                ou[c] = int16_t(u[size_t(k.a)] + u[size_t(k.b)]);
                ov[c] = int16_t(v[size_t(k.a)] + v[size_t(k.b)]);
            }
        }
        const size_t W = size_t(width);
        for (int y = 0; y < height; ++y) {
            const Row& r = rows[size_t(y)];
            if (!changed[size_t(r.a)] && !changed[size_t(r.b)]) continue;
            uint8_t* out = vframe->data[0] + ptrdiff_t(y) * vframe->linesize[0];
            const uint8_t* a = wide_y.data() + size_t(r.a) * W;
            if (r.wb == 0) {
                std::memcpy(out, a, W);
                continue;
            }
            const uint8_t* b = wide_y.data() + size_t(r.b) * W;
            const unsigned wa = unsigned(256 - r.wb), wb = unsigned(r.wb);
            for (size_t x = 0; x < W; ++x) out[x] = uint8_t((a[x] * wa + b[x] * wb + 128) >> 8);
        }
        for (int cy = 0; cy < height / 2; ++cy) {
            const Row& r0 = rows[size_t(2 * cy)];
            const Row& r1 = rows[size_t(2 * cy + 1)];
            if (!changed[size_t(r0.a)] && !changed[size_t(r0.b)] && !changed[size_t(r1.a)] && !changed[size_t(r1.b)])
                continue;
            chroma_row(wide_u, r0, r1, cw, vframe->data[1] + ptrdiff_t(cy) * vframe->linesize[1]);
            chroma_row(wide_v, r0, r1, cw, vframe->data[2] + ptrdiff_t(cy) * vframe->linesize[2]);
        }
        if (lut) {
            made_from = indexed;
            std::memcpy(made_from_palette, palette_rgb, sizeof palette_rgb);
        } else {
            made_from.clear();
        }
    }

    // Each of `w` values `n` times over.
    static void repeat_columns(const uint8_t* in, int w, int n, uint8_t* out) {
        switch (n) {
        case 1: std::memcpy(out, in, size_t(w)); break;
        case 2:
            for (int x = 0; x < w; ++x) out[2 * x] = out[2 * x + 1] = in[x];
            break;
        case 3:
            for (int x = 0; x < w; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
            break;
        default:
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < n; ++k) out[x * n + k] = in[x];
        }
    }

    // BT.709, limited range: Y 16..235, Cb and Cr 16..240 (from 16-bit
    // fractions), the chroma at 4 times its precision.
    static void to_yuv(uint32_t rgb, uint8_t& y, int16_t& u, int16_t& v) {
        const int r = int(rgb >> 16 & 0xFF), g = int(rgb >> 8 & 0xFF), b = int(rgb & 0xFF);
        y = uint8_t((11966 * r + 40254 * g + 4064 * b + (16 << 16) + 32768) >> 16);
        u = int16_t(((-6596 * r - 22189 * g + 28785 * b) >> 14) + 512);
        v = int16_t(((28785 * r - 26145 * g - 2640 * b) >> 14) + 512);
    }

    // One row of a chroma plane: the two video rows it covers, each a blend
    // of two source rows in 1/256, of sums at 8 times the precision: /4096.
    static void chroma_row(const std::vector<int16_t>& plane, const Row& r0, const Row& r1, size_t cw, uint8_t* out) {
        const int16_t* a0 = plane.data() + size_t(r0.a) * cw;
        const int16_t* b0 = plane.data() + size_t(r0.b) * cw;
        const int16_t* a1 = plane.data() + size_t(r1.a) * cw;
        const int16_t* b1 = plane.data() + size_t(r1.b) * cw;
        const int w0a = 256 - r0.wb, w0b = r0.wb, w1a = 256 - r1.wb, w1b = r1.wb;
        for (size_t c = 0; c < cw; ++c) {
            const int sum = a0[c] * w0a + b0[c] * w0b + a1[c] * w1a + b1[c] * w1b;
            out[c] = uint8_t(std::clamp((sum + 2048) >> 12, 16, 240));
        }
    }

    // A picture of one byte a pixel, rows packed, with its 6-bit DAC.
    void write_picture(int w, int h, const uint8_t* pixels, const uint8_t* dac, uint64_t ns) {
        uint32_t palette[256];
        for (int i = 0; i < 256; ++i) {
            palette[i] = uint32_t(dac_to_8bit(dac[i * 3])) << 16 | uint32_t(dac_to_8bit(dac[i * 3 + 1])) << 8 |
                         dac_to_8bit(dac[i * 3 + 2]);
        }
        const size_t n = size_t(w) * size_t(h);
        rgb.resize(n);
        for (size_t i = 0; i < n; ++i) rgb[i] = palette[pixels[i]];
        indexed.assign(pixels, pixels + n);
        std::memcpy(palette_rgb, palette, sizeof palette_rgb);
        encode_rgb(w, h, ns);
    }

    void write_black(uint64_t ns) {
        rgb.assign(size_t(width) * size_t(height), 0);
        indexed.clear();
        encode_rgb(width, height, ns);
    }

    // On the sound's thread: encodes whole audio frames from `pending`, with
    // `all` the rest too, into `out`.
    void encode_audio(bool all, std::vector<AVPacket*>& out) {
        if (!aenc) {
            pending.clear();
            pending_pos = 0;
            return;
        }
        for (;;) {
            size_t avail = (pending.size() - pending_pos) / 2;
            if (avail == 0) break;
            int n = audio_frame_size;
            if (avail < size_t(n)) {
                if (!all) break;
                if (aenc->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
                    n = int(avail);
                else pending.resize(pending_pos + size_t(n) * 2, 0);  // the last frame filled with silence
            }
            av_frame_unref(aframe);
            aframe->nb_samples = n;
            aframe->format = aenc->sample_fmt;
            aframe->sample_rate = rate;
            av_channel_layout_copy(&aframe->ch_layout, &aenc->ch_layout);
            int err = av_frame_get_buffer(aframe, 0);
            if (err < 0) fail("sound buffer", err);
            const int16_t* in = pending.data() + pending_pos;
            switch (aenc->sample_fmt) {
            case AV_SAMPLE_FMT_S16: std::memcpy(aframe->data[0], in, size_t(n) * 4); break;
            case AV_SAMPLE_FMT_S16P:
                for (int c = 0; c < 2; ++c) {
                    auto* o = reinterpret_cast<int16_t*>(aframe->data[c]);
                    for (int i = 0; i < n; ++i) o[i] = in[2 * i + c];
                }
                break;
            case AV_SAMPLE_FMT_FLT: {
                auto* o = reinterpret_cast<float*>(aframe->data[0]);
                for (int i = 0; i < 2 * n; ++i) o[i] = float(in[i]) / 32768.0f;
                break;
            }
            case AV_SAMPLE_FMT_FLTP:
                for (int c = 0; c < 2; ++c) {
                    auto* o = reinterpret_cast<float*>(aframe->data[c]);
                    for (int i = 0; i < n; ++i) o[i] = float(in[2 * i + c]) / 32768.0f;
                }
                break;
            case AV_SAMPLE_FMT_S32: {
                auto* o = reinterpret_cast<int32_t*>(aframe->data[0]);
                for (int i = 0; i < 2 * n; ++i) o[i] = int32_t(uint32_t(int32_t(in[i])) << 16);
                break;
            }
            case AV_SAMPLE_FMT_S32P:
                for (int c = 0; c < 2; ++c) {
                    auto* o = reinterpret_cast<int32_t*>(aframe->data[c]);
                    for (int i = 0; i < n; ++i) o[i] = int32_t(uint32_t(int32_t(in[2 * i + c])) << 16);
                }
                break;
            default: break;
            }
            aframe->pts = audio_sent;
            audio_sent += n;
            pending_pos += size_t(n) * 2;
            err = avcodec_send_frame(aenc, aframe);
            if (err < 0) fail("audio encoding failed", err);
            take_audio_packets(out);
        }
        if (pending_pos > 0 && pending_pos * 2 >= pending.size()) {
            pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(pending_pos));
            pending_pos = 0;
        }
    }

    void sound(const std::vector<int16_t>& frames) {
        audio_total += frames.size() / 2;
        if (!started) {
            early_sound.insert(early_sound.end(), frames.begin(), frames.end());
            return;
        }
        if (!aenc) {  // a file without sound
            early_sound.clear();
            return;
        }
        std::vector<int16_t> batch;
        batch.swap(early_sound);
        batch.insert(batch.end(), frames.begin(), frames.end());
        const size_t number = submit_audio(std::move(batch), false);
        write_audio_until(number - 1);
    }

    // A run often shows its last picture (the report) just as it ends: in
    // a file to share it stays a second past the end of the sound, and is
    // written once more there, so that a player that goes by frames alone
    // shows it too. The lossless file stays exact.
    static constexpr int64_t kSharedHoldMs = 1000;
    static constexpr int64_t kLastFrameMs = 14;  // one retrace at 70 Hz

    void close(uint64_t end_ns) {
        uint64_t sound_ns = audio_total * 1'000'000'000ULL / uint64_t(rate);
        int64_t end = int64_t((std::max(end_ns, sound_ns) + 500'000) / 1'000'000);
        const bool shared = !format.native_size;
        if (shared && started && rgb_w > 0) {
            // From the end of the sound as encoded: whole frames of its encoder.
            uint64_t frames = aenc ? (audio_total + uint64_t(audio_frame_size) - 1) / uint64_t(audio_frame_size) *
                                         uint64_t(audio_frame_size)
                                   : audio_total;
            end = std::max(end, int64_t((frames * 1000 + uint64_t(rate) - 1) / uint64_t(rate))) + kSharedHoldMs;
            if (end > last_pts) {
                encode_rgb(rgb_w, rgb_h, uint64_t(end) * 1'000'000);
                end += kLastFrameMs;
            }
        }
        if (aenc) {
            write_audio_until(submit_audio(std::move(early_sound), true));
            stop_audio();
        }
        int err = avcodec_send_frame(venc, nullptr);
        if (err < 0) fail("video encoding failed", err);
        take_video_packets();
        if (have_held) {
            // The last picture stays until the end of the run or of its sound.
            held->duration = std::max<int64_t>(1, end - held->pts);
            write_packet(held, venc, vst);
            have_held = false;
        }
        err = av_write_trailer(oc);
        if (err < 0) fail("cannot complete the file", err);
        avio_flush(pb);
        if (pb->error < 0) fail("writing failed", pb->error);
        std::string error;
        if (file && !file->commit(&error)) throw Error(error);
        finished = true;
    }
};

bool is_mpeg12_video(AVCodecID id) { return id == AV_CODEC_ID_MPEG1VIDEO || id == AV_CODEC_ID_MPEG2VIDEO; }

// The container and codecs for a file's name, by its extension alone.
VideoFormat format_by_name(const fs::path& path, int audio_rate, std::string* replaced) {
    const std::string ext = lower_extension(path);
    const std::string name = path.string();
    VideoFormat f;
    if (ext == ".mkv") {
        f = {"matroska", "ffv1", "flac", true};
    } else if (ext == ".mp4") {
        f = {"mp4", has_encoder("libx264") ? "libx264" : "h264", "aac", false};
        if (!has_encoder(f.video_codec)) {
            const AVCodec* any = avcodec_find_encoder(AV_CODEC_ID_H264);
            if (any) f.video_codec = any->name;
        }
    } else {
        const AVOutputFormat* of = ext.empty() ? nullptr : av_guess_format(nullptr, path.filename().c_str(), nullptr);
        if (!of) throw Error(name + ": unknown container" + (ext.empty() ? "" : " '" + ext + "'") + "; " + kSupported);
        if (of->video_codec == AV_CODEC_ID_NONE)
            throw Error(name + ": the container " + of->name + " holds no pictures; " + kSupported);
        if (of->audio_codec == AV_CODEC_ID_NONE)
            throw Error(name + ": the container " + of->name + " holds no sound; " + kSupported);
        // Playlists, picture series, segments: files beside the one named.
        if (of->flags & AVFMT_NOFILE)
            throw Error(name + ": the container " + of->name + " writes files of its own beside the one named; " +
                        kSupported);
        AVCodecID video = of->video_codec;
        // MPEG-1 and MPEG-2 video keep a fixed frame rate, and a run's
        // pictures come at times of their own: H.264 in their place, where
        // the container takes it (MPEG-TS does).
        if (is_mpeg12_video(video)) {
            if (replaced) *replaced = avcodec_get_name(video);
            video = AV_CODEC_ID_H264;
        }
        const AVCodec* v = video == AV_CODEC_ID_H264 && has_encoder("libx264") ? avcodec_find_encoder_by_name("libx264")
                                                                               : avcodec_find_encoder(video);
        if (!v)
            throw Error(name + ": the installed libavcodec has no " + avcodec_get_name(video) + " encoder for " +
                        of->name + "; " + kSupported);
        f = {of->name, v->name, "", false};
        const AVCodec* a = avcodec_find_encoder(of->audio_codec);
        if (!a)
            throw Error(name + ": the installed libavcodec has no " + avcodec_get_name(of->audio_codec) +
                        " encoder for " + of->name + "; " + kSupported);
        f.audio_codec = a->name;
    }
    if (!has_encoder(f.video_codec))
        throw Error(name + ": the installed libavcodec has no " + f.video_codec + " encoder; " + kSupported);
    if (!has_encoder(f.audio_codec))
        throw Error(name + ": the installed libavcodec has no " + f.audio_codec + " encoder; " + kSupported);
    const AVCodec* a = avcodec_find_encoder_by_name(f.audio_codec.c_str());
    bool takes_rate = !a->supported_samplerates;
    for (const int* r = a->supported_samplerates; r && *r; ++r) takes_rate |= *r == audio_rate;
    if (!takes_rate)
        throw Error(name + ": the " + f.audio_codec + " encoder of " + f.container + " does not take the machine's " +
                    std::to_string(audio_rate) + " Hz sound; " + kSupported);
    return f;
}

// The encoders opened and the container's header written, into nothing, at
// a size the run is likely to have (320 x 200): what the container or an
// encoder refuses is known before the run.
void try_out(const VideoFormat& format, const std::string& name, int audio_rate, bool seekable) {
    Encoder trial;
    trial.name = name;
    trial.rate = audio_rate;
    trial.format = format;
    trial.open_output(nullptr, seekable);
    int w = 320, h = 200;
    if (!format.native_size) shared_size(320, w, h);
    trial.start(w, h);
}

// Work for the encoding thread.
struct Job {
    enum Kind { Start, Picture, Black, Sound, Close } kind;
    explicit Job(Kind k) : kind(k) {}
    uint64_t ns = 0;  // Start: width and height instead
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // Picture: rows packed, then the 768 DAC values
    std::vector<int16_t> sound;
};

constexpr int kQueuedPictures = 8;     // the run waits when the encoder is this far behind
constexpr size_t kEarlyPictures = 32;  // held at most before the video's size is decided
constexpr size_t kSoundBatch = 8192;   // sample frames handed over at once

}  // namespace

VideoFormat encoder_format_for(const fs::path& path, int audio_rate) {
    quiet_ffmpeg();
    std::string replaced;  // the container's own picture codec, when it was not taken
    VideoFormat f = format_by_name(path, audio_rate, &replaced);
    std::string error;
    bool seekable = true;
    if (!OutputFile(path).check(&error, &seekable)) throw Error(error);
    try {
        try_out(f, path.string(), audio_rate, seekable);
    } catch (const Error&) {
        if (replaced.empty()) throw;
        throw Error(path.string() + ": the container " + f.container + " takes " + replaced +
                    " pictures, whose fixed frame rate cannot keep the run's picture times, and no H.264; " +
                    kSupported);
    }
    return f;
}

struct VideoEncoder::Impl {
    Encoder enc;  // the encoding thread's alone while it runs
    std::thread worker;
    std::mutex mu;
    std::condition_variable wake, room, done;
    std::deque<Job> jobs;
    int queued_pictures = 0;
    bool stop = false;
    bool closed = false;  // the thread has done the last job
    bool failed = false;
    std::string error;

    // What the run has shown so far, kept on the run's side.
    PictureTracker last;
    TextPicture text;
    bool started = false;
    bool showing_blank = false;
    // Pictures before the first graphics mode, while the video's size is
    // open, and the size they would give it.
    std::vector<Job> early;
    int early_w = 0, early_h = 0;
    uint64_t audio_total = 0;
    std::vector<int16_t> sound;
    int frames = 0;
    int width = 0, height = 0;
    bool finished = false;

    ~Impl() {
        if (worker.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mu);
                stop = true;
                jobs.clear();
            }
            wake.notify_all();
            worker.join();
        }
    }

    void run() {
        // Signals that end a run go to the run's own thread, whose waits
        // they cut short; this one finishes what it is given.
        sigset_t ending;
        sigemptyset(&ending);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, sig);
        pthread_sigmask(SIG_BLOCK, &ending, nullptr);
        std::unique_lock<std::mutex> lock(mu);
        for (;;) {
            wake.wait(lock, [&] { return stop || !jobs.empty(); });
            if (jobs.empty()) return;
            Job job = std::move(jobs.front());
            jobs.pop_front();
            if (job.kind == Job::Picture || job.kind == Job::Black) {
                --queued_pictures;
                room.notify_all();
            }
            const bool skip = failed;
            lock.unlock();
            std::string problem;
            if (!skip) {
                try {
                    execute(job);
                } catch (const std::exception& e) {
                    problem = e.what();
                }
            }
            lock.lock();
            if (!problem.empty()) {
                failed = true;
                error = problem;
                room.notify_all();
            }
            if (job.kind == Job::Close) {
                closed = true;
                done.notify_all();
                return;
            }
        }
    }

    void execute(Job& job) {
        switch (job.kind) {
        case Job::Start: enc.start(job.width, job.height); break;
        case Job::Picture:
            enc.write_picture(job.width, job.height, job.pixels.data(),
                              job.pixels.data() + size_t(job.width) * size_t(job.height), job.ns);
            break;
        case Job::Black: enc.write_black(job.ns); break;
        case Job::Sound: enc.sound(job.sound); break;
        case Job::Close: enc.close(job.ns); break;
        }
    }

    void check() {
        std::lock_guard<std::mutex> lock(mu);
        if (failed) throw Error(error);
    }

    void push(Job job) {
        std::unique_lock<std::mutex> lock(mu);
        const bool picture = job.kind == Job::Picture || job.kind == Job::Black;
        if (picture) room.wait(lock, [&] { return failed || queued_pictures < kQueuedPictures; });
        if (failed) throw Error(error);
        if (picture) ++queued_pictures;
        jobs.push_back(std::move(job));
        lock.unlock();
        wake.notify_one();
    }

    void flush_sound() {
        if (sound.empty()) return;
        Job job{Job::Sound};
        job.sound.swap(sound);
        push(std::move(job));
    }

    // A picture for the video; one of a graphics mode (`sets_size`) decides
    // the video's size when none is decided yet.
    void add(Job job, bool sets_size) {
        if (!started) {
            if (!sets_size) {
                if (early.empty()) {
                    early_w = job.kind == Job::Black ? 640 : job.width;
                    early_h = job.kind == Job::Black ? 480 : job.height;
                }
                early.push_back(std::move(job));
                if (early.size() < kEarlyPictures) return;
                begin(early_w, early_h);
                return;
            }
            begin(job.width, job.height);
        }
        push(std::move(job));
        ++frames;
    }

    // The video takes the size of its first graphics picture, or of the
    // first picture when no graphics mode comes soon.
    void begin(int w, int h) {
        if (enc.format.native_size) {
            width = w;
            height = h;
        } else {
            shared_size(w, width, height);
        }
        Job job{Job::Start};
        job.width = width;
        job.height = height;
        push(std::move(job));
        started = true;
        for (Job& picture : early) {
            push(std::move(picture));
            ++frames;
        }
        early.clear();
    }
};

VideoEncoder::VideoEncoder(const fs::path& path, int audio_rate) : impl_(std::make_unique<Impl>()) {
    Encoder& enc = impl_->enc;
    enc.name = path.string();
    enc.rate = audio_rate;
    enc.format = encoder_format_for(path, audio_rate);
    auto file = std::make_unique<OutputFile>(path);
    std::string error;
    if (!file->open(&error)) throw Error(error);
    enc.open_output(std::move(file), true);
    impl_->worker = std::thread([this] { impl_->run(); });
}

VideoEncoder::~VideoEncoder() = default;

void VideoEncoder::frame(const pc::Screen& shown, uint64_t now_ns) {
    Impl& m = *impl_;
    if (m.finished) return;
    m.check();
    // Text screens as the capture draws them: the cursor shown steadily.
    const pc::Screen screen = picture_of(shown, m.text);
    if (!screen.graphics || !screen.pixels || !screen.dac) {
        // Nothing to draw: black. Coming back shows a picture even if it repeats the old one.
        m.last.forget();
        if (m.showing_blank) return;
        m.showing_blank = true;
        Job job{Job::Black};
        job.ns = now_ns;
        m.add(std::move(job), false);
        return;
    }
    if (!m.last.changed(screen)) return;
    m.showing_blank = false;
    Job job{Job::Picture};
    job.ns = now_ns;
    job.width = screen.width;
    job.height = screen.height;
    const size_t row = size_t(screen.width);
    job.pixels.resize(row * size_t(screen.height) + 768);
    for (int y = 0; y < screen.height; ++y)
        std::memcpy(job.pixels.data() + size_t(y) * row, screen.pixels + size_t(y) * size_t(screen.pitch), row);
    std::memcpy(job.pixels.data() + row * size_t(screen.height), screen.dac, 768);
    m.last.remember(screen);
    m.add(std::move(job), shown.graphics);
}

void VideoEncoder::audio(const int16_t* frames, size_t count) {
    Impl& m = *impl_;
    if (m.finished || count == 0) return;
    m.sound.insert(m.sound.end(), frames, frames + count * 2);
    m.audio_total += count;
    // No graphics mode for long: the video takes the size of what it shows.
    if (!m.started && !m.early.empty() &&
        m.audio_total * 1'000'000'000ULL / uint64_t(m.enc.rate) > m.early.front().ns + kWaitForPictureNs)
        m.begin(m.early_w, m.early_h);
    if (m.sound.size() >= kSoundBatch * 2) m.flush_sound();
}

void VideoEncoder::close(uint64_t end_ns) {
    Impl& m = *impl_;
    if (m.finished) return;
    if (!m.started) {
        if (m.early.empty()) {
            Job job{Job::Black};
            m.add(std::move(job), false);
        }
        m.begin(m.early_w, m.early_h);
    }
    m.flush_sound();
    Job job{Job::Close};
    job.ns = end_ns;
    m.push(std::move(job));
    {
        std::unique_lock<std::mutex> lock(m.mu);
        m.done.wait(lock, [&] { return m.closed; });
    }
    m.worker.join();
    m.finished = true;
    if (m.failed) throw Error(m.error);
}

const VideoFormat& VideoEncoder::format() const { return impl_->enc.format; }
int VideoEncoder::frames() const { return impl_->frames; }
int VideoEncoder::width() const { return impl_->width; }
int VideoEncoder::height() const { return impl_->height; }

}  // namespace host


// ---- the module's edge ---------------------------------------------------

namespace {

template <typename F>
bool guarded(std::string* error, F&& f) {
    try {
        f();
        return true;
    } catch (const std::exception& e) {
        *error = e.what();
        return false;
    }
}

const host::VideoModule kModule = {
    [](const char* path, int rate, host::VideoFormat* format, std::string* error) {
        return guarded(error, [&] { *format = host::encoder_format_for(path, rate); });
    },
    [](const char* path, int rate, std::string* error) -> host::VideoEncoder* {
        host::VideoEncoder* encoder = nullptr;
        guarded(error, [&] { encoder = new host::VideoEncoder(path, rate); });
        return encoder;
    },
    [](host::VideoEncoder* encoder, const pc::Screen* screen, uint64_t now_ns, std::string* error) {
        return guarded(error, [&] { encoder->frame(*screen, now_ns); });
    },
    [](host::VideoEncoder* encoder, const int16_t* frames, size_t count, std::string* error) {
        return guarded(error, [&] { encoder->audio(frames, count); });
    },
    [](host::VideoEncoder* encoder, uint64_t end_ns, std::string* error) {
        return guarded(error, [&] { encoder->close(end_ns); });
    },
    [](host::VideoEncoder* encoder) { delete encoder; },
    [](const host::VideoEncoder* encoder, host::VideoFormat* format, int* frames, int* width, int* height) {
        *format = encoder->format();
        *frames = encoder->frames();
        *width = encoder->width();
        *height = encoder->height();
    },
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const host::VideoModule* quarvel_video_module() { return &kModule; }
