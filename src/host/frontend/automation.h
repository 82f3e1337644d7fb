// What both front ends do alike: scripted input, screen capture, WAV output,
// the video recording, console output and the end on Ctrl-C.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/record/capture.h"
#include "host/input/script.h"
#include "host/record/video_out.h"
#include "host/record/wav.h"
#include "pc/frontend.h"

namespace pc {
class Machine;
}

namespace host {

class Automation {
public:
    // Checks the outputs asked for, creating nothing yet: the video's
    // container, and that each file can go where it is named. Throws
    // host::Error.
    Automation(Script script, const std::optional<std::filesystem::path>& capture_dir,
               const std::optional<std::filesystem::path>& audio_out, int audio_rate,
               const std::optional<std::filesystem::path>& video_out = std::nullopt);

    // Opens the capture folder, the WAV file and the video file. Throws
    // host::Error; a file opened before the one that failed is dropped
    // with the Automation.
    void open_outputs();

    // At every vertical retrace, `now_ns` its emulated time. An output that
    // fails is dropped, its message kept (failures()), and the run is asked
    // to end the orderly way, as Ctrl-C does.
    void retrace(const pc::Screen& screen, uint64_t now_ns);
    void audio(const int16_t* frames, size_t count);
    // True when the run writes its sound to a file.
    bool records_audio() const { return wav_ != nullptr || video_ != nullptr; }
    // Delivers due script steps, and asks the machine to end the program
    // after Ctrl-C (or SIGTERM, SIGHUP, SIGQUIT), a failed output or end_run().
    void poll(pc::Machine& machine, uint64_t now_ns);
    uint64_t next_input_ns() const { return player_.next_ns(); }
    void console(std::string_view utf8);
    // The host ends the run (the window closed, its display gone): at the
    // next poll, once whatever the reasons. `why`, unless empty, is a line
    // for stderr.
    void end_run(const std::string& why = "");
    // Before another program run in the same window (one without outputs,
    // started from what was dropped on it): the last run's end is forgotten.
    void begin_again();
    // The last picture is captured (at the last emulated time seen), the WAV
    // file and the video completed under their names. A failure is kept
    // with the others.
    void finish(const pc::Screen& screen);

    // Messages of the outputs that could not be written, in order.
    const std::vector<std::string>& failures() const { return failures_; }
    // Why the host ended the run, for stderr (empty: nothing to say).
    const std::vector<std::string>& end_notes() const { return end_notes_; }

    const Capture* capture() const { return capture_.get(); }
    const VideoWriter* video() const { return video_.get(); }

private:
    template <typename Output, typename Write>
    void guarded(std::unique_ptr<Output>& output, Write&& write);

    ScriptPlayer player_;
    std::optional<std::filesystem::path> capture_dir_, audio_out_, video_out_;
    int audio_rate_;
    std::unique_ptr<Capture> capture_;
    std::unique_ptr<WavWriter> wav_;
    std::unique_ptr<VideoWriter> video_;
    uint64_t last_ns_ = 0;  // the latest emulated time the machine reported
    std::vector<std::string> failures_, end_notes_;
    bool end_wanted_ = false;  // end_run() was called
    bool quit_asked_ = false;  // the machine was asked to end the program
};

// SIGINT (Ctrl-C on the terminal), SIGTERM, SIGHUP (the terminal closed) and
// SIGQUIT ask the running program to end; further ones change nothing, the
// handler stays until the run is over. A write to a pipe whose reader has
// gone fails (EPIPE) instead of ending the process. The handlers before are
// put back at the end of the scope.
//
// Made with the program's name, it first guards the start-up (the command
// line read, a disc checked from end to end), when nothing is written yet:
// each of these signals ends the process at once, with status 130 and the
// line "NAME: interrupted before the start". orderly() turns to the
// orderly end of a run.
class InterruptHandler {
public:
    InterruptHandler();
    explicit InterruptHandler(const std::string& program_name);
    ~InterruptHandler();
    void orderly();
    InterruptHandler(const InterruptHandler&) = delete;
    InterruptHandler& operator=(const InterruptHandler&) = delete;

private:
    void install();
};
// True once after each of these signals.
bool take_interrupt();

// The headless front end: no window, no sound device.
class HeadlessFrontend : public pc::Frontend {
public:
    explicit HeadlessFrontend(Automation& automation) : automation_(automation) {}
    void retrace(const pc::Screen& screen, uint64_t now_ns) override { automation_.retrace(screen, now_ns); }
    void audio(const int16_t* frames, size_t count) override { automation_.audio(frames, count); }
    bool wants_audio() const override { return automation_.records_audio(); }
    void poll(pc::Machine& machine, uint64_t now_ns) override { automation_.poll(machine, now_ns); }
    uint64_t next_input_ns() override { return automation_.next_input_ns(); }
    bool interrupted() override { return take_interrupt(); }
    void console(std::string_view utf8) override { automation_.console(utf8); }
    void finish(const pc::Screen& screen) override { automation_.finish(screen); }

private:
    Automation& automation_;
};

}  // namespace host
