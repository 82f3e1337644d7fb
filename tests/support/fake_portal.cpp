// fake_portal LOG URI...: a desktop portal of the tests' own on the session
// bus. It answers FileChooser.OpenFile as xdg-desktop-portal does (the
// request's object path back, then its Response signal on that path) with
// the URIs in turn as the one file chosen, the last again and again, and
// writes what it was asked to LOG: the parent window, the title and the
// names of the options.
// A URI "cancel" answers as a person who closed the chooser. It serves
// until it is ended.
#include <dbus/dbus.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Answers in two messages built from one handle string, the method return and then the Response
// signal, so their paths agree. The strings read out of `call` stay owned by it, so the caller may
// release the message only after this returns.
void answer(DBusConnection* c, DBusMessage* call, const std::string& uri, std::ofstream& log) {
    DBusMessageIter args, options;
    const char* parent = "";
    const char* title = "";
    std::string token;
    dbus_message_iter_init(call, &args);
    // A value is read only once its type is known; an argument of another type leaves the empty
    // default and is logged as such.
    if (dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_STRING) dbus_message_iter_get_basic(&args, &parent);
    dbus_message_iter_next(&args);
    if (dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_STRING) dbus_message_iter_get_basic(&args, &title);
    dbus_message_iter_next(&args);
    log << "parent " << parent << "\n";
    log << "title " << title << "\n";
    if (dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_ARRAY) {
        dbus_message_iter_recurse(&args, &options);
        // The options are a dictionary of string to variant, so each entry is entered for its key
        // and then once more to reach the value inside the variant.
        for (; dbus_message_iter_get_arg_type(&options) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&options)) {
            DBusMessageIter entry, value;
            dbus_message_iter_recurse(&options, &entry);
            const char* key = "";
            dbus_message_iter_get_basic(&entry, &key);
            log << "option " << key << "\n";
            dbus_message_iter_next(&entry);
            dbus_message_iter_recurse(&entry, &value);
            if (std::strcmp(key, "handle_token") == 0 && dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_STRING) {
                const char* t = "";
                dbus_message_iter_get_basic(&value, &t);
                token = t;
            }
        }
    }
    // Flushed before anything is sent, so whoever acts on the reply finds the request already in
    // LOG.
    log.flush();
    // The unique name loses its colon and its dots become underscores, as an object path allows
    // neither: ":1.42" with token "abc" gives a path ending in request/1_42/abc. A client can work
    // this out beforehand and listen there before it calls.
    std::string sender = dbus_message_get_sender(call) + 1;
    for (char& ch : sender) {
        if (ch == '.') ch = '_';
    }
    const std::string handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" +
                               (token.empty() ? "t1" : token);
    DBusMessage* reply = dbus_message_new_method_return(call);
    const char* path = handle.c_str();
    dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID);
    dbus_connection_send(c, reply, nullptr);
    dbus_message_unref(reply);

    DBusMessage* signal = dbus_message_new_signal(path, "org.freedesktop.portal.Request", "Response");
    // Addressed to the caller alone, not broadcast to the bus.
    dbus_message_set_destination(signal, dbus_message_get_sender(call));
    DBusMessageIter it, results, entry, variant, uris;
    dbus_message_iter_init_append(signal, &it);
    const bool cancel = uri == "cancel";
    // The portal's codes: 0 for a choice made, 1 for a chooser the user cancelled.
    dbus_uint32_t response = cancel ? 1 : 0;
    dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &response);
    // Opened and closed on a cancel too, so the body keeps its signature, with an empty
    // dictionary.
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &results);
    if (!cancel) {
        const char* key = "uris";
        const char* u = uri.c_str();
        // Dictionary entry, variant and string array nest in this order, and each must be closed
        // before the one around it.
        dbus_message_iter_open_container(&results, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
        dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &variant);
        dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &uris);
        dbus_message_iter_append_basic(&uris, DBUS_TYPE_STRING, &u);
        dbus_message_iter_close_container(&variant, &uris);
        dbus_message_iter_close_container(&entry, &variant);
        dbus_message_iter_close_container(&results, &entry);
    }
    dbus_message_iter_close_container(&it, &results);
    dbus_connection_send(c, signal, nullptr);
    dbus_message_unref(signal);
    // Sending only queues a message; this writes both out, the reply ahead of the signal.
    dbus_connection_flush(c);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fake_portal LOG URI...\n");
        return 2;
    }
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* c = dbus_bus_get(DBUS_BUS_SESSION, &error);
    if (!c) {
        std::fprintf(stderr, "fake_portal: no session bus: %s\n", error.message);
        return 1;
    }
    // Without queueing, a name that is already owned fails here at once instead of leaving this
    // process waiting behind another portal.
    if (dbus_bus_request_name(c, "org.freedesktop.portal.Desktop", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
        DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        std::fprintf(stderr, "fake_portal: the portal's name is taken\n");
        return 1;
    }
    std::ofstream log(argv[1]);
    // Written only after the name is owned, so a test that sees this line can make its call.
    log << "ready\n";
    log.flush();
    int calls = 0;
    while (dbus_connection_read_write(c, -1)) {
        // One read may bring in several messages, so the queue is emptied before blocking again.
        while (DBusMessage* m = dbus_connection_pop_message(c)) {
            if (dbus_message_is_method_call(m, "org.freedesktop.portal.FileChooser", "OpenFile")) {
                // With two URIs argc is 4: calls 0, 1 and 2 pick argv[2], argv[3] and argv[3]
                // again.
                answer(c, m, argv[std::min(2 + calls, argc - 1)], log);
                ++calls;
            } else if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
                // An error reply lets the caller go on at once instead of waiting for its timeout.
                DBusMessage* e = dbus_message_new_error(m, DBUS_ERROR_UNKNOWN_METHOD, "not in this portal");
                dbus_connection_send(c, e, nullptr);
                dbus_message_unref(e);
            }
            dbus_message_unref(m);
        }
    }
    return 0;
}
