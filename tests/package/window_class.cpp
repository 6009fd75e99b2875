#include "window_class.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vatuno::test {

namespace {

// Other programs' windows come and go while the tree is read (the tests share
// one X server); a window that vanished is simply not the one looked for.
int ignore_errors(Display*, XErrorEvent*) {
    return 0;
}

} // namespace

WindowClasses::WindowClasses() : display_(XOpenDisplay(nullptr)) {
    XSetErrorHandler(ignore_errors);
}

WindowClasses::~WindowClasses() {
    if (display_)
        XCloseDisplay(static_cast<Display*>(display_));
}

// The WM_CLASS (instance, class) of a toplevel of process `pid`, if one is mapped.
std::optional<std::pair<std::string, std::string>> WindowClasses::of(pid_t pid) {
    Display* d = static_cast<Display*>(display_);
    if (!d)
        return std::nullopt;
    Atom net_wm_pid = XInternAtom(d, "_NET_WM_PID", True);
    if (net_wm_pid == None)
        return std::nullopt;
    Window root_return, parent;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &count))
        return std::nullopt;
    std::optional<std::pair<std::string, std::string>> found;
    for (unsigned i = 0; i < count && !found; ++i) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, children[i], net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format,
                               &items, &after, &data) == Success &&
            data && items == 1 && static_cast<pid_t>(*reinterpret_cast<long*>(data)) == pid) {
            XWindowAttributes attributes;
            XClassHint hint{};
            if (XGetWindowAttributes(d, children[i], &attributes) &&
                attributes.map_state == IsViewable && XGetClassHint(d, children[i], &hint)) {
                found = std::pair{std::string(hint.res_name ? hint.res_name : ""),
                                  std::string(hint.res_class ? hint.res_class : "")};
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
        }
        if (data)
            XFree(data);
    }
    if (children)
        XFree(children);
    return found;
}

} // namespace vatuno::test
