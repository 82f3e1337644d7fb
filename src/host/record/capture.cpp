#include "host/record/capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host/record/output_file.h"
#include "host/record/png_io.h"
#include "host/base/error.h"

namespace host {

namespace fs = std::filesystem;

namespace {

fs::path numbered(const fs::path& dir, int n) {
    char name[32];
    std::snprintf(name, sizeof name, "%06d.png", n);
    return dir / name;
}

std::string cannot_write(const fs::path& path, int errno_value) {
    return "cannot write " + path.string() + ": " + std::strerror(errno_value);
}

// A new file of our own in a folder of our own: no name of it can be there
// yet, so it is made under its own name; what was made is removed again
// when the writing fails.
bool write_new_file(const fs::path& path, const std::vector<uint8_t>& bytes, std::string* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = cannot_write(path, errno);
        return false;
    }
    size_t done = 0;
    int e = 0;
    while (done < bytes.size() && !e) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) done += size_t(n);
        else if (n < 0 && errno != EINTR) e = errno;
        else if (n == 0) e = EIO;
    }
    if (::close(fd) != 0 && !e) e = errno;
    if (!e) return true;
    ::unlink(path.c_str());
    *error = cannot_write(path, e);
    return false;
}

// 0666 less the umask, as for any new file.
mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

// The pictures' encoders: threads that take pictures from a short queue, in
// the order they were taken, and write them, each with an encoder of its
// own. What they have written is counted as a run from the first picture,
// and timing.tsv is written as far as that run goes.
class Capture::Writer {
public:
    Writer(fs::path dir, bool own_folder) : dir_(std::move(dir)), own_folder_(own_folder) {
        timing_path_ = dir_ / "timing.tsv";
        std::string pattern = (dir_ / ".timing.tsv.XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        const int fd = ::mkstemp(name.data());
        if (fd < 0) throw Error(cannot_write(timing_path_, errno));
        ::fchmod(fd, new_file_mode());
        timing_temp_ = name.data();
        timing_ = ::fdopen(fd, "w");
        if (!timing_ || std::fputs("picture\tms\n", timing_) < 0) {
            const int e = errno;
            if (timing_) std::fclose(timing_);
            else ::close(fd);
            timing_ = nullptr;
            ::unlink(timing_temp_.c_str());
            throw Error(cannot_write(timing_path_, e));
        }
        // The machine and a few encoders; on a machine of two cores one
        // encoder beside the machine.
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const int threads = std::clamp(int(cores) - 1, 1, 3);
        capacity_ = size_t(2 * threads + 2);
        // A host without threads (WebAssembly without shared memory) writes
        // each picture as it is taken.
        try {
            for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            if (threads_.empty()) inline_ = std::make_unique<Inline>();
        }
    }

    ~Writer() {
        drain();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        work_ready_.notify_all();
        for (auto& t : threads_) t.join();
        if (timing_) {
            std::fclose(timing_);
            ::unlink(timing_temp_.c_str());
        }
    }

    // Queues picture `number`, waiting while the queue is full.
    void submit(int number, uint64_t now_ns, const pc::Screen& s) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            space_.wait(lock, [this] { return queue_.size() < capacity_; });
            if (!spare_.empty()) {
                job = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        job.number = number;
        job.width = s.width;
        job.height = s.height;
        job.pixels.resize(size_t(s.width) * size_t(s.height));
        for (int y = 0; y < s.height; ++y)
            std::memcpy(job.pixels.data() + size_t(y) * size_t(s.width), s.pixels + size_t(y) * size_t(s.pitch),
                        size_t(s.width));
        for (size_t i = 0; i < job.rgb.size(); ++i) job.rgb[i] = dac_to_8bit(s.dac[i] & 63);
        times_.emplace_back(number, now_ns);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(std::move(job));
        }
        if (inline_) take_and_write(inline_->encoder, inline_->bytes);
        else work_ready_.notify_one();
        write_timing();
    }

    bool failed() const { return failed_.load(std::memory_order_acquire); }
    std::string failure() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return failure_;
    }

    // Waits until the queue is empty and no picture is being written.
    void drain() {
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
    }

    // After drain(): the lines of the pictures written, timing.tsv put in
    // place, and the pictures after the first that failed removed, so that
    // the folder holds exactly what timing.tsv lists. Empty, or what failed.
    std::string commit() {
        write_timing();
        std::string error;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (int n : done_)
                if (n > done_upto_) ::unlink(numbered(dir_, n).c_str());
            error = failure_;
        }
        if (!timing_) return error;
        int e = std::ferror(timing_) ? (timing_errno_ ? timing_errno_ : EIO) : 0;
        if (std::fclose(timing_) != 0 && !e) e = errno;
        timing_ = nullptr;
        if (!e && ::rename(timing_temp_.c_str(), timing_path_.c_str()) != 0) e = errno;
        if (e) {
            ::unlink(timing_temp_.c_str());
            if (error.empty()) error = cannot_write(timing_path_, e);
        }
        return error;
    }

private:
    struct Job {
        int number = 0;
        int width = 0, height = 0;
        std::vector<uint8_t> pixels;
        std::array<uint8_t, 768> rgb{};
    };

    void work() {
        PngEncoder encoder;
        std::vector<uint8_t> bytes;
        while (take_and_write(encoder, bytes)) {
        }
    }

    // Takes the next picture, waiting for one, and writes it; false once
    // the writer stops with nothing left.
    bool take_and_write(PngEncoder& encoder, std::vector<uint8_t>& bytes) {
        {
            Job job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                work_ready_.wait(lock, [this] { return stop_ || !queue_.empty(); });
                if (queue_.empty()) return false;
                job = std::move(queue_.front());
                queue_.pop_front();
                ++busy_;
            }
            space_.notify_one();
            // After a failure nothing more is written: the run is ending.
            const bool skip = failed();
            std::string error;
            bool ok = skip || write(encoder, job, bytes, &error);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                --busy_;
                if (!ok) {
                    if (!failed() || job.number < failed_number_) {
                        failed_number_ = job.number;
                        failure_ = error;
                    }
                    failed_.store(true, std::memory_order_release);
                } else if (!skip) {
                    done_.insert(job.number);
                    while (!done_.empty() && *done_.begin() == done_upto_ + 1) {
                        done_.erase(done_.begin());
                        ++done_upto_;
                    }
                }
                spare_.push_back(std::move(job));
            }
            idle_.notify_all();
        }
        return true;
    }

    bool write(PngEncoder& encoder, const Job& job, std::vector<uint8_t>& bytes, std::string* error) {
        const fs::path path = numbered(dir_, job.number);
        if (!encoder.encode(job.width, job.height, job.pixels.data(), job.width, job.rgb.data(), bytes, error)) {
            *error = "cannot write " + path.string() + ": " + *error;
            return false;
        }
        if (own_folder_) return write_new_file(path, bytes, error);
        return write_whole_file(path, bytes.data(), bytes.size(), error);
    }

    // The lines of the pictures written without a gap from the first.
    void write_timing() {
        int upto;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            upto = done_upto_;
        }
        while (!times_.empty() && times_.front().first <= upto) {
            char line[64];
            std::snprintf(line, sizeof line, "%d\t%.3f\n", times_.front().first, double(times_.front().second) / 1e6);
            if (timing_ && std::fputs(line, timing_) < 0 && !timing_errno_) timing_errno_ = errno ? errno : EIO;
            times_.pop_front();
        }
    }

    const fs::path dir_;
    const bool own_folder_;
    fs::path timing_path_, timing_temp_;
    std::FILE* timing_ = nullptr;
    int timing_errno_ = 0;
    std::deque<std::pair<int, uint64_t>> times_;  // pictures taken, not yet in timing.tsv

    mutable std::mutex mutex_;
    std::condition_variable work_ready_, space_, idle_;
    std::deque<Job> queue_;
    std::vector<Job> spare_;  // buffers of written pictures, for the next ones
    size_t capacity_ = 4;
    int busy_ = 0;
    bool stop_ = false;
    std::set<int> done_;  // written, after a gap
    int done_upto_ = 0;   // 1..done_upto_ all written
    std::atomic<bool> failed_{false};
    int failed_number_ = 0;
    std::string failure_;
    std::vector<std::thread> threads_;
    // Without threads: the encoder the submitting thread writes with.
    struct Inline {
        PngEncoder encoder;
        std::vector<uint8_t> bytes;
    };
    std::unique_ptr<Inline> inline_;
};

Capture::Capture(fs::path dir) : dir_(std::move(dir)) {
    std::error_code ec;
    const bool made = fs::create_directories(dir_, ec);
    if (!fs::is_directory(dir_))
        throw Error("cannot create capture folder " + dir_.string() + (ec ? ": " + ec.message() : ""));
    for (const auto& entry : fs::directory_iterator(dir_, ec)) {
        const std::string name = entry.path().filename().string();
        const bool numbered = name.size() == 10 && name.substr(6) == ".png" &&
                              name.find_first_not_of("0123456789") == 6;
        if (numbered)
            throw Error("capture folder " + dir_.string() + " already holds pictures of another run (" + name +
                        "): name an empty or new folder");
        // timing.tsv replaces a file or a link of its name at the end, but
        // no folder: the run would go to its end and fail there.
        if (name == "timing.tsv" && fs::is_directory(entry.symlink_status()))
            throw Error("capture folder " + dir_.string() + " holds a folder timing.tsv, where the run's " +
                        "timing.tsv goes: name an empty or new folder");
    }
    writer_ = std::make_unique<Writer>(dir_, made);
}

Capture::~Capture() {
    if (writer_) {
        writer_->drain();
        writer_->commit();
    }
}

fs::path Capture::file(int n) const { return numbered(dir_, n); }

void Capture::frame(const pc::Screen& shown, uint64_t now_ns) {
    if (!writer_) return;  // finished
    if (writer_->failed()) throw Error("capture: " + writer_->failure());
    const pc::Screen screen = picture_of(shown, text_);
    if (!screen.graphics) {
        // Coming back to graphics shows a new picture even if it repeats the old one.
        last_.forget();
        return;
    }
    if (!last_.changed(screen)) return;
    writer_->submit(taken_ + 1, now_ns, screen);
    ++taken_;
    last_.remember(screen);
}

void Capture::finish() {
    if (!writer_) return;
    writer_->drain();
    const std::string error = writer_->commit();
    writer_.reset();
    if (!error.empty()) throw Error("capture: " + error);
}

}  // namespace host
