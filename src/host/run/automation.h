// What both front ends do alike: scripted input, screen capture, WAV output,
// the video recording, console output and the end on Ctrl-C.
#pragma once

#include <memory>
#include <optional>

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
    // Opens the capture folder, the WAV file and the video file when asked.
    // Throws host::Error.
    Automation(Script script, const std::optional<std::filesystem::path>& capture_dir,
               const std::optional<std::filesystem::path>& audio_out, int audio_rate,
               const std::optional<std::filesystem::path>& video_out = std::nullopt);

    // At every vertical retrace, `now_ns` its emulated time. Throws
    // host::Error when a capture or the video cannot be written.
    void retrace(const pc::Screen& screen, uint64_t now_ns);
    void audio(const int16_t* frames, size_t count);
    // True when the run writes its sound to a file.
    bool records_audio() const { return wav_ != nullptr || video_ != nullptr; }
    // Delivers due script steps and turns Ctrl-C into a quit request.
    void poll(pc::Machine& machine, uint64_t now_ns);
    uint64_t next_input_ns() const { return player_.next_ns(); }
    void console(std::string_view utf8);
    // The last picture is captured (at the last emulated time seen), the WAV
    // file closed and the video completed under its name. Throws host::Error.
    void finish(const pc::Screen& screen);

    const Capture* capture() const { return capture_.get(); }
    const VideoWriter* video() const { return video_.get(); }

private:
    ScriptPlayer player_;
    std::unique_ptr<Capture> capture_;
    std::unique_ptr<WavWriter> wav_;
    std::unique_ptr<VideoWriter> video_;
    uint64_t last_ns_ = 0;  // the latest emulated time the machine reported
};

// SIGINT (Ctrl-C on the terminal) or SIGTERM asks the running program to
// end; a second one ends the process the usual way.
void install_interrupt_handler();
void remove_interrupt_handler();
// True once after each SIGINT or SIGTERM.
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
