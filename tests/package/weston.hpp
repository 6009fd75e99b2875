#pragma once
// A headless Wayland compositor (weston) for one test, and the app id of a
// program's window as the compositor holds it: weston's debug stream
// "scene-graph" (read with weston-debug) names each top-level window with the
// process that made it and the app id it asked for.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vatuno::test {

class Child;
class TempDir;

class HeadlessWeston {
public:
    HeadlessWeston();
    ~HeadlessWeston();
    HeadlessWeston(const HeadlessWeston&) = delete;
    HeadlessWeston& operator=(const HeadlessWeston&) = delete;

    // Whether the compositor listens; what it wrote when it does not.
    bool ready() const { return ready_; }
    std::string log() const;

    // `base` with the display variables replaced: WAYLAND_DISPLAY and
    // XDG_RUNTIME_DIR lead to this compositor, GDK_BACKEND asks for Wayland,
    // DISPLAY is gone. So is the session bus: under Wayland a sandboxed web
    // process asks the desktop portals for its settings, which would start
    // them on the bus that the other tests share.
    std::vector<std::string> client_environment(std::vector<std::string> base) const;

    // The app id of a mapped top-level window of process `pid` ("" when the
    // window has none), if there is such a window yet.
    std::optional<std::string> app_id_of(pid_t pid) const;

private:
    std::unique_ptr<TempDir> runtime_;
    std::unique_ptr<Child> weston_;
    std::string socket_ = "vatuno-test-wayland";
    bool ready_ = false;
};

} // namespace vatuno::test
