// mkintro: writes the demo intro, eleven FLI animations drawn by our own code.
#include "cli/tool_cli.h"
#include "mkintro/scenes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace {

const char kHelp[] =
    "Usage: mkintro OUTDIR\n"
    "Writes the eleven intro animations (akt1.fli ... akt5.fli) into OUTDIR.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n";

int usage(const char* problem) { return toolcli::usage_error("mkintro", problem); }

// Written next to the target and renamed, so a failed run never leaves half a file.
bool write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::path temp = path;
    // += extends the file name itself, giving "akt1.fli.part" in the same folder, which keeps the
    // rename on one file system.
    temp += ".part";
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    bool ok = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Buffered bytes may reach the disk only at fclose, so a full disk can show up here first. The
    // file is closed even when the write failed.
    if (file && std::fclose(file) != 0) ok = false;
    // Copied before the rename and the printing, whose calls could change errno. A failed rename
    // is reported through ec instead.
    std::string reason = std::strerror(errno);
    std::error_code ec;
    if (ok) std::filesystem::rename(temp, path, ec);
    if (ok && !ec) return true;
    std::fprintf(stderr, "mkintro: cannot write %s: %s\n", path.c_str(), ec ? ec.message().c_str() : reason.c_str());
    // Passing ec keeps remove from throwing and lets a missing temporary file pass.
    std::filesystem::remove(temp, ec);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (auto status = toolcli::standard_options(argc, argv, "mkintro", kHelp)) return *status;
    if (argc != 2) return usage("one output directory is needed");
    if (argv[1][0] == '-') return usage(("unknown option " + std::string(argv[1])).c_str());

    std::filesystem::path dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "mkintro: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
        return 1;
    }
    // One animation at a time is drawn, encoded, written and released. The first failed write ends
    // the run and leaves the earlier files in place.
    for (const intro::Scene& scene : intro::scenes())
        if (!write_file(dir / scene.file, flienc::encode_fli(scene.make(), intro::kSpeed))) return 1;
    return 0;
}
