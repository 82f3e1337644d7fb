/*
 * Turns pictures into PNG bytes and files and reads them back. Indexed output is assembled by
 * hand: the encoder copies each row behind a filter byte, feeds it to zlib and cuts the compressed
 * stream into chunks, reusing one compressor from picture to picture. RGB and RGBA go through
 * libpng's simplified API, and both write paths finish a picture in memory before write_whole_file
 * gets it. Indexed reading uses libpng's callback interface in two guarded steps, header then
 * rows, with the buffers allocated between them.
 */
#include "host/record/png_io.h"

#include "host/record/output_file.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

namespace host {
namespace {

// libpng reports through callbacks and leaves by longjmp. Everything the jump
// passes over is plain data: the C++ objects live in the callers of the
// functions that call setjmp.
struct PngMessage {
    char text[200] = "";
};

// libpng must not get control back after an error, so this jumps to the latest setjmp on `png`.
// The text is cut to 199 characters and kept in the caller's PngMessage, which therefore has to
// outlive `png`.
[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
    auto* out = static_cast<PngMessage*>(png_get_error_ptr(png));
    std::snprintf(out->text, sizeof out->text, "%s", message);
    png_longjmp(png, 1);
}

// Warnings are dropped, so a file that only draws warnings still reads successfully.
void on_png_warning(png_structp, png_const_charp) {}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Returns false whether or not the caller wants the text, so that a failing path can be a single
// return statement.
bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

struct PngHeader {
    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, color_type = 0;
    // Points into libpng's info struct and dies with it; the caller copies the colours out before
    // that.
    png_colorp palette = nullptr;
    int palette_size = 0;
};

// Returns true for other colour types too, before any transformation is set, so that the caller
// can name the type it refuses. False means that libpng jumped here and the message is filled in.
bool read_png_header(png_structp png, png_infop info, std::FILE* file, PngHeader* header) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    // The caller has already read the 8 signature bytes from `file`; without this libpng would
    // look for them again.
    png_set_sig_bytes(png, 8);
    // A larger picture fails inside png_read_info. This bounds the later pixel buffer to 16384 x
    // 16384 bytes and keeps both sizes within int.
    png_set_user_limits(png, 16384, 16384);
    png_read_info(png, info);
    png_get_IHDR(png, info, &header->width, &header->height, &header->bit_depth, &header->color_type, nullptr, nullptr,
                 nullptr);
    if (header->color_type != PNG_COLOR_TYPE_PALETTE) return true;
    png_get_PLTE(png, info, &header->palette, &header->palette_size);
    // Gives each 1, 2 or 4 bit index a byte of its own. A row of 10 one-bit pixels grows from 2
    // bytes to 10.
    if (header->bit_depth < 8) png_set_packing(png);
    png_set_interlace_handling(png);
    // Has to follow the transformations: it makes png_get_rowbytes report the unpacked row, which
    // the caller checks against the width.
    png_read_update_info(png, info);
    return true;
}

// Sets its own jump target, because the one made in read_png_header became invalid when that
// function returned.
bool read_png_rows(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    // Reads on to the end of the file, so damage after the last row also fails the read.
    png_read_end(png, nullptr);
    return true;
}

const char* colour_type_name(int type) {
    switch (type) {
    case PNG_COLOR_TYPE_GRAY: return "greyscale";
    case PNG_COLOR_TYPE_GRAY_ALPHA: return "greyscale with alpha";
    case PNG_COLOR_TYPE_RGB: return "RGB";
    case PNG_COLOR_TYPE_RGB_ALPHA: return "RGBA";
    default: return "unknown colour type";
    }
}

}  // namespace

// ---- the encoder ------------------------------------------------------------
//
// The file is laid out byte for byte as libpng 1.6 writes an 8-bit indexed
// picture with all 256 palette entries, compression level 1 and no row
// filter: signature, IHDR, PLTE, the compressed rows in IDAT chunks of 8192
// bytes (the last one shorter), IEND. The compressor is driven as libpng
// drives it (a row at a time, then the finish), and for pictures of at most
// 16 KB of rows its window is shrunk and the stream's header adjusted as
// libpng does: the same bytes whichever writes them.

namespace {

constexpr size_t kIdatSize = 8192;      // libpng's compression buffer
constexpr int kMaxDimension = 1000000;  // libpng's default limit of the width and height

void put32be(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    out.insert(out.end(), b, b + 4);
}

// The length field counts the data alone, while the checksum covers the type and the data; `at`
// marks where the type begins. IEND passes null and 0.
void put_chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size) {
    put32be(out, uint32_t(size));
    const size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    if (size) out.insert(out.end(), data, data + size);
    put32be(out, uint32_t(crc32(0, out.data() + at, uInt(size + 4))));
}

// The rows' bytes, filter bytes included, as libpng counts them to choose
// the window; only exact up to 16 KB, where it matters.
size_t image_size(int width, int height) {
    return width < 32768 && height < 32768 ? (size_t(width) + 1) * size_t(height) : 0xFFFFFFFFu;
}

// Halves the window while the data and a margin of 262 still fit the smaller one. A 64 x 60
// picture has 65 * 60 = 3900 bytes: 4162 fits 16384 and 8192 but not 4096, giving 13 bits. The
// smallest picture, 2 bytes, stops at 9.
int window_bits(size_t data_size) {
    int bits = 15;
    if (data_size <= 16384) {
        unsigned half = 1u << (bits - 1);
        while (data_size + 262 <= half) {
            half >>= 1;
            --bits;
        }
    }
    return bits;
}

// The stream header of a small picture names the smallest window that holds it.
void optimize_cmf(uint8_t* data, size_t data_size) {
    if (data_size > 16384) return;
    unsigned cmf = data[0];
    if ((cmf & 0x0F) != 8 || (cmf & 0xF0) > 0x70) return;
    unsigned cinfo = cmf >> 4;
    unsigned half = 1u << (cinfo + 7);
    if (data_size > half) return;
    do {
        half >>= 1;
        --cinfo;
    } while (cinfo > 0 && data_size <= half);
    cmf = (cmf & 0x0F) | (cinfo << 4);
    data[0] = uint8_t(cmf);
    unsigned flags = data[1] & 0xE0;
    // The two header bytes, read as one big-endian number, must be a multiple of 31. For 0x48 with
    // no flag bits, 0x4800 leaves 18, so 13 is added and the header is 48 0D.
    flags += 0x1F - ((cmf << 8) + flags) % 0x1F;
    data[1] = uint8_t(flags);
}

}  // namespace

struct PngEncoder::State {
    z_stream z{};
    bool ready = false;
    // The window `z` was initialised with; deflateReset keeps it, so another size needs a new
    // initialisation.
    int bits = 0;
    std::vector<uint8_t> row;  // the filter byte, then the row
    uint8_t idat[kIdatSize];
    bool first_idat = true;
    size_t data_size = 0;

    ~State() {
        if (ready) deflateEnd(&z);
    }

    // Prepares for a new picture, whatever state the last one ended in. The compressor's memory is
    // reused while the window size stays the same.
    bool start(int width, int height) {
        data_size = image_size(width, height);
        const int want = window_bits(data_size);
        if (ready && bits != want) {
            deflateEnd(&z);
            ready = false;
        }
        if (ready) {
            if (deflateReset(&z) != Z_OK) return false;
        } else {
            // Null allocator fields make zlib use its default allocation functions.
            z = z_stream{};
            if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, want, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
            ready = true;
            bits = want;
        }
        z.next_out = idat;
        z.avail_out = kIdatSize;
        first_idat = true;
        return true;
    }

    void emit(std::vector<uint8_t>& out, size_t size) {
        // The stream header sits in the first two bytes of the first chunk and must be changed
        // before put_chunk computes the checksum.
        if (first_idat) optimize_cmf(idat, data_size);
        first_idat = false;
        // When the stream ends exactly on a full buffer, that chunk is already out and the final
        // call arrives with size 0.
        if (size) put_chunk(out, "IDAT", idat, size);
    }

    // Compresses `size` bytes, full IDAT chunks going to `out` on the way.
    bool compress(std::vector<uint8_t>& out, const uint8_t* input, size_t size, int flush) {
        // zlib's field is not const, but deflate only reads the input. Output left in `idat` stays
        // there between calls, so chunk borders have nothing to do with rows.
        z.next_in = const_cast<Bytef*>(input);
        for (;;) {
            z.avail_in = uInt(size);
            const int ret = deflate(&z, flush);
            size = z.avail_in;
            z.avail_in = 0;
            if (z.avail_out == 0) {
                emit(out, kIdatSize);
                z.next_out = idat;
                z.avail_out = kIdatSize;
                // While finishing, Z_OK with a full buffer means that more output is waiting, so
                // deflate is called again even with no input left.
                if (ret == Z_OK && flush != Z_NO_FLUSH) continue;
            }
            if (ret == Z_OK) {
                // When finishing, Z_OK with room still in the buffer means the stream failed to
                // end, which counts as a failure.
                if (size == 0) return flush != Z_FINISH;
            } else if (ret == Z_STREAM_END && flush == Z_FINISH) {
                emit(out, kIdatSize - z.avail_out);
                return true;
            } else {
                return false;
            }
        }
    }
};

PngEncoder::PngEncoder() : s_(std::make_unique<State>()) {}
PngEncoder::~PngEncoder() = default;

// `palette_rgb8` must hold 768 bytes. On a failure after the geometry check `out` keeps the part
// already written, so callers must go by the result.
bool PngEncoder::encode(int width, int height, const uint8_t* pixels, int pitch, const uint8_t* palette_rgb8,
                        std::vector<uint8_t>& out, std::string* error) {
    out.clear();
    if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension || pitch < width || !pixels ||
        !palette_rgb8)
        return fail(error, "bad image geometry " + std::to_string(width) + "x" + std::to_string(height) + " pitch " +
                               std::to_string(pitch));
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.insert(out.end(), kSignature, kSignature + 8);
    uint8_t ihdr[13];
    const uint32_t w = uint32_t(width), h = uint32_t(height);
    for (int i = 0; i < 4; ++i) {
        ihdr[i] = uint8_t(w >> (24 - 8 * i));
        ihdr[4 + i] = uint8_t(h >> (24 - 8 * i));
    }
    ihdr[8] = 8;   // bits per index
    ihdr[9] = 3;   // indexed colour
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // the adaptive filter method (every row filtered with "none")
    ihdr[12] = 0;  // not interlaced
    put_chunk(out, "IHDR", ihdr, sizeof ihdr);
    put_chunk(out, "PLTE", palette_rgb8, 768);

    State& s = *s_;
    if (!s.start(width, height)) return fail(error, "out of memory");
    s.row.resize(size_t(width) + 1);
    // Set once for the whole picture, since the row copies below start at index 1 and leave it
    // alone.
    s.row[0] = 0;
    for (int y = 0; y < height; ++y) {
        // Copying by `pitch` leaves out any padding after a row; the size_t product avoids int
        // overflow on large pictures.
        std::memcpy(s.row.data() + 1, pixels + size_t(y) * size_t(pitch), size_t(width));
        if (!s.compress(out, s.row.data(), s.row.size(), Z_NO_FLUSH)) return fail(error, "compression failed");
    }
    if (!s.compress(out, nullptr, 0, Z_FINISH)) return fail(error, "compression failed");
    put_chunk(out, "IEND", nullptr, 0);
    return true;
}

bool write_indexed_png(const std::filesystem::path& path, int width, int height, const uint8_t* pixels, int pitch,
                       const uint8_t* palette_rgb8, std::string* error) {
    PngEncoder encoder;
    std::vector<uint8_t> bytes;
    // Encoding completes before the path is touched, so an encoding error leaves an existing file
    // alone.
    if (!encoder.encode(width, height, pixels, pitch, palette_rgb8, bytes, error)) {
        if (error) *error = "cannot write " + path.string() + ": " + *error;
        return false;
    }
    return write_whole_file(path, bytes.data(), bytes.size(), error);
}

bool write_indexed_png_dac(const std::filesystem::path& path, int width, int height, const uint8_t* pixels, int pitch,
                           const uint8_t* dac6, std::string* error) {
    std::array<uint8_t, 768> rgb8{};
    // Masking keeps the low 6 bits before widening: 32 becomes 128 | 2 = 130. A null palette is
    // passed on as null, for the encoder to refuse.
    if (dac6)
        for (size_t i = 0; i < rgb8.size(); ++i) rgb8[i] = dac_to_8bit(dac6[i] & 63);
    return write_indexed_png(path, width, height, pixels, pitch, dac6 ? rgb8.data() : nullptr, error);
}

bool read_indexed_png(const std::filesystem::path& path, IndexedImage& out, std::string* error) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) return fail(error, "cannot read " + path.string() + ": " + std::strerror(errno));
    png_byte signature[8];
    if (std::fread(signature, 1, 8, file.get()) != 8 || png_sig_cmp(signature, 0, 8) != 0)
        return fail(error, path.string() + ": not a PNG file");

    PngMessage message;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, on_png_error, on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Declared after `message` and `file`, so it is destroyed first, on each return path, while
    // both still exist. It also copes with a null `png` or `info`.
    struct Destroy {
        png_structp* png;
        png_infop* info;
        ~Destroy() { png_destroy_read_struct(png, info, nullptr); }
    } destroy{&png, &info};
    if (!info) return fail(error, "cannot read " + path.string() + ": out of memory");

    PngHeader header;
    if (!read_png_header(png, info, file.get(), &header)) return fail(error, path.string() + ": " + message.text);
    if (header.color_type != PNG_COLOR_TYPE_PALETTE)
        return fail(error, path.string() + ": not an indexed PNG (" + colour_type_name(header.color_type) + ")");
    // The row pointers below are spaced by the width, so longer rows would write past their place
    // in the buffer.
    if (png_get_rowbytes(png, info) != header.width) return fail(error, path.string() + ": unexpected row layout");

    IndexedImage image;
    image.width = int(header.width);
    image.height = int(header.height);
    image.pixels.resize(size_t(header.width) * header.height);
    // These point into image.pixels, which must not be resized until the rows are read.
    std::vector<png_bytep> rows(header.height);
    for (png_uint_32 y = 0; y < header.height; ++y) rows[y] = image.pixels.data() + size_t(y) * header.width;
    image.palette_size = std::min(header.palette_size, 256);
    for (int i = 0; i < image.palette_size; ++i) {
        image.palette[3 * i] = header.palette[i].red;
        image.palette[3 * i + 1] = header.palette[i].green;
        image.palette[3 * i + 2] = header.palette[i].blue;
    }
    if (!read_png_rows(png, rows.data())) return fail(error, path.string() + ": " + message.text);
    out = std::move(image);
    return true;
}

namespace {

// A PNG of 8-bit samples in libpng's `format` (RGB, RGBA), whole or not at all.
bool write_simple_png(const std::filesystem::path& path, int width, int height, uint32_t format, const uint8_t* samples,
                      std::string* error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = format;
    png_alloc_size_t size = 0;
    // With no buffer given, libpng only reports the size needed; the second call does the writing.
    // A row stride of 0 means packed rows.
    if (!png_image_write_get_memory_size(image, size, 0, samples, 0, nullptr)) {
        if (error) *error = "cannot write " + path.string() + ": " + image.message;
        return false;
    }
    std::vector<uint8_t> bytes(size);
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, samples, 0, nullptr)) {
        if (error) *error = "cannot write " + path.string() + ": " + image.message;
        return false;
    }
    // The second call sets `size` to the bytes actually written, so this is used rather than the
    // buffer's length.
    return write_whole_file(path, bytes.data(), size, error);
}

}  // namespace

bool write_rgb_png(const std::filesystem::path& path, int width, int height, const uint8_t* rgb, std::string* error) {
    return write_simple_png(path, width, height, PNG_FORMAT_RGB, rgb, error);
}

bool write_rgba_png(const std::filesystem::path& path, int width, int height, const uint8_t* rgba, std::string* error) {
    return write_simple_png(path, width, height, PNG_FORMAT_RGBA, rgba, error);
}

bool read_rgb_png(const std::filesystem::path& path, int& width, int& height, std::vector<uint8_t>& rgb,
                  std::string* error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        if (error) *error = "cannot read " + path.string() + ": " + image.message;
        return false;
    }
    // Must come before PNG_IMAGE_SIZE, which works out the buffer from the format; until here it
    // describes the file's own layout.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
    // With no background given, libpng blends transparent pixels onto what the buffer holds, here
    // zeros, so they turn towards black.
    if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) {
        if (error) *error = "cannot read " + path.string() + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    // The outputs are set only once the whole picture is read, so a failure leaves the caller's
    // values as they were.
    width = int(image.width);
    height = int(image.height);
    rgb = std::move(out);
    return true;
}

}  // namespace host
