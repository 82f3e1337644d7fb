// The installer's speed against the copies a user would make of the same
// tree in the same run (cp -r, and a plain user-space copy): the demo
// medium alone, with 650 MB more, and with 10,000 tiny files; the
// installer's peak memory; the time from program start to the first dialog.
// Each medium is installed on each way the video window shows a bank
// (plain, keys), chosen for the installer through QUARVEL_VIDEO_WINDOW.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "installer/install.h"
#include "pc/machine.h"
#include "pc/run_main.h"
#include "pc/vga.h"
#include "support/child_run.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

const fs::path& scratch() { return benchrun::scratch("inst"); }

// The media: the demo medium alone (what the installer costs beyond the
// bytes: start, pictures, dialogs, each file's lookups and progress lines),
// with 650 MB more in 400 files, and with 10,000 tiny files in one folder.
enum Kind { kDemo = 0, kBig = 1, kTiny = 2 };
constexpr int kBigFiles = 400;
constexpr size_t kBigBytes = 1703936;  // 1.625 MB: 400 of them are 650 MB
constexpr int kTinyFiles = 10000;

std::string big_name(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "BIG%03d.DAX", n);
    return name;
}

std::string tiny_name(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "T%05d.DAX", n);
    return name;
}

const fs::path& medium(Kind kind) {
    static std::map<Kind, fs::path> made;
    auto it = made.find(kind);
    if (it != made.end()) return it->second;
    if (kind == kDemo) return made.emplace(kind, fs::path(QUARVEL_MEDIUM)).first->second;
    fs::path m = scratch() / ("medium-" + std::to_string(int(kind)));
    fs::remove_all(m);
    fs::create_directories(m);
    fs::copy(QUARVEL_MEDIUM, m, fs::copy_options::recursive);
    if (kind == kBig) {
        std::string block(kBigBytes, '\0');
        for (size_t i = 0; i < block.size(); ++i) block[i] = char((i * 2654435761u) >> 13);
        for (int n = 1; n <= kBigFiles; ++n) {
            block[0] = char(n);
            std::ofstream(m / "GRF" / big_name(n), std::ios::binary) << block;
        }
    } else {
        for (int n = 0; n < kTinyFiles; ++n) std::ofstream(m / "GRF" / tiny_name(n)) << "tiny file " << n << "\n";
    }
    // Written out before anything is timed: the host's writing back of the
    // medium would otherwise run beside the copies.
    ::sync();
    return made.emplace(kind, m).first->second;
}

int64_t medium_bytes(Kind kind) {
    int64_t n = 0;
    for (auto& e : fs::recursive_directory_iterator(medium(kind)))
        if (e.is_regular_file()) n += int64_t(e.file_size());
    return n;
}

struct RunResult {
    bool ok = false;
    double seconds = 0;
    double peak_mb = 0;              // the child's largest resident set
    double user_ms = 0, sys_ms = 0;  // the child's processor time, its own and the kernel's for it
};

// Runs a program with its output on /dev/null and waits for it.
RunResult run(const std::vector<std::string>& args) {
    const benchrun::Result r = benchrun::run(args);
    return {r.status == 0, r.wall_s, r.peak_mb, r.user_s * 1e3, r.sys_s * 1e3};
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The installer to time: this build's, or another one named by
// QUARVEL_BENCH_INSTALL (an older build, for figures before and after).
std::string installer() {
    const char* other = std::getenv("QUARVEL_BENCH_INSTALL");
    return other && *other ? other : QUARVEL_INSTALL;
}

// The way a machine of this host takes when asked for `asked`: keys fall
// back to plain where the processor has none.
const char* way_taken(pc::WindowPath asked) {
    pc::MachineConfig cfg;
    cfg.vesa.window = asked;
    pc::Machine m(cfg);
    return m.vga().window_path() == pc::WindowPath::Keys ? "keys" : "plain";
}

// Each iteration copies the medium with cp -r, then with a plain user-space
// copy (bench/installer/ucopy.c: 64 KB reads and writes), then installs it;
// each starts as the others did, the last copy's files just removed, none of
// their writing left for the host to do. The iteration's time is the
// installer's; the counters are medians over the iterations: each anchor's
// time, the installer's time over each, and its time beyond cp's.
void BM_InstallerAgainstCopies(benchmark::State& state) {
    const Kind kind = Kind(state.range(0));
    const bool keyed = state.range(1) != 0;
    const fs::path& from = medium(kind);
    setenv("QUARVEL_VIDEO_WINDOW", keyed ? "keys" : "plain", 1);
    state.SetLabel(std::string(keyed ? "keys asked, " : "plain asked, ") +
                   way_taken(keyed ? pc::WindowPath::Keys : pc::WindowPath::Plain) + " taken");
    fs::create_directories(scratch());
    fs::path keys = scratch() / "keys.txt";
    // Notice, path, create; the result box after the copy, which takes well
    // under a second of the machine's time.
    std::ofstream(keys) << "wait 1500\nkey Enter\nwait 1500\nkey Enter\nwait 1500\nkey Enter\nwait 3000\nkey Enter\n";
    std::vector<double> inst_ms, cp_ms, ucopy_ms, over_ms, inst_user, inst_sys, ucopy_user, ucopy_sys;
    double peak_mb = 0;
    fs::path out = scratch() / "out", c = scratch() / "c";
    for (auto _ : state) {
        fs::remove_all(out);
        RunResult cp = run({"/bin/cp", "-r", from.string(), out.string()});
        fs::remove_all(out);
        RunResult ucopy = run({QUARVEL_UCOPY, from.string(), out.string()});
        fs::remove_all(out);
        fs::remove_all(c);
        fs::create_directories(c);
        RunResult inst = run({installer(), "--headless", "--drive", "D=" + from.string(), "--drive", "C=" + c.string(),
                              "--input", keys.string()});
        if (!cp.ok || !ucopy.ok) {
            state.SkipWithError("an anchor's copy failed");
            break;
        }
        fs::path grf = c / "QUARVEL" / "GRF";
        bool complete = inst.ok && fs::exists(c / "QUARVEL.INI");
        if (kind == kBig) complete = complete && fs::file_size(grf / big_name(kBigFiles)) == kBigBytes;
        if (kind == kTiny) complete = complete && fs::exists(grf / tiny_name(kTinyFiles - 1));
        if (!complete) {
            state.SkipWithError("the installation did not finish");
            break;
        }
        state.SetIterationTime(inst.seconds);
        inst_ms.push_back(inst.seconds * 1000);
        cp_ms.push_back(cp.seconds * 1000);
        ucopy_ms.push_back(ucopy.seconds * 1000);
        over_ms.push_back((inst.seconds - cp.seconds) * 1000);
        inst_user.push_back(inst.user_ms);
        inst_sys.push_back(inst.sys_ms);
        ucopy_user.push_back(ucopy.user_ms);
        ucopy_sys.push_back(ucopy.sys_ms);
        peak_mb = std::max(peak_mb, inst.peak_mb);
    }
    fs::remove_all(c);
    unsetenv("QUARVEL_VIDEO_WINDOW");
    state.SetBytesProcessed(int64_t(state.iterations()) * medium_bytes(kind));
    if (!inst_ms.empty()) {
        state.counters["install_ms"] = median(inst_ms);
        state.counters["cp_ms"] = median(cp_ms);
        state.counters["ucopy_ms"] = median(ucopy_ms);
        state.counters["over_cp_ms"] = median(over_ms);
        state.counters["x_cp"] = median(inst_ms) / median(cp_ms);
        state.counters["x_ucopy"] = median(inst_ms) / median(ucopy_ms);
        // Where the installer's time goes beside the user-space copy's: in
        // its own code, and in the kernel's work for it.
        state.counters["user_ms"] = median(inst_user);
        state.counters["sys_ms"] = median(inst_sys);
        state.counters["ucopy_user_ms"] = median(ucopy_user);
        state.counters["ucopy_sys_ms"] = median(ucopy_sys);
    }
    state.counters["peak_MB"] = peak_mb;
}
BENCHMARK(BM_InstallerAgainstCopies)
    // medium: 0 the demo medium, 1 with 650 MB more, 2 with 10,000 tiny
    // files; keys: 0 the plain window, 1 protection keys
    ->ArgNames({"medium", "keys"})
    ->ArgsProduct({{kDemo, kBig, kTiny}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);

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
        cfg.drives['D'] = medium(kDemo);
        cfg.drives['C'] = c;
        pc::Machine machine(cfg, &fe);
        try {
            pc::run_main(inst::install_main, {"D:\\INSTALL.EXE"}, pc::OnReturn::Keep);
        } catch (const pc::HostQuit&) {
        }
        if (!fe.waited || fe.mode != 0x101) state.SkipWithError("no dialog on the 640 x 480 screen");
    }
}
BENCHMARK(BM_StartUpToFirstDialog)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
