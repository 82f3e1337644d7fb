#include "host/run/runner.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "host/input/recorder.h"
#include "host/frontend/automation.h"
#include "host/base/error.h"
#include "host/run/medium.h"
#include "host/run/overwrite.h"
#include "host/window/screenshot.h"
#include "host/window/window.h"
#include "pc/cp437.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/run_main.h"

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
void report_final_directory(pc::Machine& machine, const Settings& settings, const Program& program, HostLines& lines) {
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

    Ending end;
    bool exited = false, time_limit = false;
    std::string host_failure;
    HostLines lines(machine, err, env.stdout_terminal);
    try {
        end.status = pc::run_main(program.dos_main, settings.dos_argv) & 0xFF;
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
    if (d == settings.machine.drives.end() || d->second.folder.empty()) return "";
    return "D:\\ from " + shown_path(d->second.folder, env);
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

namespace {

// Desktop launchers start the programs without a terminal: a failure
// before the window opened would be seen by nobody. Where there is a
// display and stderr is no terminal, a run that is not headless shows it
// in a window of its own.
bool failure_window_wanted(const std::vector<std::string>& args, const Environment& env) {
    if (!env.stderr_unseen || !env.display) return false;
    for (const std::string& a : args) {
        if (a == "--") break;
        if (a == "--headless" || a == "--help" || a == "-h" || a == "--version") return false;
    }
    return true;
}

// Shows `reason` on the message line of `window`, or of a window opened
// for it when none is open and one is wanted, until the person has seen it.
void show_failure(Window* window, bool wanted, const Program& program, const std::string& reason) {
    const std::string title = program.host_name + " - could not start";
    if (window) {
        window->failure(title, reason);
        return;
    }
    if (!wanted) return;
    try {
        Automation automation(Script{}, std::nullopt, std::nullopt, 44100);
        WindowOptions options;
        options.title = title;
        options.window_class = program.window_class;
        options.sound_device = "none";
        std::unique_ptr<Window> opened = open_window(options, automation);
        opened->failure(title, reason);
    } catch (const std::exception&) {
        // No window after all: stderr has said it.
    }
}

// The window's title: the program as its desktop entry names it, and what
// it shows.
std::string window_title(const Settings& settings, const Program& program, const Environment& env) {
    std::string title = program.window_name.empty() ? program.host_name : program.window_name;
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
    return title;
}

// The host options of an expanded command line (everything before its
// "--") with `medium` named first.
std::vector<std::string> with_medium(const std::vector<std::string>& expanded, const std::string& medium) {
    std::vector<std::string> out{"--medium=" + medium};
    out.insert(out.end(), expanded.begin(), expanded.end());
    return out;
}

bool asked_demo(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        if (a == "--") break;
        if (a == "--demo") return true;
    }
    return false;
}

// The question before the demo goes over an installation of the game.
std::vector<std::string> demo_question(const std::string& words) {
    return {"INSTALL THE DEMO OVER THE GAME?",  "", words + ".", "", "Y: install the demo there all the same",
            "N or Esc: do not install the demo"};
}

// The installer's start screen, until the person has chosen a medium
// that holds the install list: the settings for it, or nothing when the
// window was closed.
std::optional<Settings> medium_from_start_screen(Window& window, const std::vector<std::string>& expanded,
                                                 const Program& program, const Environment& env, std::ostream& err) {
    const std::string& me = program.host_name;
    StartPage page;
    page.title = me + " - choose the game's disc";
    page.chooser_title = "The game's disc for the Quarvel installer";
    page.lines = {"QUARVEL INSTALLER",
                  "",
                  "No CD drive holds the game's disc, and the current folder",
                  "(" + env.cwd.string() + ") is not its medium:",
                  "no install list " + program.install_list + " was found.",
                  "",
                  "Drop the game's disc here: its disc image (.iso),",
                  "its cue sheet (.cue), the disc's folder or its drive.",
                  "",
                  "Enter or a click: choose a disc image or cue sheet",
                  "F: choose the disc's folder"};
    if (!env.demo_medium.empty()) page.lines.push_back("D: install the demo that came with the programs");
    page.lines.push_back("Esc: close");
    while (true) {
        StartChoice choice = window.start_screen(page);
        if (choice.kind == StartChoice::Kind::Quit) return std::nullopt;
        const bool demo = choice.kind == StartChoice::Kind::Demo;
        const std::string medium = demo ? env.demo_medium.string() : choice.path;
        Settings settings;
        try {
            settings = parse_command_line(with_medium(expanded, medium), program.dos_name, env);
            std::vector<std::string> reads;
            if (program.reads) reads = program.reads({settings.dos_argv.begin() + 1, settings.dos_argv.end()});
            refuse_outputs_over_inputs(settings, program.takes_medium, reads);
        } catch (const Error& e) {
            // Said of the path as the person gave it, not of an option.
            std::string why = e.what();
            if (why.rfind("--medium ", 0) == 0) why = why.substr(9);
            err << me << ": " << why << "\n";
            window.message(why, true);
            continue;
        }
        if (!dos_file_exists(settings.machine, "D:\\" + program.install_list)) {
            std::string why = medium + " is not the game's disc: it holds no install list " + program.install_list;
            err << me << ": " << why << "\n";
            window.message(why, true);
            continue;
        }
        if (demo && program.demo_conflict) {
            std::string words = program.demo_conflict(settings.machine);
            if (!words.empty()) {
                Window::Answer answer = window.ask(me + " - install the demo over the game?", demo_question(words));
                if (answer == Window::Answer::Closed) return std::nullopt;
                if (answer == Window::Answer::No) {
                    window.message("The demo was not installed: the game's files stay as they are", true);
                    continue;
                }
            }
        }
        return settings;
    }
}

}  // namespace

int run(const std::vector<std::string>& args, const Program& program, const Environment& env, std::ostream& err) {
    const std::string& me = program.host_name;
    const bool failure_window = failure_window_wanted(args, env);
    // Reading the command line may take a while (a disc is checked from end
    // to end); a signal meanwhile ends the process with the run's status
    // for it, as nothing is written yet.
    InterruptHandler interrupt_handler(me);
    Settings settings;
    std::vector<std::string> expanded;
    try {
        Shorthands shorthands{program.takes_medium, program.demo_cwd, program.demo_arguments};
        expanded = expand_shorthands(args, shorthands, env);
        settings = parse_command_line(expanded, program.dos_name, env, program.takes_medium);
    } catch (const Error& e) {
        err << me << ": " << e.what() << "\n" << usage_hint(me);
        show_failure(nullptr, failure_window, program, e.what());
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
            show_failure(nullptr, failure_window, program, e.what());
            return kStatusUsage;
        }
    }
    // The installer's medium when the command line names none and the
    // current folder is not one: the disc in a CD drive, or in the window
    // the one the person chooses on the start screen.
    bool choose_medium = false;
    if (!program.install_list.empty() && !names_medium(expanded) &&
        !dos_file_exists(settings.machine, "D:\\" + program.install_list)) {
        // "quarvel-install game.iso": the image is there, but a name without
        // a '/' is the installer's own argument.
        const std::string hint = medium_given_as_argument(settings.host_args, env.cwd);
        if (auto drive = disc_holding(cd_drive_devices(), program.install_list)) {
            try {
                settings = parse_command_line(with_medium(expanded, drive->string()), program.dos_name, env);
                settings.notes.push_back("the game's disc in " + drive->string() + " is the medium");
            } catch (const Error& e) {
                err << me << ": " << e.what() << "\n";
                choose_medium = !settings.headless;
            }
        } else {
            choose_medium = !settings.headless;
        }
        if (!hint.empty()) settings.notes.push_back(hint);
    }
    // Outputs never go where the run reads; on the start screen the medium
    // chosen is looked at so.
    if (!choose_medium) {
        try {
            std::vector<std::string> reads;
            if (program.reads) reads = program.reads({settings.dos_argv.begin() + 1, settings.dos_argv.end()});
            refuse_outputs_over_inputs(settings, program.takes_medium, reads);
        } catch (const Error& e) {
            err << me << ": " << e.what() << "\n";
            show_failure(nullptr, failure_window, program, e.what());
            return kStatusUsage;
        }
    }
    if (!settings.headless && !env.display) {
        err << me << ": no display: use --headless\n";
        return kStatusUsage;
    }
    if (settings.headless && settings.record_input) {
        err << me << ": --record-input records the window: it does not go with --headless\n" << usage_hint(me);
        return kStatusUsage;
    }
    // The demo medium goes over an installation of the game only when the
    // person has said so: in the window a question, elsewhere a refusal.
    std::string demo_conflict;
    if (!choose_medium && program.demo_conflict && asked_demo(args) && settings.medium && !env.demo_medium.empty()) {
        std::error_code ec;
        if (std::filesystem::equivalent(*settings.medium, env.demo_medium, ec))
            demo_conflict = program.demo_conflict(settings.machine);
    }
    if (!demo_conflict.empty() && settings.headless) {
        err << me << ": " << demo_conflict << "; nothing was installed: in the window the installer asks first, "
            << "and --medium " << env.demo_medium.string() << " installs the demo there all the same\n";
        return kStatusUsage;
    }
    for (const std::string& note : settings.notes) err << me << ": " << note << "\n";
    bool window_opened = false;
    try {
        Window* window = nullptr;
        // From here a signal ends the run the orderly way, outputs included.
        interrupt_handler.orderly();
        // Everything is checked before anything is written: the outputs'
        // names and the video's container, then the window.
        std::unique_ptr<InputRecorder> recorder;
        if (settings.record_input) recorder = std::make_unique<InputRecorder>(*settings.record_input);
        const bool scripted = !settings.script.steps.empty();
        Automation automation(std::move(settings.script), settings.capture_dir, settings.audio_out,
                              settings.machine.audio_rate, settings.video_out);
        std::unique_ptr<pc::Frontend> frontend;
        std::string title = window_title(settings, program, env);
        if (settings.headless) {
            frontend = std::make_unique<HeadlessFrontend>(automation);
        } else {
            WindowOptions options;
            options.title = choose_medium ? (program.window_name.empty() ? me : program.window_name) : title;
            options.window_class = program.window_class;
            options.screenshot_dir = screenshot_folder(env.home, env.config_home);
            options.first_start = !settings.capture_dir && first_window(env);
            options.progress = program.progress;
            options.scaling = settings.scaling;
            options.fullscreen = settings.fullscreen;
            options.volume = settings.volume;
            options.sound_device = settings.sound_device;
            options.audio_rate = settings.machine.audio_rate;
            options.recorder = recorder.get();
            // A window that does not open cannot show why either.
            window_opened = true;
            auto opened = open_window(options, automation);
            if (options.first_start) remember_first_window(env);
            window = opened.get();
            frontend = std::move(opened);
            for (const std::string& note : settings.notes) window->message(note, true);
        }
        if (window && !demo_conflict.empty()) {
            Window::Answer answer =
                window->ask(me + " - install the demo over the game?", demo_question(demo_conflict));
            if (answer == Window::Answer::Closed) return kStatusHostQuit;
            if (answer == Window::Answer::No) {
                window->message("The demo was not installed: the game's files stay as they are", true);
                choose_medium = true;
            }
        }
        if (window && choose_medium) {
            std::optional<Settings> chosen = medium_from_start_screen(*window, expanded, program, env, err);
            if (!chosen) return kStatusHostQuit;
            // The script, the outputs and the window stay those of the command line.
            chosen->script = Script{};
            settings = std::move(*chosen);
            title = window_title(settings, program, env);
            window->retitle(title);
        }
        // What a drop on the window means while a program runs or holds
        // its last screen: the player plays an FLI dropped on it, in a run
        // of its own that follows at once; the installer takes a disc on
        // its start screen only.
        std::optional<std::vector<std::string>> next_dos;
        const bool recorded = settings.capture_dir || settings.audio_out || settings.video_out ||
                              settings.record_input || scripted;
        if (window) {
            window->on_drop([&](const std::string& path) {
                std::string why;
                if (!program.dropped_file) {
                    why = "The installer takes a disc on its start screen only: " + path + " was not taken";
                } else if (recorded) {
                    why = "A recorded or scripted run plays what it was started with: " + path + " was not taken";
                } else if (auto dos = program.dropped_file(settings.host_args, path, why)) {
                    next_dos = std::move(*dos);
                    return true;
                }
                err << me << ": " << why << "\n";
                window->message(why, true);
                return false;
            });
        }
        try {
            automation.open_outputs();
        } catch (const Error& e) {
            err << me << ": " << e.what() << "\n";
            if (take_interrupt()) return kStatusHostQuit;
            if (window && failure_window) window->failure(me + " - could not start", e.what());
            return kStatusUsage;
        }
        while (true) {
            // The install list of the medium the run installs from, counted for the window's title.
            if (window && program.progress && program.prepare_progress) program.prepare_progress(settings.machine);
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
            if (window && !settings.capture_dir && !end.by_host && !next_dos) {
                std::string said;
                for (const std::string& n : settings.notes) said += n + ". ";
                if (!note.empty()) said += note + ". ";
                window->hold(title + " - ended: press a key to close",
                             said + "The program has ended: a key or a click closes the window.");
            }
            if (!next_dos) return end.status;
            // A file dropped on the window: the same host options, the DOS
            // command line that plays it.
            std::vector<std::string> next(expanded.begin(), std::find(expanded.begin(), expanded.end(), "--"));
            next.push_back("--");
            next.insert(next.end(), next_dos->begin(), next_dos->end());
            next_dos.reset();
            settings = parse_command_line(next, program.dos_name, env, program.takes_medium);
            if (program.maps_host_files) map_host_file_arguments(settings, env);
            for (const std::string& n : settings.notes) {
                err << me << ": " << n << "\n";
                window->message(n, true);
            }
            title = window_title(settings, program, env);
            window->retitle(title);
            automation.begin_again();
        }
    } catch (const Error& e) {
        err << me << ": " << e.what() << "\n";
        // Ctrl-C while an output waited to open (a FIFO without a reader).
        if (take_interrupt()) return kStatusHostQuit;
        show_failure(nullptr, failure_window && !window_opened, program, e.what());
        return kStatusUsage;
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
