// Reading video files back with the ffmpeg and ffprobe programs.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tools/run_command.h"

namespace testsupport {

inline bool have_ffmpeg() {
    return std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") == 0;
}

struct CommandResult {
    int status = -1;
    std::string out;  // standard output and standard error together
};

// Standard output and standard error of a shell command, together.
inline CommandResult run_command(const std::string& cmd) {
    testrun::Result r = testrun::run(cmd + " 2>&1");
    return {r.status, std::move(r.output)};
}

inline std::string quoted(const std::filesystem::path& p) { return testrun::quote(p); }

// One value of ffprobe's plain output per line, e.g. entries "packet=pts_time".
inline std::vector<std::string> probe(const std::filesystem::path& file, const std::string& select,
                                      const std::string& entries) {
    std::string cmd = "ffprobe -v error " + (select.empty() ? "" : "-select_streams " + select + " ") +
                      "-show_entries " + entries + " -of csv=p=0 " + quoted(file);
    CommandResult r = run_command(cmd);
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == ',') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// The video's frames as 24-bit RGB, each decoded picture once (no frames
// repeated or dropped for a constant rate).
inline std::string decode_rgb24(const std::filesystem::path& file, const std::filesystem::path& out) {
    run_command("ffmpeg -nostdin -v error -y -i " + quoted(file) +
                " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt rgb24 " + quoted(out));
    std::ifstream in(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first sound stream as 16-bit little-endian interleaved samples.
inline std::string decode_s16(const std::filesystem::path& file, const std::filesystem::path& out) {
    run_command("ffmpeg -nostdin -v error -y -i " + quoted(file) + " -map 0:a:0 -f s16le -acodec pcm_s16le " +
                quoted(out));
    std::ifstream in(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace testsupport
