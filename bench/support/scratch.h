// A benchmark's scratch folder in the temporary folder, made on first use
// and removed with everything in it when the benchmark program ends.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

namespace benchrun {

// `name` tells the benchmarks apart ("quarvel-bench-NAME-PID").
inline const std::filesystem::path& scratch(const char* name) {
    static struct Scratch {
        std::filesystem::path dir;
        explicit Scratch(const char* n)
            : dir(std::filesystem::temp_directory_path() /
                  ("quarvel-bench-" + std::string(n) + "-" + std::to_string(getpid()))) {
            std::filesystem::create_directories(dir);
        }
        ~Scratch() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } s(name);
    return s.dir;
}

}  // namespace benchrun
