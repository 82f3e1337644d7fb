// mkicon: the program icon, drawn from the logo's art, as PNG files of the
// hicolor icon theme.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "art.h"
#include "cli/tool_cli.h"
#include "host/record/output_file.h"
#include "host/record/png_io.h"
#include "host/window/window_icon.h"

namespace fs = std::filesystem;

namespace {

const char kMe[] = "mkicon";

const char kHelp[] =
    "Usage: mkicon OUTDIR NAME\n"
    "       mkicon --source FILE.cpp\n"
    "Draws the program icon from the logo's art (its landscape behind the\n"
    "title's first letter) and writes it as OUTDIR/hicolor/SIZExSIZE/apps/NAME.png\n"
    "at 16, 22, 24, 32, 48, 64, 128 and 256 pixels, and drawn from the same art\n"
    "as OUTDIR/hicolor/scalable/apps/NAME.svg.\n"
    "With --source it writes the same icon at 64 pixels as C++ source instead,\n"
    "the window's own icon (host::kWindowIconRgba).\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n";

// The help lists these sizes by hand, so a change here needs one there too.
constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// How much of the pixel (x, y) of a size x size square lies inside its
// rounded outline, from 4 x 4 samples.
float coverage(int x, int y, int size) {
    // The corner radius grows with the icon: 2.88 pixels at size 16 and 11.52 at size 64.
    const float r = float(size) * 0.18f;
    int inside = 0;
    for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
            float px = float(x) + (float(sx) + 0.5f) / 4.0f, py = float(y) + (float(sy) + 0.5f) / 4.0f;
            // The nearest point of the square inset by r. Along the straight sides a sample is
            // never farther than r from it, so samples are lost at the four corners alone. At size
            // 16 the pixel (0, 0) keeps one of 16 samples, which gives 0.0625 and an alpha of 16.
            float cx = std::clamp(px, r, float(size) - r), cy = std::clamp(py, r, float(size) - r);
            float dx = px - cx, dy = py - cy;
            inside += dx * dx + dy * dy <= r * r;
        }
    return float(inside) / 16.0f;
}

// The art reduced to size x size RGBA: each pixel the mean of the art's
// pixels it covers, weighted by how much of each it covers.
std::vector<uint8_t> icon(const mkmedium::IconArt& art, int size) {
    const int n = mkmedium::kIconArtSize;
    // Art pixels per icon pixel, usually not a whole number. If it were 6.25, icon pixel 0 would
    // cover art pixels 0 to 6, the last with a weight of 0.25 across.
    const double step = double(n) / size;
    std::vector<uint8_t> out(size_t(size) * size * 4);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            double sum[3] = {0, 0, 0}, weight = 0;
            const double x0 = x * step, x1 = x0 + step, y0 = y * step, y1 = y0 + step;
            // The bound n matters at the right and bottom edges, where rounding can push x1 or y1
            // slightly past the art and ceil would then ask for a pixel outside it.
            for (int ay = int(y0); ay < std::min(n, int(std::ceil(y1))); ++ay)
                for (int ax = int(x0); ax < std::min(n, int(std::ceil(x1))); ++ax) {
                    double w = (std::min(x1, ax + 1.0) - std::max(x0, double(ax))) *
                               (std::min(y1, ay + 1.0) - std::max(y0, double(ay)));
                    const uint8_t* p = &art.rgb[(size_t(ay) * n + size_t(ax)) * 3];
                    for (int k = 0; k < 3; ++k) sum[k] += w * p[k];
                    weight += w;
                }
            uint8_t* o = &out[(size_t(y) * size + size_t(x)) * 4];
            // Dividing by the weight actually gathered, not by step * step, keeps the mean right
            // when the range was cut at the edge.
            for (int k = 0; k < 3; ++k) o[k] = uint8_t(std::lround(sum[k] / weight));
            // The outline goes into alpha alone. The colour is not multiplied by it, so corner
            // pixels keep the full colour of the art.
            o[3] = uint8_t(std::lround(255.0f * coverage(x, y, size)));
        }
    return out;
}

// The icon as C++ source: the pixels of host/window/window_icon.h.
std::string icon_source(const std::vector<uint8_t>& rgba) {
    // The array length in the written source is fixed by kWindowIconSize, so rgba must be drawn at
    // that size: extra values would not compile, and missing ones would silently become zeros.
    std::string out =
        "// Made by mkicon from the logo's art: the window's icon.\n"
        "#include \"host/window/window_icon.h\"\n\n"
        "namespace host {\n\n"
        "const uint8_t kWindowIconRgba[kWindowIconSize * kWindowIconSize * 4] = {\n";
    for (size_t i = 0; i < rgba.size(); ++i) {
        out += std::to_string(rgba[i]) + ",";
        // Sixteen values, or four pixels, to a line.
        out += (i % 16 == 15) ? "\n" : " ";
    }
    out += "};\n\n}  // namespace host\n";
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (auto status = toolcli::standard_options(argc, argv, kMe, kHelp)) return *status;
    // Has to come before the loop over options, which reports whatever counts as one as unknown.
    if (argc == 3 && std::string(argv[1]) == "--source") {
        const std::string source = icon_source(icon(mkmedium::make_icon_art(), host::kWindowIconSize));
        std::string error;
        if (!host::write_whole_file(argv[2], source.data(), source.size(), &error)) {
            std::fprintf(stderr, "%s: %s\n", kMe, error.c_str());
            return 1;
        }
        return 0;
    }
    for (int i = 1; i < argc; ++i)
        if (toolcli::is_option(argv[i])) return toolcli::usage_error(kMe, std::string("unknown option ") + argv[i]);
    if (argc != 3) return toolcli::usage_error(kMe, "an output folder and an icon name are needed");
    // Drawn once and reduced for each size. The SVG below comes from its own function and does not
    // use these pixels.
    const mkmedium::IconArt art = mkmedium::make_icon_art();
    for (int size : kSizes) {
        const std::string dim = std::to_string(size) + "x" + std::to_string(size);
        fs::path dir = fs::path(argv[1]) / "hicolor" / dim / "apps";
        std::error_code ec;
        // A folder that already exists is no error. When creation does fail, the || below stops
        // before the icon is drawn, and error already holds the reason.
        fs::create_directories(dir, ec);
        std::string error;
        if (ec) error = "cannot create " + dir.string() + ": " + ec.message();
        // ".png" is appended to the string, so a name with dots such as "a.b" gives "a.b.png". The
        // pixels are a temporary that lives until the whole condition has been evaluated. A
        // failure leaves the sizes written earlier in place.
        if (ec ||
            !host::write_rgba_png(dir / (std::string(argv[2]) + ".png"), size, size, icon(art, size).data(), &error)) {
            std::fprintf(stderr, "%s: %s\n", kMe, error.c_str());
            return 1;
        }
    }
    fs::path dir = fs::path(argv[1]) / "hicolor" / "scalable" / "apps";
    std::error_code ec;
    fs::create_directories(dir, ec);
    const std::string svg = mkmedium::make_icon_svg();
    std::string error;
    if (ec) error = "cannot create " + dir.string() + ": " + ec.message();
    if (ec || !host::write_whole_file(dir / (std::string(argv[2]) + ".svg"), svg.data(), svg.size(), &error)) {
        std::fprintf(stderr, "%s: %s\n", kMe, error.c_str());
        return 1;
    }
    return 0;
}
