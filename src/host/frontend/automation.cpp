#include "host/frontend/automation.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "host/base/error.h"
#include "pc/machine.h"

namespace host {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;
volatile std::sig_atomic_t g_at_once = 0;  // start-up: a signal ends the process
char g_start_line[160];                    // what it says then
size_t g_start_line_size = 0;

extern "C" void on_interrupt(int) {
    if (g_at_once) {
        // Nothing is written before the start: there is nothing to complete.
        ssize_t said = ::write(STDERR_FILENO, g_start_line, g_start_line_size);
        (void)said;
        ::_exit(130);
    }
    g_interrupted = 1;
}

// The signals that end a run the orderly way.
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_before[std::size(kEndSignals)];
struct sigaction g_pipe_before;

// Feeds script steps to the machine.
class MachineInput : public InputSink {
public:
    explicit MachineInput(pc::Machine& machine) : machine_(machine) {}
    void key(BiosKey key) override { machine_.key_event(key.scan, key.ch); }
    void mouse(int x, int y, int buttons) override { machine_.mouse_event(x, y, uint16_t(buttons)); }

private:
    pc::Machine& machine_;
};

}  // namespace

InterruptHandler::InterruptHandler() { install(); }

void InterruptHandler::install() {
    g_interrupted = 0;
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a write that waits for a stalled pipe gives up when
    // the user asks to end. The handler stays for every later signal.
    sa.sa_flags = 0;
    for (size_t i = 0; i < std::size(kEndSignals); ++i) sigaction(kEndSignals[i], &sa, &g_before[i]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &g_pipe_before);
}

InterruptHandler::InterruptHandler(const std::string& program_name) {
    std::string line = program_name + ": interrupted before the start\n";
    g_start_line_size = std::min(line.size(), sizeof g_start_line);
    std::memcpy(g_start_line, line.data(), g_start_line_size);
    g_at_once = 1;
    install();
}

void InterruptHandler::orderly() { g_at_once = 0; }

InterruptHandler::~InterruptHandler() {
    g_at_once = 0;
    for (size_t i = 0; i < std::size(kEndSignals); ++i) sigaction(kEndSignals[i], &g_before[i], nullptr);
    sigaction(SIGPIPE, &g_pipe_before, nullptr);
}

bool take_interrupt() {
    if (!g_interrupted) return false;
    g_interrupted = 0;
    return true;
}

Automation::Automation(Script script, const std::optional<std::filesystem::path>& capture_dir,
                       const std::optional<std::filesystem::path>& audio_out, int audio_rate,
                       const std::optional<std::filesystem::path>& video_out)
    : player_(std::move(script)), capture_dir_(capture_dir), audio_out_(audio_out), video_out_(video_out),
      audio_rate_(audio_rate) {
    if (video_out_) VideoWriter::check(*video_out_, audio_rate_);
    if (audio_out_) WavWriter::check(*audio_out_);
}

void Automation::open_outputs() {
    if (capture_dir_ && !capture_) capture_ = std::make_unique<Capture>(*capture_dir_);
    if (audio_out_ && !wav_) wav_ = std::make_unique<WavWriter>(*audio_out_, audio_rate_);
    if (video_out_ && !video_) video_ = std::make_unique<VideoWriter>(*video_out_, audio_rate_);
}

template <typename Output, typename Write>
void Automation::guarded(std::unique_ptr<Output>& output, Write&& write) {
    if (!output) return;
    try {
        write(*output);
    } catch (const std::exception& e) {
        // What the output wrote so far is dropped with it, a capture's
        // pictures excepted: each of them is complete.
        failures_.push_back(e.what());
        output.reset();
    }
}

void Automation::retrace(const pc::Screen& screen, uint64_t now_ns) {
    last_ns_ = std::max(last_ns_, now_ns);
    guarded(capture_, [&](Capture& c) { c.frame(screen, now_ns); });
    guarded(video_, [&](VideoWriter& v) { v.frame(screen, now_ns); });
}

void Automation::audio(const int16_t* frames, size_t count) {
    guarded(wav_, [&](WavWriter& w) { w.write(frames, count); });
    guarded(video_, [&](VideoWriter& v) { v.audio(frames, count); });
}

void Automation::end_run(const std::string& why) {
    if (!why.empty()) end_notes_.push_back(why);
    end_wanted_ = true;
}

void Automation::begin_again() {
    end_wanted_ = false;
    quit_asked_ = false;
    end_notes_.clear();
}

void Automation::poll(pc::Machine& machine, uint64_t now_ns) {
    last_ns_ = std::max(last_ns_, now_ns);
    if (take_interrupt()) end_wanted_ = true;
    // Once: the program's clean-up runs while it unwinds, and a second
    // request meanwhile would cut it short.
    if ((end_wanted_ || !failures_.empty()) && !quit_asked_) {
        quit_asked_ = true;
        machine.request_quit();
    }
    MachineInput input(machine);
    player_.deliver(now_ns, input);
}

void Automation::console(std::string_view utf8) {
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fflush(stdout);
}

void Automation::finish(const pc::Screen& screen) {
    guarded(capture_, [&](Capture& c) {
        c.frame(screen, last_ns_);
        c.finish();
    });
    guarded(wav_, [&](WavWriter& w) { w.close(); });
    guarded(video_, [&](VideoWriter& v) {
        v.frame(screen, last_ns_);
        v.close(last_ns_);
    });
}

}  // namespace host
