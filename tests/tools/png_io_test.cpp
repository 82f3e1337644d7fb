/*
 * Round-trips indexed pictures through the host's PNG writer and reader and uses libpng as the
 * independent judge of both. For the reader, write_raw_png makes files of chosen depths and colour
 * types, whose pixels, palette or refusal message are then checked. For the writer, libpng_bytes
 * builds the expected file in memory, and both PngEncoder and write_indexed_png must match it byte
 * for byte. Files live in a TempDir owned by each test, so tests share no state.
 */
#include "host/record/png_io.h"
#include "support/test_machine.h"

#include <gtest/gtest.h>
#include <png.h>

#include <random>


namespace {

namespace fs = std::filesystem;

// Writes PNG files of any colour type and depth for the reader tests. One
// byte per sample goes in; libpng packs depths below 8.
void write_raw_png(const fs::path& path, int width, int height, int depth, int colour_type, bool interlaced,
                   const std::vector<uint8_t>& samples, int palette_entries) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // A fatal assertion returns from this helper only. The calling test carries on and then fails
    // at its own read of the file.
    ASSERT_TRUE(file);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, depth, colour_type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette(size_t(std::max(palette_entries, 1)));
    // The formula is also relied on by the depth test, which expects green to be 255 - i. Entry 3,
    // for example, is {9, 252, 0x59}.
    for (int i = 0; i < palette_entries; ++i) palette[i] = {uint8_t(i * 3), uint8_t(255 - i), uint8_t(i ^ 0x5A)};
    if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette.data(), palette_entries);
    png_write_info(png, info);
    // The samples arrive one per byte; without packing, libpng would take the rows as already
    // packed bits.
    if (depth < 8) png_set_packing(png);
    // Only RGB counts three samples per pixel. Palette and grey have one, so a new caller with an
    // alpha type needs its own count here, or the row pointers below go wrong.
    int channels = colour_type == PNG_COLOR_TYPE_RGB ? 3 : 1;
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) rows[y] = const_cast<uint8_t*>(samples.data()) + size_t(y) * width * channels;
    // Takes all rows at once because Adam7 goes over the picture in several passes;
    // png_write_image runs them itself, which a single loop of row writes would not.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

std::array<uint8_t, 768> test_palette() {
    std::array<uint8_t, 768> p{};
    // Wraps modulo 256. The step of 7 makes neighbouring channels differ, so swapped or shifted
    // channels show up.
    for (int i = 0; i < 768; ++i) p[i] = uint8_t(i * 7);
    return p;
}

TEST(PngIo, WrittenPictureReadsBackWithItsPalette) {
    testsupport::TempDir dir;
    const int w = 37, h = 11, pitch = 64;  // rows narrower than their pitch
    // Padding is 0xEE. A writer stepping by w instead of pitch would start row 1 at offset 37,
    // inside the padding, and store 0xEE where 1 is expected.
    std::vector<uint8_t> buffer(size_t(pitch) * h, 0xEE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) buffer[y * pitch + x] = uint8_t(x * 7 + y);
    auto palette = test_palette();
    std::string error;
    ASSERT_TRUE(host::write_indexed_png(dir.path() / "a.png", w, h, buffer.data(), pitch, palette.data(), &error))
        << error;

    host::IndexedImage image;
    ASSERT_TRUE(host::read_indexed_png(dir.path() / "a.png", image, &error)) << error;
    EXPECT_EQ(image.width, w);
    EXPECT_EQ(image.height, h);
    EXPECT_EQ(image.palette_size, 256);
    EXPECT_EQ(image.palette, palette);
    // The size must be right before the loop indexes it. The image read back has no padding: its
    // rows are w apart, while those of the source are pitch apart.
    ASSERT_EQ(image.pixels.size(), size_t(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(image.pixels[y * w + x], buffer[y * pitch + x]) << x << "," << y;
}

TEST(PngIo, DacPaletteIsWidenedToEightBits) {
    // A plain shift by two would end at 252 for 63. The expected values agree with (v << 2) | (v
    // >> 4): 32 gives 128 + 2 = 130, and 63 gives 252 + 3 = 255.
    EXPECT_EQ(host::dac_to_8bit(0), 0);
    EXPECT_EQ(host::dac_to_8bit(1), 4);
    EXPECT_EQ(host::dac_to_8bit(32), 130);
    EXPECT_EQ(host::dac_to_8bit(63), 255);

    testsupport::TempDir dir;
    std::array<uint8_t, 768> dac{};
    for (int i = 0; i < 768; ++i) dac[i] = uint8_t(i % 64);
    std::vector<uint8_t> pixels(320 * 200, 9);
    std::string error;
    ASSERT_TRUE(host::write_indexed_png_dac(dir.path() / "d.png", 320, 200, pixels.data(), 320, dac.data(), &error))
        << error;
    host::IndexedImage image;
    ASSERT_TRUE(host::read_indexed_png(dir.path() / "d.png", image, &error)) << error;
    for (int i = 0; i < 768; ++i) ASSERT_EQ(image.palette[i], host::dac_to_8bit(dac[i])) << i;
    EXPECT_EQ(image.pixels, pixels);
}

struct DepthCase {
    int depth;
    bool interlaced;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DepthCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const DepthCase& c, std::ostream* os) {
    *os << "depth " << c.depth << (c.interlaced ? ", interlaced" : "");
}

class PngDepths : public testing::TestWithParam<DepthCase> {};

TEST_P(PngDepths, IndexedPicturesOfEveryDepthExpandToOneBytePerPixel) {
    auto [depth, interlaced] = GetParam();
    testsupport::TempDir dir;
    // With 13 pixels a row, packed rows end inside a byte at each depth below 8: 13, 26 or 52
    // bits. A reader that ignored the row's padding bits would shift the later rows.
    const int w = 13, h = 7, entries = 1 << depth;
    std::vector<uint8_t> samples(w * h);
    // The i / w term moves the pattern on by one more per row. At depth 2, pixel 13 (the first of
    // row 1) is (65 + 1) % 4 = 2.
    for (int i = 0; i < w * h; ++i) samples[i] = uint8_t((i * 5 + i / w) % entries);
    write_raw_png(dir.path() / "p.png", w, h, depth, PNG_COLOR_TYPE_PALETTE, interlaced, samples, entries);

    host::IndexedImage image;
    std::string error;
    ASSERT_TRUE(host::read_indexed_png(dir.path() / "p.png", image, &error)) << error;
    EXPECT_EQ(image.width, w);
    EXPECT_EQ(image.height, h);
    EXPECT_EQ(image.pixels, samples);
    EXPECT_EQ(image.palette_size, entries);
    EXPECT_EQ(image.palette[3 * (entries - 1) + 1], uint8_t(255 - (entries - 1)));
    // At depth 8 the index would be 769, past the 768 bytes of the palette.
    if (entries < 256) {
        EXPECT_EQ(image.palette[3 * entries + 1], 0);  // entries past the file's stay 0
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, PngDepths,
                         testing::Values(DepthCase{1, false}, DepthCase{2, false}, DepthCase{4, false},
                                         DepthCase{8, false}, DepthCase{4, true}, DepthCase{8, true}),
                         [](const testing::TestParamInfo<DepthCase>& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique; the suffix keeps the two cases of depth 4, and of depth
                             // 8, apart.
                             return "depth" + std::to_string(info.param.depth) +
                                    (info.param.interlaced ? "_interlaced" : "");
                         });

// Every failure is one line naming the file, and leaves the image as it was.
void expect_read_fails(const fs::path& path, const std::string& reason) {
    host::IndexedImage image;
    // A marker no file here has as its width; a reader that filled in the header before failing
    // would overwrite it.
    image.width = 99;
    std::string error;
    EXPECT_FALSE(host::read_indexed_png(path, image, &error));
    EXPECT_NE(error.find(path.string()), std::string::npos) << error;
    EXPECT_NE(error.find(reason), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(image.width, 99);
}

TEST(PngIo, ReadRefusesWhatIsNotAnIndexedPng) {
    testsupport::TempDir dir;
    std::vector<uint8_t> rgb(4 * 4 * 3, 200), grey(4 * 4, 100);
    write_raw_png(dir.path() / "rgb.png", 4, 4, 8, PNG_COLOR_TYPE_RGB, false, rgb, 0);
    write_raw_png(dir.path() / "grey.png", 4, 4, 8, PNG_COLOR_TYPE_GRAY, false, grey, 0);
    dir.write("text.png", std::string("not a picture\n"));

    std::vector<uint8_t> pixels(64 * 64);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 31 + i / 7);
    auto palette = test_palette();
    ASSERT_TRUE(host::write_indexed_png(dir.path() / "whole.png", 64, 64, pixels.data(), 64, palette.data(), nullptr));
    auto size = fs::file_size(dir.path() / "whole.png");
    fs::copy_file(dir.path() / "whole.png", dir.path() / "cut.png");
    // Signature, header and palette chunks alone exceed 800 bytes, so half the file still begins
    // as an indexed PNG and the failure has to come from the missing rest.
    fs::resize_file(dir.path() / "cut.png", size / 2);

    expect_read_fails(dir.path() / "rgb.png", "not an indexed PNG (RGB)");
    expect_read_fails(dir.path() / "grey.png", "not an indexed PNG (greyscale)");
    expect_read_fails(dir.path() / "text.png", "not a PNG file");
    expect_read_fails(dir.path() / "missing.png", "No such file or directory");
    // Asks only for the file name and colon, leaving the wording of the error open.
    expect_read_fails(dir.path() / "cut.png", "cut.png: ");
}

// libpng writing a picture as the pictures have always been written: level
// 1, no row filter, all 256 entries. The encoder must give the same bytes.
std::vector<uint8_t> libpng_bytes(int width, int height, const uint8_t* pixels, int pitch, const uint8_t* rgb8) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The empty flush function is needed: given null, libpng would use its default, which treats
    // the io pointer as a FILE, and here it is a vector.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, size_t length) {
            auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + length);
        },
        [](png_structp) {});
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    for (int i = 0; i < 256; ++i) palette[i] = {rgb8[3 * i], rgb8[3 * i + 1], rgb8[3 * i + 2]};
    png_set_PLTE(png, info, palette, 256);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, pixels + size_t(y) * size_t(pitch));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Sizes on both sides of the 16 KB at which libpng shrinks the window, the
// screens the captures see, rows with padding, content that compresses to
// almost nothing and to more than one IDAT chunk; one encoder for all of
// them in turn, as a capture keeps it.
TEST(PngIo, EncoderWritesTheBytesLibpngWrites) {
    // The 16 KB counts one filter byte per row: 127 x 128 makes 128 * 128 = 16384 bytes, 128 x 128
    // makes 129 * 128 = 16512. The 1 x 1 case after 720 x 400 shows whether state from a large
    // picture leaks into a small one.
    struct Case {
        int width, height, pitch;
        const char* content;
    } cases[] = {
        {1, 1, 1, "noise"},       {3, 2, 5, "noise"},       {13, 7, 13, "bands"},    {100, 50, 128, "noise"},
        {127, 128, 127, "noise"}, {128, 128, 128, "flat"},  {320, 200, 320, "flat"}, {320, 200, 384, "bands"},
        {320, 200, 320, "noise"}, {720, 400, 720, "bands"}, {1, 1, 1, "flat"},       {640, 480, 640, "noise"},
    };
    host::PngEncoder encoder;
    testsupport::TempDir dir;
    // A fixed seed gives the same pictures each run. Noise and palettes draw from the one
    // generator, so adding or reordering cases changes the content of those after it.
    std::mt19937 rng(7);
    // Reused between cases, so encode has to replace the previous picture's bytes, not append to
    // them.
    std::vector<uint8_t> bytes;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " pitch " + std::to_string(c.pitch) +
                     " " + c.content);
        std::vector<uint8_t> pixels(size_t(c.pitch) * size_t(c.height));
        // Fills the padding too, so in noise and bands reading past the width changes the output.
        // Bands with pitch 384 give byte 400 the value 57 + 1 = 58.
        for (size_t i = 0; i < pixels.size(); ++i) {
            const std::string content = c.content;
            pixels[i] = content == "flat"    ? 3
                        : content == "bands" ? uint8_t(i / 7 + (i % size_t(c.pitch)) / 16)
                                             : uint8_t(rng());
        }
        std::array<uint8_t, 768> palette{};
        for (auto& v : palette) v = uint8_t(rng());
        const auto want = libpng_bytes(c.width, c.height, pixels.data(), c.pitch, palette.data());
        std::string error;
        ASSERT_TRUE(encoder.encode(c.width, c.height, pixels.data(), c.pitch, palette.data(), bytes, &error)) << error;
        // Compared inside EXPECT_TRUE so that a mismatch prints two sizes instead of both whole
        // files.
        EXPECT_TRUE(bytes == want) << bytes.size() << " bytes, libpng " << want.size();
        // The same path is written for each case, so a shorter picture must also cut off the
        // longer file before it.
        ASSERT_TRUE(host::write_indexed_png(dir.path() / "p.png", c.width, c.height, pixels.data(), c.pitch,
                                            palette.data(), &error))
            << error;
        EXPECT_TRUE(testsupport::read_file(dir.path() / "p.png") == std::string(want.begin(), want.end()));
    }
}

TEST(PngIo, WriteFailureIsOneLineAndLeavesNoFile) {
    testsupport::TempDir dir;
    std::vector<uint8_t> pixels(16, 1);
    auto palette = test_palette();
    std::string error;
    // Missing parent directories are an error; the writer is not expected to create them.
    EXPECT_FALSE(host::write_indexed_png(dir.path() / "no" / "such" / "dir.png", 4, 4, pixels.data(), 4, palette.data(),
                                         &error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);

    // A zero width must be refused with a message naming the file, and nothing may remain on disk.
    EXPECT_FALSE(host::write_indexed_png(dir.path() / "zero.png", 0, 4, pixels.data(), 4, palette.data(), &error));
    EXPECT_NE(error.find("zero.png"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir.path() / "zero.png"));
}

}  // namespace
