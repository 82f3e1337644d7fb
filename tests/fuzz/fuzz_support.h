// What the fuzz targets share: a scratch folder of their own, a quiet front
// end and a small machine with just what a target needs.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pc/frontend.h"
#include "pc/machine.h"

namespace fuzz {

// A folder for this process, made on first use and removed at its end.
inline const std::filesystem::path& scratch() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("quarvel-fuzz-" + std::to_string(::getpid()));
        std::filesystem::remove_all(d);
        std::filesystem::create_directories(d);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratch(), ec);
        });
        return d;
    }();
    return dir;
}

// A fresh, empty folder below the scratch folder.
inline std::filesystem::path fresh_folder(const std::string& name) {
    auto d = scratch() / name;
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
    std::filesystem::create_directories(d);
    return d;
}

inline void write_file(const std::filesystem::path& p, const void* data, size_t size) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(static_cast<const char*>(data), std::streamsize(size));
}
inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
    write_file(p, bytes.data(), bytes.size());
}

// Nothing on the terminal, no sound rendered.
class QuietFrontend : public pc::Frontend {
public:
    void console(std::string_view) override {}
    bool wants_audio() const override { return false; }
};

// No XMS, no mouse, no card beyond VGA unless a target asks; virtual clock.
inline pc::MachineConfig small_machine(double time_limit_s) {
    pc::MachineConfig cfg;
    cfg.xms_kb = 0;
    cfg.mouse = false;
    cfg.vesa.present = false;
    cfg.clock = pc::ClockMode::Virtual;
    cfg.time_limit_s = time_limit_s;
    return cfg;
}

}  // namespace fuzz
