#include "host/run/runner.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "host/input/recorder.h"
#include "host/run/automation.h"
#include "host/run/error.h"
#include "host/run/overwrite.h"
#include "host/window/screenshot.h"
#include "host/window/window.h"
#include "pc/cp437.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace host {

namespace fs = std::filesystem;

namespace {

// The host's own lines on stderr begin on a line of their own, after
// whatever the program last wrote to the console.
class HostLines {
public:
    HostLines(pc::Machine& machine, std::ostream& err, bool terminal)
        : machine_(machine), err_(err), terminal_(terminal) {}
    std::ostream& line() {
        std::fflush(stdout);
        if (first_ && !console_line_ended_ && !machine_.dos().console_at_line_start()) err_ << "\n";
        first_ = false;
        return err_;
    }
    // A closing text without a final line break would leave the shell's
    // prompt on its line: on a terminal the host ends that line.
    void end_terminal_line() {
        if (!terminal_ || console_line_ended_ || machine_.dos().console_at_line_start()) return;
        std::fflush(stdout);
        std::fputs("\n", stdout);
        std::fflush(stdout);
        console_line_ended_ = true;
    }

private:
    pc::Machine& machine_;
    std::ostream& err_;
    bool terminal_;
    bool first_ = true;
    bool console_line_ended_ = false;
};

// A program may end in another DOS drive and directory than it started in
// (the installer leaves the user in the game's folder). The calling shell
// cannot follow, so the host says where that is.
void report_final_directory(pc::Machine& machine, const Settings& settings, const Program& program,
                            HostLines& lines) {
    pc::Dos& dos = machine.dos();
    std::string start = std::string(1, settings.machine.start_drive) + ":" + settings.machine.start_dir;
    while (start.size() > 3 && start.back() == '\\') start.pop_back();
    std::string final_dir = dos.cwd_path();
    if (final_dir == start || final_dir.size() < 2) return;
    auto host_dir = dos.resolve(final_dir, true);
    std::ostream& err = lines.line();
    err << program.host_name << ": the program ended in " << pc::cp437_to_utf8(final_dir);
    if (host_dir) err << " (" << host_dir->string() << ")";
    err << "\n";
}

// How a run ended.
struct Ending {
    int status = 0;
    bool by_host = false;  // the host ended the program (signal, window, time limit, a failed output)
};

// Every end of a run, the program's own or the host's, comes here: the
// program's clean-up has run while it unwound, the outputs are completed,
// and stderr says what the host did.
Ending run_program(const Settings& settings, pc::Frontend& frontend, Automation& automation, const Program& program,
                   const Environment& env, std::ostream& err, std::string& note_out) {
    pc::Machine machine(settings.machine, &frontend);
    std::vector<std::string> strings = settings.dos_argv;
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    Ending end;
    bool exited = false, time_limit = false;
    std::string host_failure;
    HostLines lines(machine, err, env.stdout_terminal);
    try {
        int result = program.dos_main(int(strings.size()), argv.data());
        // Returning from main ends the program as exit() does: atexit functions run.
        pc::dos_exit(result);
    } catch (const pc::ProgramExit& e) {
        end.status = e.status & 0xFF;
        exited = true;
    } catch (const pc::TimeLimitReached&) {
        end.status = kStatusTimeLimit;
        time_limit = true;
    } catch (const pc::HostQuit&) {
        end.status = kStatusHostQuit;
    } catch (const Error& e) {
        host_failure = e.what();
    } catch (const std::exception& e) {
        host_failure = std::string("internal error: ") + e.what();
    }
    end.by_host = !exited;
    lines.end_terminal_line();
    if (exited) report_final_directory(machine, settings, program, lines);
    if (time_limit)
        lines.line() << program.host_name << ": time limit of " << settings.machine.time_limit_s << " s reached\n";
    std::fflush(stdout);
    frontend.finish(machine.screen());
    for (const std::string& why : automation.end_notes()) lines.line() << program.host_name << ": " << why << "\n";
    if (!host_failure.empty()) lines.line() << program.host_name << ": " << host_failure << "\n";
    for (const std::string& failure : automation.failures())
        lines.line() << program.host_name << ": " << failure << "\n";
    if (!host_failure.empty() || !automation.failures().empty()) {
        end.status = kStatusUsage;
        end.by_host = true;
    }
    if (program.end_note) {
        std::string note = program.end_note(machine, end.by_host);
        if (!note.empty()) lines.line() << program.host_name << ": " << note << "\n";
        note_out = note;
    }
    if (program.file_note && !end.by_host) {
        std::vector<std::string> dos_args(settings.dos_argv.begin() + 1, settings.dos_argv.end());
        std::string note = program.file_note(machine, dos_args);
        if (!note.empty()) {
            lines.line() << program.host_name << ": " << note << "\n";
            note_out += (note_out.empty() ? "" : ". ") + note;
        }
    }
    std::fflush(stdout);
    return end;
}

// A host path as a person reads it: the home folder as ~.
std::string shown_path(const fs::path& path, const Environment& env) {
    std::string p = path.lexically_normal().string();
    if (!env.home.empty()) {
        std::string home = fs::path(env.home).lexically_normal().string();
        while (home.size() > 1 && home.back() == '/') home.pop_back();
        if (p == home) return "~";
        if (home != "/" && p.rfind(home + "/", 0) == 0) return "~" + p.substr(home.size());
    }
    return p;
}

// What the window's title says of the installer's medium: drive D: and
// where it comes from ("D:\ from game.iso", "D:\ from ~/media/disc").
std::string medium_title(const Settings& settings, const Environment& env) {
    std::error_code ec;
    if (settings.medium && !fs::is_directory(*settings.medium, ec))
        return "D:\\ from " + settings.medium->filename().string();
    auto d = settings.machine.drives.find('D');
    if (d == settings.machine.drives.end()) return "";
    return "D:\\ from " + shown_path(d->second, env);
}

// The first window a person opens says which keys are its own; a file in
// the state folder remembers that one did.
fs::path keys_shown_file(const Environment& env) {
    if (env.state_home.empty()) return {};
    return fs::path(env.state_home) / "quarvel" / "window-keys-shown";
}

bool first_window(const Environment& env) {
    const fs::path stamp = keys_shown_file(env);
    std::error_code ec;
    return !stamp.empty() && !fs::exists(stamp, ec);
}

void remember_first_window(const Environment& env) {
    const fs::path stamp = keys_shown_file(env);
    std::error_code ec;
    fs::create_directories(stamp.parent_path(), ec);
    std::ofstream(stamp) << "The window's keys were shown on its first start.\n";
}

}  // namespace

std::string usage_hint(const std::string& host_name) {
    return "Try '" + host_name + " --help' for more information.\n";
}

int run(const std::vector<std::string>& args, const Program& program, const Environment& env, std::ostream& err) {
    const std::string& me = program.host_name;
    // Reading the command line may take a while (a disc is checked from end
    // to end); a signal meanwhile ends the process with the run's status
    // for it, as nothing is written yet.
    InterruptHandler interrupt_handler(me);
    Settings settings;
    try {
        Shorthands shorthands{program.takes_medium, program.demo_cwd, program.demo_arguments};
        settings = parse_command_line(expand_shorthands(args, shorthands, env), program.dos_name, env, program.takes_medium);
    } catch (const Error& e) {
        err << me << ": " << e.what() << "\n" << usage_hint(me);
        return kStatusUsage;
    }
    if (settings.help) {
        std::cout << help_text(me, program.about, program.takes_medium, program.exit_status) << std::flush;
        return 0;
    }
    if (settings.version) {
        std::cout << me << " " << QUARVEL_VERSION << "\n" << std::flush;
        return 0;
    }
    if (program.maps_host_files) {
        try {
            map_host_file_arguments(settings, env);
        } catch (const Error& e) {
            err << me << ": " << e.what() << "\n";
            return kStatusUsage;
        }
    }
    try {
        std::vector<std::string> reads;
        if (program.reads) reads = program.reads({settings.dos_argv.begin() + 1, settings.dos_argv.end()});
        refuse_outputs_over_inputs(settings, program.takes_medium, reads);
    } catch (const Error& e) {
        err << me << ": " << e.what() << "\n";
        return kStatusUsage;
    }
    if (!settings.headless && !env.display) {
        err << me << ": no display: use --headless\n";
        return kStatusUsage;
    }
    if (settings.headless && settings.record_input) {
        err << me << ": --record-input records the window: it does not go with --headless\n" << usage_hint(me);
        return kStatusUsage;
    }
    for (const std::string& note : settings.notes) err << me << ": " << note << "\n";
    try {
        // From here a signal ends the run the orderly way, outputs included.
        interrupt_handler.orderly();
        // Everything is checked before anything is written: the outputs'
        // names and the video's container, then the window.
        std::unique_ptr<InputRecorder> recorder;
        if (settings.record_input) recorder = std::make_unique<InputRecorder>(*settings.record_input);
        Automation automation(std::move(settings.script), settings.capture_dir, settings.audio_out,
                              settings.machine.audio_rate, settings.video_out);
        std::unique_ptr<pc::Frontend> frontend;
        Window* window = nullptr;
        std::string title = program.window_name.empty() ? me : program.window_name;
        if (program.takes_medium) {
            std::string medium = medium_title(settings, env);
            if (!medium.empty()) title += " - " + medium;
        }
        if (program.title_detail) {
            std::vector<std::string> dos_args(settings.dos_argv.begin() + 1, settings.dos_argv.end());
            std::string detail = program.title_detail(dos_args);
            std::string shown = pc::cp437_to_utf8(detail);
            // A file found by its host path is called by its own name, not
            // by the alias DOS knows it under.
            for (const auto& [index, name] : settings.host_names) {
                const std::string& arg = settings.dos_argv[index];
                if (arg.size() > 3 && arg.substr(3) == detail) shown = name;
            }
            if (!detail.empty()) title += " - " + shown;
        }
        if (settings.headless) {
            frontend = std::make_unique<HeadlessFrontend>(automation);
        } else {
            WindowOptions options;
            options.title = title;
            options.window_class = program.window_class;
            options.screenshot_dir = screenshot_folder(env.home, env.config_home);
            options.first_start = !settings.capture_dir && first_window(env);
            if (program.progress) {
                if (program.prepare_progress) program.prepare_progress(settings.machine);
                options.progress = program.progress;
            }
            options.scaling = settings.scaling;
            options.fullscreen = settings.fullscreen;
            options.volume = settings.volume;
            options.sound_device = settings.sound_device;
            options.audio_rate = settings.machine.audio_rate;
            options.recorder = recorder.get();
            auto opened = open_window(options, automation);
            if (options.first_start) remember_first_window(env);
            window = opened.get();
            frontend = std::move(opened);
            for (const std::string& note : settings.notes) window->message(note, true);
        }
        automation.open_outputs();
        std::string note;
        Ending end = run_program(settings, *frontend, automation, program, env, err, note);
        if (recorder) {
            try {
                recorder->close();
            } catch (const Error& e) {
                err << me << ": " << e.what() << "\n";
                end.status = kStatusUsage;
            }
        }
        if (window && window->display_lost()) {
            // Xlib keeps a lost connection locked by the display's thread,
            // and the libraries' own exit handlers would wait on it for
            // ever: with the outputs complete, the process ends here.
            std::cout.flush();
            err.flush();
            std::fflush(nullptr);
            std::_Exit(end.status);
        }
        // The window stays on the program's last screen (its closing text,
        // the report, a still picture) until the user has seen it; captured
        // runs are for machines and end at once.
        if (window && !settings.capture_dir && !end.by_host) {
            std::string said;
            for (const std::string& n : settings.notes) said += n + ". ";
            if (!note.empty()) said += note + ". ";
            window->hold(title + " - ended: press a key to close",
                         said + "The program has ended: a key or a click closes the window.");
        }
        return end.status;
    } catch (const Error& e) {
        err << me << ": " << e.what() << "\n";
        // Ctrl-C while an output waited to open (a FIFO without a reader).
        return take_interrupt() ? kStatusHostQuit : kStatusUsage;
    } catch (const std::exception& e) {
        err << me << ": internal error: " << e.what() << "\n";
        return kStatusUsage;
    }
}

int run(int argc, char** argv, const Program& program) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return run(args, program, Environment::from_process(), std::cerr);
}

}  // namespace host
