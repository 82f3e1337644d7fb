// xdnd_drop WINDOW PATH...: drops files on an X window as a file manager
// does, by the XDND protocol (enter, position, the target's status, drop,
// the file list handed over as text/uri-list, the target's finish), for
// tests of what a window does with a drop. The display is $DISPLAY.
// Exit status 0 once the target has finished, 1 when it refused the drop
// or did not answer, 2 for a bad call.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string uri_of(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-._~", c)) {
            uri += char(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

// Sends one client message with five 32-bit values, which Xlib holds in longs whatever their size.
// An empty event mask delivers it to the client that created the window.
void send(Display* d, Window to, Atom type, long l0, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = to;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = l0;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(d, to, False, NoEventMask, &e);
    XFlush(d);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: xdnd_drop WINDOW PATH...\n");
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "xdnd_drop: no display\n");
        return 2;
    }
    // Base 0 accepts a window id in decimal or, with 0x in front, in hexadecimal.
    const Window target = Window(std::strtoul(argv[1], nullptr, 0));
    std::string list;
    // In text/uri-list every line ends in CR LF, the last one too.
    for (int i = 2; i < argc; ++i) list += uri_of(argv[i]) + "\r\n";

    auto atom = [&](const char* name) { return XInternAtom(d, name, False); };
    const Atom aware = atom("XdndAware"), enter = atom("XdndEnter"), position = atom("XdndPosition"),
               status = atom("XdndStatus"), drop = atom("XdndDrop"), finished = atom("XdndFinished"),
               selection = atom("XdndSelection"), copy = atom("XdndActionCopy"), uri_list = atom("text/uri-list");

    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* prop = nullptr;
    // XdndAware holds the highest protocol version the target knows, stored under the type ATOM.
    // Format 32 data comes back as an array of longs, which is why it can be read through an Atom
    // pointer below.
    if (XGetWindowProperty(d, target, aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after, &prop) != Success ||
        !prop || count == 0) {
        std::fprintf(stderr, "xdnd_drop: window %s takes no drops (no XdndAware)\n", argv[1]);
        return 1;
    }
    // The two sides speak the lower of their versions, and 5 is the highest offered here.
    const long version = std::min<long>(5, long(*reinterpret_cast<Atom*>(prop)));
    XFree(prop);

    const Window root = DefaultRootWindow(d);
    // This window is never mapped; it serves as the drag's source and as the owner of the
    // selection. Ownership is taken before the enter message, since the target may ask for the
    // data from then on.
    const Window source = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, source, PropertyChangeMask);
    XSetSelectionOwner(d, selection, source, CurrentTime);

    XWindowAttributes attrs{};
    XGetWindowAttributes(d, target, &attrs);
    int x = 0, y = 0;
    Window child = None;
    // Position messages carry root coordinates, so the middle of the target is translated to the
    // root window.
    XTranslateCoordinates(d, target, root, attrs.width / 2, attrs.height / 2, &x, &y, &child);

    // The version sits in the top byte, 5 giving 0x05000000. The lowest bit stays clear, which
    // says that the types offered all fit in the three values that follow.
    send(d, target, enter, long(source), version << 24, long(uri_list), 0, 0);
    // The point is packed as x in the high half and y in the low: (300, 200) gives 300 * 65536 +
    // 200 = 19661000.
    send(d, target, position, long(source), 0, long(x) << 16 | y, CurrentTime, long(copy));

    const int fd = ConnectionNumber(d);
    bool dropped = false;
    // Only polls that time out are counted, so the wait ends after 100 quiet spells of 100 ms,
    // about 10 s, and events handled in between cost nothing.
    for (int waited = 0; waited < 100;) {
        // Xlib may already hold events it has read from the socket, which poll() would not report,
        // so its queue is asked first.
        if (!XPending(d)) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) == 0) ++waited;
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        // A target may send more than one status; `dropped` keeps a later one from causing a
        // second drop or counting as a refusal.
        if (e.type == ClientMessage && Atom(e.xclient.message_type) == status && !dropped) {
            // Bit 0 of the second value says whether the target accepts a drop at this point.
            if (!(e.xclient.data.l[1] & 1)) {
                std::fprintf(stderr, "xdnd_drop: the window refused the drop\n");
                return 1;
            }
            dropped = true;
            send(d, target, drop, long(source), 0, CurrentTime, 0, 0);
        } else if (e.type == SelectionRequest && e.xselectionrequest.selection == selection) {
            const XSelectionRequestEvent& r = e.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = r.requestor;
            reply.xselection.selection = r.selection;
            reply.xselection.target = r.target;
            reply.xselection.time = r.time;
            // None tells the requestor that the conversion failed; it stays so for any target but
            // the URI list.
            reply.xselection.property = None;
            if (r.target == uri_list) {
                // Older clients may name no property, in which case the target's atom serves as
                // the property by convention.
                Atom where = r.property != None ? r.property : r.target;
                XChangeProperty(d, r.requestor, where, uri_list, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
                reply.xselection.property = where;
            }
            // Sent after the property is written, since the notification tells the requestor that
            // it can read the data.
            XSendEvent(d, r.requestor, False, NoEventMask, &reply);
            XFlush(d);
        } else if (e.type == ClientMessage && Atom(e.xclient.message_type) == finished) {
            XCloseDisplay(d);
            return 0;
        }
    }
    std::fprintf(stderr, "xdnd_drop: the window did not finish the drop\n");
    return 1;
}
