/*
 * Connects a running machine to its scripted input and its recordings. The machine's callbacks
 * arrive here: retrace() and audio() pass pictures and sound to whichever outputs were asked for,
 * and poll() delivers input and interrupts. Each reported time feeds `last_ns_`, which finish()
 * uses to stamp the closing picture. Signals merely set a flag, which take_interrupt() reads and
 * clears from ordinary code.
 */
#include "host/run/automation.h"

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "pc/machine.h"

namespace host {

namespace {

// A handler may do very little; storing to a volatile sig_atomic_t is among the things the
// language permits there.
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void on_sigint(int) { g_interrupted = 1; }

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

void install_interrupt_handler() {
    g_interrupted = 0;
    struct sigaction sa {};
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    // The first signal puts the default action back for that signal, which is how a repeated
    // Ctrl-C ends a program that no longer polls.
    sa.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &sa, nullptr);
    // A terminal's or a service manager's request to end is taken as Ctrl-C.
    sigaction(SIGTERM, &sa, nullptr);
}

void remove_interrupt_handler() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

// Reading clears the flag, so of several callers just the first to ask sees a given signal.
bool take_interrupt() {
    if (!g_interrupted) return false;
    g_interrupted = 0;
    return true;
}

Automation::Automation(Script script, const std::optional<std::filesystem::path>& capture_dir,
                       const std::optional<std::filesystem::path>& audio_out, int audio_rate,
                       const std::optional<std::filesystem::path>& video_out)
    : player_(std::move(script)) {
    // An output not asked for stays a null pointer, which the other methods test before each use.
    if (capture_dir) capture_ = std::make_unique<Capture>(*capture_dir);
    if (audio_out) wav_ = std::make_unique<WavWriter>(*audio_out, audio_rate);
    if (video_out) video_ = std::make_unique<VideoWriter>(*video_out, audio_rate);
}

void Automation::retrace(const pc::Screen& screen, uint64_t now_ns) {
    // Both retrace() and poll() report times; taking the maximum keeps the end time from moving
    // backwards.
    last_ns_ = std::max(last_ns_, now_ns);
    if (capture_) capture_->frame(screen, now_ns);
    if (video_) video_->frame(screen, now_ns);
}

void Automation::audio(const int16_t* frames, size_t count) {
    if (wav_) wav_->write(frames, count);
    if (video_) video_->audio(frames, count);
}

void Automation::poll(pc::Machine& machine, uint64_t now_ns) {
    last_ns_ = std::max(last_ns_, now_ns);
    if (take_interrupt()) machine.request_quit();
    MachineInput input(machine);
    player_.deliver(now_ns, input);
}

void Automation::console(std::string_view utf8) {
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    // Without the flush, text sent to a pipe or file would sit in stdout's buffer.
    std::fflush(stdout);
}

void Automation::finish(const pc::Screen& screen) {
    if (capture_) {
        // The closing picture goes in before each recording is ended, since the screen may have
        // changed after the last retrace.
        capture_->frame(screen, last_ns_);
        capture_->finish();
    }
    if (wav_) wav_->close();
    if (video_) {
        video_->frame(screen, last_ns_);
        video_->close(last_ns_);
    }
}

}  // namespace host
