/*
 * Asks the user for a file or folder through a dialog run by another program, and returns its
 * path. choose_path tries the desktop portal over D-Bus first, then zenity, then kdialog, and goes
 * on to the next only while the result is still Unavailable; a cancel ends the search. Both ways
 * of asking block the caller and, while the dialog is open, wait in steps of 200 ms so that they
 * can ask `stop` in between and close the dialog. The portal answers with a file URI, which
 * path_of_file_uri decodes, while the programs write a plain path to their output.
 */
#include "host/window/file_chooser.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace host {

namespace {

namespace fs = std::filesystem;

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRequest = "org.freedesktop.portal.Request";

// The patterns of the disc images and cue sheets the installer takes.
constexpr const char* kPatterns[] = {"*.iso", "*.ISO", "*.cue", "*.CUE"};
// Only the portal gets these types; zenity and kdialog filter by the patterns alone.
constexpr const char* kTypes[] = {"application/x-cd-image", "application/x-cue"};
constexpr const char* kFilterName = "Disc images and cue sheets";

// Owns a private bus connection, which libdbus wants closed before its last reference goes. Every
// early return of portal_choose relies on this.
struct Connection {
    DBusConnection* c = nullptr;
    ~Connection() {
        if (c) {
            dbus_connection_close(c);
            dbus_connection_unref(c);
        }
    }
};

// Holds one reference to a message and drops it at the end of the scope; a null message is left
// alone.
struct Message {
    DBusMessage* m = nullptr;
    ~Message() {
        if (m) dbus_message_unref(m);
    }
};

// libdbus takes the address of the value, for a string the address of the pointer, and copies the
// text into the message.
void add_string(DBusMessageIter* it, const std::string& s) {
    const char* p = s.c_str();
    dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &p);
}

// One entry of an a{sv} dictionary, its value written by `value` into the
// variant of signature `signature`.
template <typename Write>
void add_entry(DBusMessageIter* dict, const char* key, const char* signature, Write&& value) {
    // Containers close in the reverse order of opening, and a parent iterator must not be used
    // while its child is open. A dictionary entry takes no signature, a variant needs that of its
    // content.
    DBusMessageIter entry, variant;
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
    value(&variant);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(dict, &entry);
}

void add_bool_entry(DBusMessageIter* dict, const char* key, bool v) {
    add_entry(dict, key, "b", [&](DBusMessageIter* it) {
        // D-Bus booleans are 32 bits wide, so the address of a C++ bool would not do.
        dbus_bool_t b = v;
        dbus_message_iter_append_basic(it, DBUS_TYPE_BOOLEAN, &b);
    });
}

// The filter list, a(sa(us)): one filter of glob patterns (0) and types (1).
void add_filters(DBusMessageIter* dict) {
    add_entry(dict, "filters", "a(sa(us))", [](DBusMessageIter* it) {
        DBusMessageIter filters, filter, rules;
        // An array is opened with the signature of one element, so the leading "a" of the
        // variant's signature is gone here.
        dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "(sa(us))", &filters);
        dbus_message_iter_open_container(&filters, DBUS_TYPE_STRUCT, nullptr, &filter);
        add_string(&filter, kFilterName);
        dbus_message_iter_open_container(&filter, DBUS_TYPE_ARRAY, "(us)", &rules);
        auto rule = [&](uint32_t kind, const char* text) {
            DBusMessageIter r;
            dbus_message_iter_open_container(&rules, DBUS_TYPE_STRUCT, nullptr, &r);
            dbus_message_iter_append_basic(&r, DBUS_TYPE_UINT32, &kind);
            dbus_message_iter_append_basic(&r, DBUS_TYPE_STRING, &text);
            dbus_message_iter_close_container(&rules, &r);
        };
        for (const char* p : kPatterns) rule(0, p);
        for (const char* t : kTypes) rule(1, t);
        dbus_message_iter_close_container(&filter, &rules);
        dbus_message_iter_close_container(&filters, &filter);
        dbus_message_iter_close_container(it, &filters);
    });
}

// The first URI of the Response signal's results, or "".
std::string first_uri(DBusMessage* signal, uint32_t& response) {
    DBusMessageIter it;
    // Anything but 0 counts as no choice, so a signal without a readable answer is not taken for
    // one.
    response = 2;
    if (!dbus_message_iter_init(signal, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_UINT32) return "";
    dbus_message_iter_get_basic(&it, &response);
    if (!dbus_message_iter_next(&it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return "";
    DBusMessageIter dict;
    dbus_message_iter_recurse(&it, &dict);
    for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
        DBusMessageIter entry, variant, uris;
        dbus_message_iter_recurse(&dict, &entry);
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        // The step from the key to its value is made only for "uris"; other keys are passed over.
        if (std::strcmp(key, "uris") != 0 || !dbus_message_iter_next(&entry)) continue;
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT) continue;
        dbus_message_iter_recurse(&entry, &variant);
        if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_ARRAY) continue;
        dbus_message_iter_recurse(&variant, &uris);
        if (dbus_message_iter_get_arg_type(&uris) != DBUS_TYPE_STRING) continue;
        const char* uri = nullptr;
        dbus_message_iter_get_basic(&uris, &uri);
        // The iterator stands on the first element, and further URIs are ignored.
        return uri ? uri : "";
    }
    return "";
}

// The portal's FileChooser.OpenFile. The request's object path is known
// before the call (the handle token), so that its answer, a signal, cannot
// come before the match for it is in place.
ChooserResult portal_choose(bool folder, const std::string& title, const std::string& parent,
                            const std::function<bool()>& stop) {
    ChooserResult result;
    DBusError error;
    dbus_error_init(&error);
    Connection conn;
    // A private connection keeps the messages popped below apart from those of any other user of
    // the session bus in this process.
    conn.c = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (!conn.c) {
        dbus_error_free(&error);
        return result;
    }
    // By default libdbus ends the process when a bus connection obtained this way drops; here the
    // loss only ends the waiting loop.
    dbus_connection_set_exit_on_disconnect(conn.c, FALSE);
    const char* unique = dbus_bus_get_unique_name(conn.c);
    if (!unique || !*unique) return result;
    std::string sender = unique + 1;  // ":1.42" -> "1_42"
    for (char& ch : sender) {
        if (ch == '.') ch = '_';
    }
    static std::atomic<int> serial{0};
    // The process number and a counter keep tokens apart: process 1234 with the name ":1.42" first
    // gets "quarvel1234_1" and waits on
    // /org/freedesktop/portal/desktop/request/1_42/quarvel1234_1.
    const std::string token = "quarvel" + std::to_string(getpid()) + "_" + std::to_string(++serial);
    std::string handle = std::string(kPortalPath) + "/request/" + sender + "/" + token;
    auto watch = [&](const std::string& path) {
        std::string rule = "type='signal',interface='" + std::string(kRequest) + "',member='Response',path='" + path +
                           "'";
        // Given an error to fill in, this call waits for the bus to answer, so the match is in
        // force when it returns. Freeing the error also resets it for the next use.
        dbus_bus_add_match(conn.c, rule.c_str(), &error);
        bool ok = !dbus_error_is_set(&error);
        dbus_error_free(&error);
        return ok;
    };
    if (!watch(handle)) return result;

    Message call;
    call.m = dbus_message_new_method_call(kPortal, kPortalPath, "org.freedesktop.portal.FileChooser", "OpenFile");
    if (!call.m) return result;
    DBusMessageIter args, dict;
    dbus_message_iter_init_append(call.m, &args);
    // The order is fixed by the method: parent window, title, then the options. An empty parent
    // means that the dialog belongs to no window.
    add_string(&args, parent);
    add_string(&args, title);
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
    add_entry(&dict, "handle_token", "s", [&](DBusMessageIter* it) { add_string(it, token); });
    add_bool_entry(&dict, "modal", true);
    if (folder) add_bool_entry(&dict, "directory", true);
    else add_filters(&dict);
    dbus_message_iter_close_container(&args, &dict);

    Message reply;
    // The 25 seconds cover only the portal's reply with the request's path; the user's choice
    // comes later as a signal and has no time limit.
    reply.m = dbus_connection_send_with_reply_and_block(conn.c, call.m, 25000, &error);
    if (!reply.m) {
        // No portal on the bus, or one without a file chooser.
        dbus_error_free(&error);
        return result;
    }
    const char* path = nullptr;
    if (dbus_message_get_args(reply.m, &error, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID) && path &&
        handle != path) {
        // A portal older than handle tokens names a request of its own.
        handle = path;
        if (!watch(handle)) return result;
    }
    dbus_error_free(&error);

    // Waits up to 200 ms for traffic and returns false once the connection is gone. A Response
    // that came in during the call above is already queued and is popped after the first wait.
    while (dbus_connection_read_write(conn.c, 200)) {
        while (DBusMessage* m = dbus_connection_pop_message(conn.c)) {
            Message got;
            got.m = m;
            // Other messages reach this queue too, such as the bus's own signals. The path is
            // tested for null before it is compared with a string.
            if (!dbus_message_is_signal(m, kRequest, "Response") || !dbus_message_get_path(m) ||
                handle != dbus_message_get_path(m))
                continue;
            uint32_t response = 2;
            std::string uri = first_uri(m, response);
            result.how = "the desktop portal";
            if (response == 0 && !uri.empty()) {
                result.path = path_of_file_uri(uri);
                // A URI that is no local file counts as a cancel and not as Unavailable, since the
                // user has already seen a dialog and should not get a second one.
                result.kind = result.path.empty() ? ChooserResult::Kind::Cancelled : ChooserResult::Kind::Chosen;
            } else {
                result.kind = ChooserResult::Kind::Cancelled;
            }
            return result;
        }
        if (stop()) {
            Message close;
            close.m = dbus_message_new_method_call(kPortal, handle.c_str(), kRequest, "Close");
            if (close.m) {
                // No reply is awaited, but the flush is needed: the connection closes on return,
                // and a message still queued would be lost with it.
                dbus_connection_send(conn.c, close.m, nullptr);
                dbus_connection_flush(conn.c);
            }
            result.kind = ChooserResult::Kind::Cancelled;
            result.how = "the desktop portal";
            return result;
        }
    }
    return result;  // the bus went away: another chooser may answer
}

// Walks the parts of PATH between colons and skips empty ones. For "/bin:/usr/bin" the parts start
// at 0 and 5; the last ends at 13, which sets `at` to 14 and ends the loop.
bool on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string dirs = path;
    size_t at = 0;
    while (at <= dirs.size()) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(at, end - at);
        at = end + 1;
        if (dir.empty()) continue;
        fs::path p = fs::path(dir) / name;
        if (access(p.c_str(), X_OK) == 0) return true;
    }
    return false;
}

// Runs a chooser program and takes the path it writes: exit status 0 and a
// path is a choice, anything else a cancel.
ChooserResult run_chooser(const std::vector<std::string>& argv, const std::function<bool()>& stop) {
    ChooserResult result;
    int out[2];
    // Both ends close on exec, so the child keeps only the copy that dup2 makes as its standard
    // output.
    if (pipe2(out, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    // The pointers lead into the strings of `argv`, which must stay unchanged until the spawn has
    // returned.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With this copy of the write end open, the read below would never see the end of the output.
    close(out[1]);
    // A program that could not be started leaves the result as it was, so choose_path can try the
    // next one.
    if (spawned != 0) {
        close(out[0]);
        return result;
    }
    result.how = argv[0];
    std::string text;
    bool stopped = false;
    while (true) {
        pollfd p{out[0], POLLIN, 0};
        // The end of the output wakes the poll as well; the read then returns 0 and ends the loop.
        int n = poll(&p, 1, 200);
        if (n > 0) {
            char buf[4096];
            ssize_t got = read(out[0], buf, sizeof buf);
            if (got <= 0) break;
            text.append(buf, size_t(got));
        } else if (n < 0 && errno != EINTR) {
            break;
        }
        if (!stopped && stop()) {
            stopped = true;
            // Sent once, and the loop then goes on until the pipe closes. The child has not been
            // waited for yet, so its process number cannot have passed to another process.
            kill(pid, SIGTERM);
        }
    }
    close(out[0]);
    int status = 0;
    // Collects the child so that no zombie stays, and starts again when a signal interrupts the
    // wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // One choice: the first line.
    text = text.substr(0, text.find('\n'));
    // A child ended by a signal has no exit status, and a stopped one counts as cancelled even if
    // it wrote a path.
    if (!stopped && WIFEXITED(status) && WEXITSTATUS(status) == 0 && !text.empty()) {
        result.kind = ChooserResult::Kind::Chosen;
        result.path = text;
    } else {
        result.kind = ChooserResult::Kind::Cancelled;
    }
    return result;
}

}  // namespace

std::string path_of_file_uri(const std::string& uri) {
    const std::string scheme = "file://";
    if (uri.compare(0, scheme.size(), scheme) != 0) return "";
    std::string rest = uri.substr(scheme.size());
    // "file://host/path": only this machine's files are paths here.
    size_t slash = rest.find('/');
    if (slash == std::string::npos) return "";
    const std::string host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return "";
    // The slash stays, so the path is absolute.
    rest = rest.substr(slash);
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        auto hex = [](char c) {
            return c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
        };
        // Both digits must lie within the string and be hexadecimal: %20 gives 2 * 16 + 0 = 32, a
        // blank. A percent sign without two such digits is kept as it stands.
        if (rest[i] == '%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
            path += char(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
            i += 2;
        } else {
            path += rest[i];
        }
    }
    // A decoded %00 would cut the path short in every C call, so the whole URI is refused.
    if (path.find('\0') != std::string::npos) return "";
    return path;
}

ChooserResult choose_path(bool folder, const std::string& title, const std::string& parent,
                          const std::function<bool()>& stop) {
    ChooserResult r = portal_choose(folder, title, parent, stop);
    // A choice and a cancel are both final; only a portal that could not be asked leads on to the
    // programs.
    if (r.kind != ChooserResult::Kind::Unavailable) return r;
    std::string home;
    if (const char* h = std::getenv("HOME")) home = std::string(h) + "/";
    if (on_path("zenity")) {
        // Each element reaches the program as one argument with no shell between, so blanks and
        // quotes in the title need no escaping.
        std::vector<std::string> argv = {"zenity", "--file-selection", "--title=" + title};
        if (folder) {
            argv.push_back("--directory");
        } else {
            std::string patterns;
            for (const char* p : kPatterns) patterns += std::string(patterns.empty() ? "" : " ") + p;
            // zenity wants the name first: "Disc images and cue sheets | *.iso *.ISO *.cue *.CUE".
            argv.push_back(std::string("--file-filter=") + kFilterName + " | " + patterns);
        }
        r = run_chooser(argv, stop);
        if (r.kind != ChooserResult::Kind::Unavailable) return r;
    }
    if (on_path("kdialog")) {
        std::vector<std::string> argv = {"kdialog", "--title", title};
        if (folder) {
            // kdialog takes a starting place before the filter: the home directory, or the current
            // one when HOME is not set.
            argv.insert(argv.end(), {"--getexistingdirectory", home.empty() ? "." : home});
        } else {
            std::string patterns;
            for (const char* p : kPatterns) patterns += std::string(patterns.empty() ? "" : " ") + p;
            // Here the patterns come first and the name follows the bar, the reverse of zenity's
            // order.
            argv.insert(argv.end(), {"--getopenfilename", home.empty() ? "." : home, patterns + "|" + kFilterName});
        }
        r = run_chooser(argv, stop);
    }
    // Still Unavailable when no chooser could be run, which the caller can tell from a cancel.
    return r;
}

}  // namespace host
