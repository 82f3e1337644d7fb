// The installer's speed: copying a 50 MB medium through quarvel-install
// beside cp -r of the same tree in the same run, and the time from program
// start to the first dialog.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "installer/install.h"
#include "pc/machine.h"

namespace fs = std::filesystem;

namespace {

const fs::path& scratch() {
    static fs::path dir = fs::temp_directory_path() / ("quarvel-bench-inst-" + std::to_string(getpid()));
    return dir;
}

// The demo medium plus fifty files of 1 MB in GRF: a medium of about 52 MB.
const fs::path& medium() {
    static fs::path path = [] {
        fs::path m = scratch() / "medium";
        fs::remove_all(m);
        fs::create_directories(m);
        fs::copy(QUARVEL_MEDIUM, m, fs::copy_options::recursive);
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); ++i) block[i] = char((i * 2654435761u) >> 13);
        for (int n = 1; n <= 50; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "GRF/BIG%02d.DAX", n);
            block[0] = char(n);
            std::ofstream(m / name, std::ios::binary) << block;
        }
        return m;
    }();
    return path;
}

double seconds_of(const std::string& cmd) {
    auto t0 = std::chrono::steady_clock::now();
    int rc = std::system(cmd.c_str());
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return rc == 0 ? s : -1;
}

void BM_InstallerCopies50MB(benchmark::State& state) {
    fs::path keys = scratch() / "keys.txt";
    fs::create_directories(scratch());
    // Notice, path, create; the result box after the copy, which takes well
    // under a second of the machine's time.
    std::ofstream(keys) << "wait 1500\nkey Enter\nwait 1500\nkey Enter\nwait 1500\nkey Enter\nwait 3000\nkey Enter\n";
    for (auto _ : state) {
        fs::path c = scratch() / "c";
        fs::remove_all(c);
        fs::create_directories(c);
        double s = seconds_of(std::string(QUARVEL_INSTALL) + " --headless --drive D=" + medium().string() +
                              " --drive C=" + c.string() + " --input " + keys.string() + " >/dev/null");
        if (s < 0 || !fs::exists(c / "QUARVEL.INI") || !fs::exists(c / "QUARVEL" / "GRF" / "BIG50.DAX")) {
            state.SkipWithError("the installation did not finish");
            break;
        }
        state.SetIterationTime(s);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 52 << 20);
}
BENCHMARK(BM_InstallerCopies50MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CpRecursive50MB(benchmark::State& state) {
    for (auto _ : state) {
        fs::path c = scratch() / "cp";
        fs::remove_all(c);
        double s = seconds_of("cp -r " + medium().string() + " " + c.string());
        if (s < 0) state.SkipWithError("cp failed");
        state.SetIterationTime(s);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 52 << 20);
}
BENCHMARK(BM_CpRecursive50MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Ends the run the moment the program first waits for the user.
class FirstWait : public pc::Frontend {
public:
    bool waited = false;
    int mode = 0;
    void waiting(pc::Machine& m) override {
        if (waited) return;
        waited = true;
        mode = m.screen().mode;
        m.request_quit();
    }
    void console(std::string_view) override {}
    bool wants_audio() const override { return false; }
};

void BM_StartUpToFirstDialog(benchmark::State& state) {
    fs::path c = scratch() / "c-start";
    fs::create_directories(c);
    for (auto _ : state) {
        FirstWait fe;
        pc::MachineConfig cfg;
        cfg.drives['D'] = medium();
        cfg.drives['C'] = c;
        pc::Machine machine(cfg, &fe);
        char prog[] = "D:\\INSTALL.EXE";
        char* argv[] = {prog, nullptr};
        try {
            inst::install_main(1, argv);
        } catch (const pc::HostQuit&) {
        } catch (const pc::ProgramExit&) {
        }
        if (!fe.waited || fe.mode != 0x101) state.SkipWithError("no dialog on the 640 x 480 screen");
    }
}
BENCHMARK(BM_StartUpToFirstDialog)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
