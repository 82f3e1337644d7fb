// Helpers for tests that run code on a virtual PC: a scratch folder mapped as
// a drive, a front end that keeps what the program printed, and a fixture.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/pit.h"
#include "pc/vga.h"

namespace testsupport {

// The letters of a configuration whose drives are write-protected.
inline std::set<char> read_only_letters(const pc::MachineConfig& cfg) {
    std::set<char> out;
    for (const auto& [letter, spec] : cfg.drives) {
        if (spec.read_only) out.insert(letter);
    }
    return out;
}

// A fresh folder below the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir() {
        static std::mt19937_64 rng{std::random_device{}()};
        path_ = std::filesystem::temp_directory_path() / ("quarvel-test-" + std::to_string(rng()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path write(const std::string& rel, const std::string& bytes) const {
        auto p = path_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    std::filesystem::path write(const std::string& rel, const std::vector<uint8_t>& bytes) const {
        return write(rel, std::string(bytes.begin(), bytes.end()));
    }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Keeps console output and counts retraces; queues keys for given times.
class RecordingFrontend : public pc::Frontend {
public:
    std::string out;
    int retraces = 0;
    struct Key {
        uint64_t ns;
        uint8_t scan, ch;
    };
    std::vector<Key> keys;  // sorted by time
    size_t next_key = 0;
    // Called at every poll, after the keys due: lets a test act in the
    // middle of a run (press a key, end the program from outside).
    std::function<void(pc::Machine&)> on_poll;

    void console(std::string_view utf8) override { out += utf8; }
    void retrace(const pc::Screen&, uint64_t) override { ++retraces; }
    void poll(pc::Machine& m, uint64_t now_ns) override {
        while (next_key < keys.size() && keys[next_key].ns <= now_ns) {
            m.key_event(keys[next_key].scan, keys[next_key].ch);
            ++next_key;
        }
        if (on_poll) on_poll(m);
    }
    uint64_t next_input_ns() override { return next_key < keys.size() ? keys[next_key].ns : pc::kNever; }
};

// A machine with drive D: on a scratch folder (the start drive) and a
// recording front end.
class MachineTest : public ::testing::Test {
protected:
    TempDir dir;
    RecordingFrontend fe;
    pc::MachineConfig cfg;
    std::unique_ptr<pc::Machine> machine;

    MachineTest() {
        cfg.drives['D'] = dir.path();
        cfg.start_drive = 'D';
        cfg.time_limit_s = 120;
    }
    pc::Machine& boot() {
        machine.reset();
        machine = std::make_unique<pc::Machine>(cfg, &fe);
        return *machine;
    }
    // Runs emulated time forward with interrupts served.
    void run_for_seconds(double s) { machine->wait_until(machine->now() + uint64_t(s * pc::kPitHz)); }
};

}  // namespace testsupport
