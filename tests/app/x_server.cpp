/*
 * Wraps one Xlib connection so tests can inspect the program under test from outside, the way a
 * user and a window manager would see it. The constructor opens the default display and installs a
 * process-wide error handler that swallows X errors, so a request about a vanished window just
 * returns a failure value. toplevel finds a window id by scanning the root's direct children for
 * matching pid and title properties; size, pixel and close then act on that id. The connection is
 * held as an opaque pointer so the header needs no Xlib.
 */
#include "x_server.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

namespace vatuno::test {

namespace {

// The header stores the connection as void*, so every Xlib call goes through this cast.
Display* dpy(void* display) {
    return static_cast<Display*>(display);
}

// Windows of other programs come and go while we look at them; a request about
// one that has just gone is not a failure of the test.
int ignore_error(Display*, XErrorEvent*) {
    return 0;
}

// Reads one 32-bit CARDINAL property and returns -1 when it is missing, has another type or
// format, or holds other than exactly one item, so such a window fails toplevel's pid comparison.
long property_cardinal(Display* display, ::Window window, const char* name) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    long value = -1;
    // The length argument counts 32-bit units, so offset 0 and length 1 fetch just the first item.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False,
                           XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
        data && items == 1 && format == 32) {
        // Xlib hands format-32 items back as C longs in memory, which is why this reads an
        // unsigned long rather than a 32-bit integer.
        value = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    }
    // Xlib can return a buffer even when the checks above reject it, so it is freed on its own.
    if (data) {
        XFree(data);
    }
    return value;
}

// Fetches at most 1024 32-bit units (4096 bytes) of a UTF8_STRING property; a longer title comes
// back cut short, and a missing or differently typed property yields an empty string.
std::string property_text(Display* display, ::Window window, const char* name) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    std::string value;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False,
                           XInternAtom(display, "UTF8_STRING", False), &type, &format, &items,
                           &after, &data) == Success &&
        data && format == 8) {
        // For format 8, items counts bytes, so the text is copied with its exact length and needs
        // no terminator.
        value.assign(reinterpret_cast<char*>(data), items);
    }
    if (data) {
        XFree(data);
    }
    return value;
}

} // namespace

// A null display means XOpenDisplay failed; operator bool then reports false, and callers must
// check it because the other methods pass the pointer to Xlib unchecked.
XServer::XServer() : display_(XOpenDisplay(nullptr)) {
    XSetErrorHandler(ignore_error);
}

XServer::~XServer() {
    if (display_) {
        XCloseDisplay(dpy(display_));
    }
}

std::optional<Window> XServer::toplevel(pid_t pid, std::string_view title) {
    Display* display = dpy(display_);
    ::Window root_return, parent;
    ::Window* children = nullptr;
    unsigned count = 0;
    // Only the root's direct children are examined; on failure no list was allocated, so there is
    // nothing to free.
    if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children,
                    &count)) {
        return std::nullopt;
    }
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        // The tests short-circuit left to right; IsViewable needs the window and all its ancestors
        // to be mapped, so a hidden window is skipped even when its pid and title match.
        if (property_cardinal(display, children[i], "_NET_WM_PID") == static_cast<long>(pid) &&
            property_text(display, children[i], "_NET_WM_NAME") == title &&
            XGetWindowAttributes(display, children[i], &attributes) &&
            attributes.map_state == IsViewable) {
            found = children[i];
        }
    }
    if (children) {
        XFree(children);
    }
    return found;
}

std::pair<int, int> XServer::size(Window window) {
    XWindowAttributes attributes{};
    // A failed request is swallowed by the error handler, leaving the zeroed attributes, so the
    // result is then {0, 0}.
    XGetWindowAttributes(dpy(display_), window, &attributes);
    return {attributes.width, attributes.height};
}

std::optional<unsigned long> XServer::pixel(Window window, int x, int y) {
    // Other tests' windows share the display; an obscured part of a window
    // reads as whatever covers it, so bring the window to the top first.
    XRaiseWindow(dpy(display_), window);
    // Waits until the server has handled the raise, so the read below sees the raised window.
    XSync(dpy(display_), False);
    // A 1×1 image at (x, y); XGetImage returns null when that spot cannot be read, which becomes
    // an empty result.
    XImage* image = XGetImage(dpy(display_), window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) {
        return std::nullopt;
    }
    unsigned long value = XGetPixel(image, 0, 0);
    // Shifts the mask down to its lowest set bit, takes those bits of the pixel and scales them to
    // 0..255. With a 16-bit red mask 0xF800, shift is 11 and mask 0x1F, so a field of 16 gives 16
    // * 255 / 31 = 131. A zero mask divides by 1 and yields 0.
    auto channel = [value](unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        return ((value >> shift) & mask) * 255 / (mask ? mask : 1);
    };
    // Packs the three channels into 0xRRGGBB, matching what the header promises.
    unsigned long rgb = channel(image->red_mask) << 16 | channel(image->green_mask) << 8 |
                        channel(image->blue_mask);
    XDestroyImage(image);
    return rgb;
}

void XServer::close(Window window) {
    Display* display = dpy(display_);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // The WM_PROTOCOLS message carries the protocol atom in l[0] and a timestamp in l[1].
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With no event mask the event goes to the client that created the window, as a window
    // manager's close request would.
    XSendEvent(display, window, False, NoEventMask, &event);
    // Flushes without waiting for a reply; the program reacts later, so callers must poll for the
    // outcome.
    XFlush(display);
}

} // namespace vatuno::test
