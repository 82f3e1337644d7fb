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

// Where the rows go, and the first failed write's errno.
struct PngSink {
    std::FILE* file = nullptr;
    int write_errno = 0;
};

void on_png_write(png_structp png, png_bytep data, size_t length) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, sink->file) != length) {
        if (!sink->write_errno) sink->write_errno = errno ? errno : EIO;
        png_error(png, "write failed");
    }
}

void on_png_flush(png_structp png) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    if (std::fflush(sink->file) != 0 && !sink->write_errno) sink->write_errno = errno ? errno : EIO;
}

[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
    auto* out = static_cast<PngMessage*>(png_get_error_ptr(png));
    std::snprintf(out->text, sizeof out->text, "%s", message);
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

bool write_png_stream(png_structp png, png_infop info, PngSink* sink, int width, int height,
                      const uint8_t* pixels, int pitch, const png_color* palette) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, sink, on_png_write, on_png_flush);
    // Captures come by the hundred: speed matters more than the last few per cent of size.
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, palette, 256);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, pixels + size_t(y) * size_t(pitch));
    png_write_end(png, nullptr);
    return true;
}

struct PngHeader {
    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, color_type = 0;
    png_colorp palette = nullptr;
    int palette_size = 0;
};

bool read_png_header(png_structp png, png_infop info, std::FILE* file, PngHeader* header) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_sig_bytes(png, 8);
    png_set_user_limits(png, 16384, 16384);
    png_read_info(png, info);
    png_get_IHDR(png, info, &header->width, &header->height, &header->bit_depth,
                 &header->color_type, nullptr, nullptr, nullptr);
    if (header->color_type != PNG_COLOR_TYPE_PALETTE) return true;
    png_get_PLTE(png, info, &header->palette, &header->palette_size);
    if (header->bit_depth < 8) png_set_packing(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return true;
}

bool read_png_rows(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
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

bool write_indexed_png(const std::filesystem::path& path, int width, int height,
                       const uint8_t* pixels, int pitch, const uint8_t* palette_rgb8,
                       std::string* error) {
    if (width <= 0 || height <= 0 || pitch < width || !pixels || !palette_rgb8)
        return fail(error, "cannot write " + path.string() + ": bad image geometry " +
                               std::to_string(width) + "x" + std::to_string(height) +
                               " pitch " + std::to_string(pitch));
    png_color palette[256];
    for (int i = 0; i < 256; ++i)
        palette[i] = {palette_rgb8[3 * i], palette_rgb8[3 * i + 1], palette_rgb8[3 * i + 2]};

    OutputFile out(path);
    if (!out.open(error)) return false;
    PngMessage message;
    PngSink sink{out.stream()};
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, on_png_error, on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool made = info != nullptr;
    bool ok = made && write_png_stream(png, info, &sink, width, height, pixels, pitch, palette);
    png_destroy_write_struct(&png, &info);
    if (ok) return out.commit(error);
    // A failed write is named by its own cause; libpng's text covers the rest.
    if (sink.write_errno) {
        out.write_failed(sink.write_errno);
        out.commit(error);  // fails with that cause and removes the temporary file
        return false;
    }
    out.discard();
    return fail(error, "cannot write " + path.string() + ": " + (made ? message.text : "out of memory"));
}

bool write_indexed_png_dac(const std::filesystem::path& path, int width, int height,
                           const uint8_t* pixels, int pitch, const uint8_t* dac6,
                           std::string* error) {
    std::array<uint8_t, 768> rgb8{};
    if (dac6)
        for (size_t i = 0; i < rgb8.size(); ++i) rgb8[i] = dac_to_8bit(dac6[i] & 63);
    return write_indexed_png(path, width, height, pixels, pitch, dac6 ? rgb8.data() : nullptr,
                             error);
}

bool read_indexed_png(const std::filesystem::path& path, IndexedImage& out, std::string* error) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) return fail(error, "cannot read " + path.string() + ": " + std::strerror(errno));
    png_byte signature[8];
    if (std::fread(signature, 1, 8, file.get()) != 8 || png_sig_cmp(signature, 0, 8) != 0)
        return fail(error, path.string() + ": not a PNG file");

    PngMessage message;
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, on_png_error, on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    struct Destroy {
        png_structp* png;
        png_infop* info;
        ~Destroy() { png_destroy_read_struct(png, info, nullptr); }
    } destroy{&png, &info};
    if (!info) return fail(error, "cannot read " + path.string() + ": out of memory");

    PngHeader header;
    if (!read_png_header(png, info, file.get(), &header))
        return fail(error, path.string() + ": " + message.text);
    if (header.color_type != PNG_COLOR_TYPE_PALETTE)
        return fail(error, path.string() + ": not an indexed PNG (" +
                               colour_type_name(header.color_type) + ")");
    if (png_get_rowbytes(png, info) != header.width)
        return fail(error, path.string() + ": unexpected row layout");

    IndexedImage image;
    image.width = int(header.width);
    image.height = int(header.height);
    image.pixels.resize(size_t(header.width) * header.height);
    std::vector<png_bytep> rows(header.height);
    for (png_uint_32 y = 0; y < header.height; ++y)
        rows[y] = image.pixels.data() + size_t(y) * header.width;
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

bool write_rgb_png(const std::filesystem::path& path, int width, int height, const uint8_t* rgb, std::string* error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(image, size, 0, rgb, 0, nullptr)) {
        if (error) *error = "cannot write " + path.string() + ": " + image.message;
        return false;
    }
    std::vector<uint8_t> bytes(size);
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, rgb, 0, nullptr)) {
        if (error) *error = "cannot write " + path.string() + ": " + image.message;
        return false;
    }
    return write_whole_file(path, bytes.data(), size, error);
}

bool read_rgb_png(const std::filesystem::path& path, int& width, int& height, std::vector<uint8_t>& rgb,
                  std::string* error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        if (error) *error = "cannot read " + path.string() + ": " + image.message;
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) {
        if (error) *error = "cannot read " + path.string() + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    width = int(image.width);
    height = int(image.height);
    rgb = std::move(out);
    return true;
}

}  // namespace host
