// quarvel-mkfli: builds an FLI animation from indexed 320 x 200 PNG frames.
#include "cli/tool_cli.h"
#include "flienc/fli_encoder.h"
#include "host/record/output_file.h"
#include "host/record/png_io.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

constexpr uint16_t kDefaultSpeed = 5;  // about 14 frames a second

const char kMe[] = "quarvel-mkfli";

const char kHelp[] =
    "Usage: quarvel-mkfli [--speed TICKS] [--] OUT.fli FRAME.png...\n"
    "Encodes indexed 320 x 200 PNG frames, in the order given, as an FLI\n"
    "animation. Palettes are reduced from 8 to 6 bits per component. For a frame\n"
    "that is not indexed it prints an ffmpeg command that makes an indexed one.\n"
    "\n"
    "Options:\n"
    "      --speed TICKS  the delay of every frame in 1/70 s, 0 to 65535 (default 5)\n"
    "  -h, --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "Exit status: 0 written, 1 a frame cannot be read or used or OUT.fli cannot\n"
    "be written, 2 bad arguments.\n";

static_assert(kDefaultSpeed == 5, "the help names the default speed");

int usage(const char* problem) { return toolcli::usage_error(kMe, problem); }

// Returns 1, the status the help gives for a frame or an output that fails, so main can report and
// leave in one statement.
int fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kMe, message.c_str());
    return 1;
}

// from_chars skips no blanks and accepts no sign here, and its end position exposes trailing text:
// "5x" stops at the x and is refused. speed is written only on success, so a refused text leaves
// the caller's value alone.
bool parse_speed(std::string_view text, uint16_t& speed) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number is parsed as unsigned and compared first, because 65536 would turn into 0 in the
    // cast to 16 bits below.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value > 65535) return false;
    speed = uint16_t(value);
    return true;
}

bool load_frame(const std::filesystem::path& path, flienc::Frame& frame, std::string& error) {
    host::IndexedImage image;
    if (!host::read_indexed_png(path, image, &error)) {
        // The hint hangs on the wording of the reader's message. If that text changes, the error
        // is still reported but the ffmpeg command no longer follows it.
        if (error.find("not an indexed PNG") != std::string::npos) {
            error +=
                "\n  make an indexed copy with up to 256 colours, for instance:\n"
                "  ffmpeg -i IN.png -vf \"split[a][b];[a]palettegen=max_colors=256[p];[b][p]paletteuse\" OUT.png";
        }
        return false;
    }
    // The encoder would refuse a wrong picture too, but here the message can name the file and its
    // real dimensions. frame is still untouched at this point.
    if (image.width != flienc::kWidth || image.height != flienc::kHeight) {
        error = path.string() + ": " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                " pixels, frames must be 320x200";
        return false;
    }
    frame.pixels = std::move(image.pixels);
    // Dropping the two low bits maps 0..255 to 0..63: 255 becomes 63, 128 becomes 32 and 3 becomes
    // 0. The result cannot exceed the encoder's palette limit.
    for (size_t i = 0; i < frame.palette.size(); ++i) frame.palette[i] = image.palette[i] >> 2;
    return true;
}

bool ends_in_png(const std::string& path) {
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    // tolower is undefined for negative values, so the character goes through unsigned char first.
    // "A.PNG" matches as well.
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".png";
}

// Why paths[0] cannot be the output, or nothing.
std::string output_problem(const std::vector<std::string>& paths) {
    const std::string& out = paths[0];
    // With "a.png b.png" the first frame has slipped into the output's place and appears nowhere
    // else in the list, so the loop below would find no match. The name alone gives it away.
    if (ends_in_png(out)) return "the output " + out + " ends in .png: name the FLI file first, then the frames";
    namespace fs = std::filesystem;
    std::error_code ec;
    // weakly_canonical also resolves a path whose last parts do not exist yet, which is the usual
    // case for a new output file.
    const fs::path out_path = fs::weakly_canonical(out, ec);
    for (size_t i = 1; i < paths.size(); ++i) {
        std::error_code ec1, ec2;
        // equivalent compares the files themselves and so sees through links, but it cannot match
        // an output that does not exist. The comparison of resolved paths on the next line covers
        // that case.
        bool same = fs::equivalent(out, paths[i], ec1);
        // ec2 is read after the call that sets it; swapping the two conditions would test it too
        // early.
        if (!same && !ec) same = fs::weakly_canonical(paths[i], ec2) == out_path && !ec2;
        if (same) return "the output " + out + " is also a frame: name the FLI file first, then the frames";
    }
    return "";
}

}  // namespace

// The frames are all loaded and encoded before the output is opened, so a bad argument or frame
// leaves an existing file as it was.
int main(int argc, char** argv) {
    if (auto status = toolcli::standard_options(argc, argv, kMe, kHelp)) return *status;
    uint16_t speed = kDefaultSpeed;
    std::vector<std::string> paths;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && arg == "--speed") {
            if (i + 1 >= argc) return usage("--speed needs a number of ticks");
            if (!parse_speed(argv[++i], speed)) return usage("--speed takes 0..65535 ticks");
        } else if (options && arg.starts_with("--speed=")) {
            if (!parse_speed(arg.substr(8), speed)) return usage("--speed takes 0..65535 ticks");
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is too short to count as an option and is taken as a path. After "--"
            // this branch is off, so names starting with a dash get through.
            return usage(("unknown option " + std::string(arg)).c_str());
        } else {
            paths.emplace_back(arg);
        }
    }
    if (paths.size() < 2) return usage("an output file and at least one frame are needed");
    // The subtraction relies on the check above: paths holds at least two names, the output and
    // then the frames.
    if (paths.size() - 1 > 65535) return usage("an FLI file holds at most 65535 frames");
    // A forgotten output name makes the first frame the output: refused
    // before it could be overwritten.
    if (std::string problem = output_problem(paths); !problem.empty()) return usage(problem.c_str());

    // Holds the whole animation in memory at 64768 bytes a frame, about 65 MB for 1000 frames.
    std::vector<flienc::Frame> frames(paths.size() - 1);
    std::string error;
    for (size_t i = 0; i < frames.size(); ++i)
        if (!load_frame(paths[i + 1], frames[i], error)) return fail(error);

    std::vector<uint8_t> bytes;
    try {
        bytes = flienc::encode_fli(frames, speed);
    } catch (const std::invalid_argument& e) {
        return fail(e.what());
    }
    // Whole or not at all, beside the target and renamed over it; a device
    // or a pipe is written in place, a link followed.
    if (!host::write_whole_file(paths[0], bytes.data(), bytes.size(), &error)) return fail(error);
    return 0;
}
