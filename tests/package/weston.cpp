/*
 * Starts a headless weston compositor in a private runtime folder, gives clients the environment
 * to reach it, and reads a client window's app id from weston's scene-graph debug output. The
 * constructor strips any inherited runtime folder and Wayland display, starts weston with its
 * debug streams, and polls for the socket to appear. `ready_` becomes true only once the socket
 * exists. client_environment() and app_id_of() both point at `socket_` inside `runtime_`, so they
 * work only while this object lives.
 */
#include "weston.hpp"

#include "support/child.hpp"
#include "support/temp_home.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

namespace vatuno::test {

namespace {

// Matching "NAME=" rather than "NAME" keeps, for example, "DISPLAY" from matching a variable such
// as "DISPLAYS=…".
bool starts_with_name(const std::string& entry, const char* name) {
    const std::string prefix = std::string(name) + "=";
    return entry.starts_with(prefix);
}

} // namespace

HeadlessWeston::HeadlessWeston() : runtime_(std::make_unique<TempDir>("vatuno-wayland")) {
    // Wayland's runtime folder is the user's alone.
    std::filesystem::permissions(runtime_->path(), std::filesystem::perms::owner_all);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (!starts_with_name(*e, "XDG_RUNTIME_DIR") && !starts_with_name(*e, "WAYLAND_DISPLAY")) {
            env.emplace_back(*e);
        }
    }
    env.push_back("XDG_RUNTIME_DIR=" + runtime_->path().string());
    // --debug offers the debug streams that weston-debug reads.
    weston_ = std::make_unique<Child>(
        std::vector<std::string>{"weston", "--backend=headless-backend.so", "--socket=" + socket_,
                                 "--no-config", "--debug", "--idle-time=0"},
        env);
    const auto socket = runtime_->path() / socket_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Stops when the socket appears, when weston exits, or after 30 seconds. In the last two cases
    // `ready_` stays false.
    while (!ready_ && weston_->running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ready_ = std::filesystem::exists(socket);
    }
}

HeadlessWeston::~HeadlessWeston() = default;

std::string HeadlessWeston::log() const {
    return weston_->out() + weston_->err();
}

std::vector<std::string> HeadlessWeston::client_environment(std::vector<std::string> base) const {
    // Removes every route to another display or session bus and forces GDK onto Wayland, so the
    // client can only reach this weston.
    std::erase_if(base, [](const std::string& e) {
        return starts_with_name(e, "DISPLAY") || starts_with_name(e, "WAYLAND_DISPLAY") ||
               starts_with_name(e, "XDG_RUNTIME_DIR") || starts_with_name(e, "GDK_BACKEND") ||
               starts_with_name(e, "DBUS_SESSION_BUS_ADDRESS");
    });
    base.push_back("WAYLAND_DISPLAY=" + socket_);
    base.push_back("XDG_RUNTIME_DIR=" + runtime_->path().string());
    base.push_back("GDK_BACKEND=wayland");
    return base;
}

// A window's line in the scene graph reads
//   View 0 (role xdg_toplevel, PID 1234, surface ID 13, top-level window
//   'Title' of the.app.id, 0x55d0c3a1af20):
// (on one line); a window without an app id has no " of " part, and gets "".
std::optional<std::string> HeadlessWeston::app_id_of(pid_t pid) const {
    const std::string command = "WAYLAND_DISPLAY='" + socket_ + "' XDG_RUNTIME_DIR='" +
                                runtime_->path().string() + "' weston-debug scene-graph 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
        text.append(buffer, n);
    }
    ::pclose(pipe);
    // The trailing comma keeps PID 12 from matching a line for PID 123.
    const std::string view = "(role xdg_toplevel, PID " + std::to_string(pid) + ",";
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(view) == std::string::npos) {
            continue;
        }
        // For the sample line, `end` is at ", 0x55d0c3a1af20" and `of` is at " of the.app.id". The
        // substring between them is "the.app.id". With no " of " after "top-level window", the
        // window has no app id and gets "".
        const auto end = line.rfind(", 0x");
        const auto of = line.rfind(" of ", end);
        if (end == std::string::npos || of == std::string::npos ||
            of < line.find("top-level window")) {
            return std::string();
        }
        return line.substr(of + 4, end - of - 4);
    }
    // nullopt means no toplevel for that PID was listed yet, or the pipe could not be opened. A
    // polling caller can treat it as "keep waiting".
    return std::nullopt;
}

} // namespace vatuno::test
