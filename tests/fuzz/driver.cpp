// A small mutation driver for the fuzz targets when they are not built with
// libFuzzer: runs every seed once, then mutants of the seeds, reproducibly
// from -seed=N, for at most -runs=N inputs or -max_total_time=S seconds.
// Takes the same flags and corpus arguments (folders or files) as libFuzzer.
// An input that crashes, hangs or throws is written to crash-TARGET-N.bin in
// the current folder before the process ends.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

// Feeds byte strings to the fuzz target linked in and keeps the one that kills the process. main
// loads the seeds, runs them in order, then asks Mutator for altered copies until the number of
// runs or the time is used up. Before each run it puts the input and its file name into two
// globals, because the handlers for sanitizer deaths, timeouts and stray exceptions take no such
// arguments. All three go through save_current. One random generator drives the mutants, so an
// input's number, the seed and the corpus identify it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Present when the sanitizers are linked in: called before they end the process.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The input being run and where it goes when the process dies with it.
const Bytes* g_current = nullptr;
// Filled in before each run, so that save_current has nothing to format when the process is
// already failing. Empty means there is nowhere to save.
char g_crash_path[512] = "";

// Runs inside a signal handler and a sanitizer callback, so it keeps to plain system calls and
// allocates no memory. It does nothing between two runs, when g_current is null.
void save_current() {
    if (!g_current || !g_crash_path[0]) return;
    int fd = ::open(g_crash_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    size_t done = 0;
    while (done < g_current->size()) {
        // write may take fewer bytes than asked for, so the loop goes on from where it stopped; an
        // error or 0 ends it.
        ssize_t n = ::write(fd, g_current->data() + done, g_current->size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    ::close(fd);
    const char note[] = "\nfuzz: the input is kept in ";
    (void)!::write(2, note, sizeof note - 1);
    (void)!::write(2, g_crash_path, std::strlen(g_crash_path));
    (void)!::write(2, "\n", 1);
}

void on_alarm(int) {
    const char note[] = "\nfuzz: one input ran longer than the time allowed for it\n";
    (void)!::write(2, note, sizeof note - 1);
    // Saved before _exit, which ends the process at once without running destructors or exit
    // handlers that a hung target could block.
    save_current();
    ::_exit(70);
}

void on_terminate() {
    std::fputs("\nfuzz: an exception left the target\n", stderr);
    save_current();
    // A terminate handler must not return.
    std::abort();
}

struct Options {
    uint64_t seed = 1;
    // Counts the seeds too: 10 seeds and -runs=100 leave 90 mutants.
    uint64_t runs = 100000;
    double max_total_time = 0;  // 0: no limit
    size_t max_len = 0;         // 0: from the seeds
    // Passed to alarm, where 0 sets no alarm and so lifts the limit.
    unsigned timeout = 30;      // seconds for one input
    std::vector<std::string> corpus;
};

// Matches -name=value and hands back what follows the sign: "-runs=500" with the name "runs" gives
// "500". On a mismatch value is left as it was.
bool flag(const std::string& arg, const char* name, std::string& value) {
    std::string prefix = std::string("-") + name + "=";
    if (arg.rfind(prefix, 0) != 0) return false;
    value = arg.substr(prefix.size());
    return true;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i], v;
        if (flag(a, "seed", v)) o.seed = std::strtoull(v.c_str(), nullptr, 10);
        else if (flag(a, "runs", v)) o.runs = std::strtoull(v.c_str(), nullptr, 10);
        else if (flag(a, "max_total_time", v)) o.max_total_time = std::strtod(v.c_str(), nullptr);
        else if (flag(a, "max_len", v)) o.max_len = size_t(std::strtoull(v.c_str(), nullptr, 10));
        else if (flag(a, "timeout", v)) o.timeout = unsigned(std::strtoul(v.c_str(), nullptr, 10));
        else if (a.rfind("-", 0) == 0) std::fprintf(stderr, "fuzz: flag %s is not known here, ignored\n", a.c_str());
        else o.corpus.push_back(a);
    }
    return o;
}

Bytes read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
}

// Seeds in a fixed order: the files named, and the files of the folders named.
std::vector<Bytes> load_seeds(const std::vector<std::string>& corpus) {
    std::vector<fs::path> files;
    for (const std::string& c : corpus) {
        std::error_code ec;
        if (fs::is_directory(c, ec)) {
            std::vector<fs::path> in_dir;
            for (const auto& e : fs::directory_iterator(c, ec))
                if (e.is_regular_file() && e.path().filename() != "README.md") in_dir.push_back(e.path());
            // The order in which a directory is read is not specified. Mutator picks seeds by
            // position, so without sorting the same -seed could give other mutants elsewhere.
            std::sort(in_dir.begin(), in_dir.end());
            files.insert(files.end(), in_dir.begin(), in_dir.end());
        } else if (fs::is_regular_file(c, ec)) {
            files.emplace_back(c);
        } else {
            // A missing path is skipped with a message; main gives up when no seed is left at all.
            std::fprintf(stderr, "fuzz: no seed file or folder %s\n", c.c_str());
        }
    }
    std::vector<Bytes> seeds;
    for (const auto& f : files) seeds.push_back(read_all(f));
    return seeds;
}

// Makes mutants, each from a fresh copy of a seed and not from an earlier mutant. Each random draw
// advances rng_, so adding or reordering draws changes the mutants that follow for a given seed.
class Mutator {
public:
    Mutator(uint64_t seed, const std::vector<Bytes>& seeds, size_t max_len)
        : rng_(seed), seeds_(seeds), max_len_(max_len) {}

    Bytes next() {
        Bytes b = seeds_.empty() ? Bytes{} : seeds_[pick(seeds_.size())];
        int steps = 1 + int(pick(4));
        for (int i = 0; i < steps; ++i) mutate(b);
        // Insertions can carry a mutant past the limit, so it is cut here. The seeds run by main
        // do not pass through here and keep their length.
        if (b.size() > max_len_) b.resize(max_len_);
        return b;
    }

private:
    // A number from 0 to n - 1, or 0 for n = 0, which avoids a division by zero.
    size_t pick(size_t n) { return n ? size_t(rng_() % n) : 0; }

    // Writes the low bytes of v, lowest first, and stops at the end of b: 0x8000 with width 2
    // becomes 00 80.
    void put_le(Bytes& b, size_t at, uint32_t v, size_t width) {
        for (size_t i = 0; i < width && at + i < b.size(); ++i) b[at + i] = uint8_t(v >> (8 * i));
    }

    void mutate(Bytes& b) {
        static const uint32_t kInteresting[] = {0,      1,      2,      0x7F,    0x80,       0xFF,        0x100,
                                                0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
        // An empty input can only grow, so it goes to the insertion; the other cases need a byte
        // to work on. Of the numbers 0 to 10, the last falls to default.
        switch (b.empty() ? 5 : pick(11)) {
        case 0: b[pick(b.size())] ^= uint8_t(1u << pick(8)); break;
        case 1: b[pick(b.size())] = uint8_t(rng_()); break;
        // The first six values, up to 0xFF, are those that fit in a byte.
        case 2: b[pick(b.size())] = uint8_t(kInteresting[pick(6)]); break;
        case 3: put_le(b, pick(b.size()), kInteresting[pick(std::size(kInteresting))], 2); break;
        case 4: put_le(b, pick(b.size()), kInteresting[pick(std::size(kInteresting))], 4); break;
        case 5: {  // insert a few random bytes
            size_t at = pick(b.size() + 1), n = 1 + pick(8);
            Bytes ins(n);
            for (auto& c : ins) c = uint8_t(rng_());
            b.insert(b.begin() + long(at), ins.begin(), ins.end());
            break;
        }
        case 6: {  // erase a range
            // n is limited to what remains after at: with 10 bytes and at = 7 it is 1 to 3. The
            // range therefore stays inside b.
            size_t at = pick(b.size()), n = 1 + pick(std::min<size_t>(b.size() - at, 64));
            b.erase(b.begin() + long(at), b.begin() + long(at + n));
            break;
        }
        case 7: {  // repeat a range
            size_t at = pick(b.size()), n = 1 + pick(std::min<size_t>(b.size() - at, 256));
            // Copied out first, because inserting into b may move its storage and invalidate
            // iterators into it.
            Bytes part(b.begin() + long(at), b.begin() + long(at + n));
            b.insert(b.begin() + long(pick(b.size() + 1)), part.begin(), part.end());
            break;
        }
        case 8: {  // a range from another seed, at the same place or anywhere
            const Bytes& other = seeds_[pick(seeds_.size())];
            if (other.empty()) break;
            size_t from = pick(other.size()), n = 1 + pick(std::min<size_t>(other.size() - from, 512));
            // Half of the time the range goes to the offset it had in the other seed, so that
            // fields at fixed places meet their like; min keeps that offset within b.
            size_t at = pick(2) ? std::min(from, b.size()) : pick(b.size() + 1);
            b.insert(b.begin() + long(at), other.begin() + long(from), other.begin() + long(from + n));
            break;
        }
        case 9: b.resize(pick(b.size())); break;  // cut short
        default: {                                // a byte changed by a little
            uint8_t& c = b[pick(b.size())];
            // Moves the byte by 1 to 16 up or down and wraps around: 250 + 16 = 266 becomes 10.
            c = uint8_t(c + (pick(2) ? 1 : -1) * int(1 + pick(16)));
            break;
        }
        }
    }

    std::mt19937_64 rng_;
    // A reference, so the seeds must outlive the Mutator; main holds both.
    const std::vector<Bytes>& seeds_;
    size_t max_len_;
};

}  // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    std::string target = fs::path(argv[0]).filename().string();
    std::vector<Bytes> seeds = load_seeds(o.corpus);
    if (seeds.empty()) {
        std::fprintf(stderr, "%s: no seeds\n", target.c_str());
        return 2;
    }
    size_t largest = 0;
    for (const Bytes& s : seeds) largest = std::max(largest, s.size());
    // Without -max_len, mutants may be a quarter longer than the largest seed, and at least 4096
    // bytes: 10000 gives 12500, 1000 gives 4096.
    size_t max_len = o.max_len ? o.max_len : std::max<size_t>(4096, largest + largest / 4);

    // The weak symbol is null when no sanitizer is linked in, so it is tested before the call.
    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(save_current);
    std::set_terminate(on_terminate);
    ::signal(SIGALRM, on_alarm);

    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    Mutator mutator(o.seed, seeds, max_len);
    uint64_t runs = 0;
    for (; runs < o.runs; ++runs) {
        // The time is looked at once the seeds are through, so a short -max_total_time still runs
        // them as far as -runs allows.
        if (runs >= seeds.size() && o.max_total_time > 0 && elapsed() >= o.max_total_time) break;
        Bytes input = runs < seeds.size() ? seeds[runs] : mutator.next();
        std::snprintf(g_crash_path, sizeof g_crash_path, "crash-%s-%llu.bin", target.c_str(),
                      static_cast<unsigned long long>(runs));
        // Points at a local of this pass and must be cleared before input is destroyed, or a later
        // failure would save freed memory.
        g_current = &input;
        ::alarm(o.timeout);
        LLVMFuzzerTestOneInput(input.data(), input.size());
        ::alarm(0);
        g_current = nullptr;
    }
    std::printf("%s: %llu inputs (%zu seeds, then mutants from seed %llu) in %.1f s, no failure\n", target.c_str(),
                static_cast<unsigned long long>(runs), seeds.size(), static_cast<unsigned long long>(o.seed),
                elapsed());
    return 0;
}
