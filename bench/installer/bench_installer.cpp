// The installer's speed: copying a 50 MB medium, and the demo medium alone,
// through quarvel-install against cp -r of the same tree, both in every
// iteration of the same run;
// the installer's peak memory; the time from program start to the first
// dialog.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "installer/install.h"
#include "pc/machine.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The run's scratch folder, removed when the program ends.
const fs::path& scratch() {
    static struct Scratch {
        fs::path dir = fs::temp_directory_path() / ("quarvel-bench-inst-" + std::to_string(getpid()));
        ~Scratch() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } s;
    return s.dir;
}

constexpr int kBigFiles = 5;
constexpr size_t kBigBytes = size_t(10) << 20;

// The demo medium plus `big` files of 10 MB in GRF: with five, a medium of
// about 50 MB.
const fs::path& medium(int big = kBigFiles) {
    static std::map<int, fs::path> made;
    auto it = made.find(big);
    if (it != made.end()) return it->second;
    fs::path m = scratch() / ("medium-" + std::to_string(big));
    fs::remove_all(m);
    fs::create_directories(m);
    fs::copy(QUARVEL_MEDIUM, m, fs::copy_options::recursive);
    std::string block(kBigBytes, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = char((i * 2654435761u) >> 13);
    for (int n = 1; n <= big; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "GRF/BIG%02d.DAX", n);
        block[0] = char(n);
        std::ofstream(m / name, std::ios::binary) << block;
    }
    // Written out before anything is timed: the host's writing back of the
    // medium would otherwise run beside the copies.
    ::sync();
    return made.emplace(big, m).first->second;
}

int64_t medium_bytes(int big) {
    int64_t n = 0;
    for (auto& e : fs::recursive_directory_iterator(medium(big)))
        if (e.is_regular_file()) n += int64_t(e.file_size());
    return n;
}

struct RunResult {
    bool ok = false;
    double seconds = 0;
    double peak_mb = 0;  // the child's largest resident set
};

// Runs a program with stdout and stderr on /dev/null and waits for it.
RunResult run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    RunResult r;
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return r;
    int status = 0;
    struct rusage ru {};
    if (wait4(pid, &status, 0, &ru) != pid) return r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.peak_mb = double(ru.ru_maxrss) / 1024.0;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// Each iteration copies the medium with cp -r and then installs it; the
// iteration's time is the installer's, `ratio` its time over cp's. The
// argument is the number of 10 MB files beside the demo medium: with none,
// the run shows what the installer costs beyond the bytes it copies (start,
// pictures, dialogs, a file's lookups and progress lines).
void BM_InstallerAgainstCp(benchmark::State& state) {
    const int big = int(state.range(0));
    fs::create_directories(scratch());
    fs::path keys = scratch() / "keys.txt";
    // Notice, path, create; the result box after the copy, which takes well
    // under a second of the machine's time.
    std::ofstream(keys) << "wait 1500\nkey Enter\nwait 1500\nkey Enter\nwait 1500\nkey Enter\nwait 3000\nkey Enter\n";
    double install_s = 0, cp_s = 0, peak_mb = 0;
    for (auto _ : state) {
        fs::path cp_to = scratch() / "cp";
        fs::path c = scratch() / "c";
        fs::remove_all(cp_to);
        fs::remove_all(c);
        fs::create_directories(c);
        RunResult cp = run({"/bin/cp", "-r", medium(big).string(), cp_to.string()});
        // Each copy starts as the other did: the last copy's files just
        // removed, none of their writing left for the host to do.
        fs::remove_all(cp_to);
        RunResult inst = run({QUARVEL_INSTALL, "--headless", "--drive", "D=" + medium(big).string(), "--drive",
                              "C=" + c.string(), "--input", keys.string()});
        if (!cp.ok) {
            state.SkipWithError("cp failed");
            break;
        }
        char last[32];
        std::snprintf(last, sizeof last, "BIG%02d.DAX", big);
        fs::path last_big = c / "QUARVEL" / "GRF" / last;
        if (!inst.ok || !fs::exists(c / "QUARVEL.INI") ||
            (big > 0 && (!fs::exists(last_big) || fs::file_size(last_big) != kBigBytes))) {
            state.SkipWithError("the installation did not finish");
            break;
        }
        state.SetIterationTime(inst.seconds);
        install_s += inst.seconds;
        cp_s += cp.seconds;
        peak_mb = std::max(peak_mb, inst.peak_mb);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * medium_bytes(big));
    if (cp_s > 0) {
        state.counters["cp_ms"] = benchmark::Counter(cp_s * 1000 / double(state.iterations()));
        state.counters["ratio"] = benchmark::Counter(install_s / cp_s);
    }
    state.counters["peak_MB"] = benchmark::Counter(peak_mb);
}
BENCHMARK(BM_InstallerAgainstCp)
    ->ArgName("big_files")
    ->Arg(kBigFiles)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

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
