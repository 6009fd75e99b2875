#pragma once
// The WM_CLASS of a program's window as the X server holds it. Xlib stays in
// window_class.cpp (its macros clash with GoogleTest).
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>

namespace vatuno::test {

class WindowClasses {
public:
    WindowClasses();
    ~WindowClasses();
    WindowClasses(const WindowClasses&) = delete;
    WindowClasses& operator=(const WindowClasses&) = delete;
    explicit operator bool() const { return display_ != nullptr; }

    // (instance, class) of a mapped toplevel of process `pid`, if there is one.
    std::optional<std::pair<std::string, std::string>> of(pid_t pid);

private:
    void* display_;
};

} // namespace vatuno::test
