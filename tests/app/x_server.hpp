#pragma once
// The X server seen from outside the program under test: its toplevel
// windows, their size and pixels, and the close request a window manager sends.
// Xlib stays inside x_server.cpp (its macros clash with GoogleTest).
#include <optional>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace vatuno::test {

using Window = unsigned long;

class XServer {
public:
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    explicit operator bool() const { return display_ != nullptr; }

    // The mapped toplevel of process `pid` whose title is `title`, if any.
    std::optional<Window> toplevel(pid_t pid, std::string_view title);
    std::pair<int, int> size(Window window);
    // The colour of one pixel of the window as 0xRRGGBB.
    std::optional<unsigned long> pixel(Window window, int x, int y);
    // What a window manager sends when the user clicks the close box.
    void close(Window window);

private:
    void* display_;
};

} // namespace vatuno::test
