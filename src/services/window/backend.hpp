#pragma once
// What the window and web-view services need from the window system. The
// services read arguments and shape replies; a backend answers for real
// windows (platform/gtk) or for a test. Every call happens on the main thread,
// and only for a label that has_window / has_webview has just confirmed.
//
// Positions and sizes are physical pixels: logical pixels times the scale
// factor of the window or monitor they belong to.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vatuno::window {

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

struct Monitor {
    std::optional<std::string> name; // null when the system gives none
    PhysicalSize size;
    PhysicalPosition position;
    PhysicalPosition work_area_position;
    PhysicalSize work_area_size;
    double scale_factor = 1.0;
    bool operator==(const Monitor&) const = default;
};

enum class Theme { Light, Dark };

// Yes/no states of a window.
enum class WindowFlag {
    Fullscreen,
    Minimized,
    Maximized,
    Focused,
    Decorated,
    Resizable,
    Maximizable,
    Minimizable,
    Closable,
    Visible,
    Enabled,
    AlwaysOnTop,
};

struct WebviewEntry {
    std::string window_label; // the window that holds the web view
    std::string label;        // the web view's own label
    bool operator==(const WebviewEntry&) const = default;
};

class WindowBackend {
public:
    virtual ~WindowBackend() = default;

    // Windows.
    virtual std::vector<std::string> window_labels() const = 0;
    virtual bool has_window(std::string_view label) const = 0;
    virtual double scale_factor(std::string_view label) const = 0;
    virtual PhysicalPosition inner_position(std::string_view label) const = 0; // client area
    virtual PhysicalPosition outer_position(std::string_view label) const = 0; // frame included
    virtual PhysicalSize inner_size(std::string_view label) const = 0;
    virtual PhysicalSize outer_size(std::string_view label) const = 0;
    virtual bool flag(std::string_view label, WindowFlag flag) const = 0;
    virtual std::string title(std::string_view label) const = 0;
    virtual Theme theme(std::string_view label) const = 0;
    virtual void maximize(std::string_view label) = 0;
    virtual void unmaximize(std::string_view label) = 0;

    // Monitors and the pointer.
    virtual std::optional<Monitor> current_monitor(std::string_view label) const = 0;
    virtual std::optional<Monitor> primary_monitor() const = 0;
    virtual std::vector<Monitor> available_monitors() const = 0;
    virtual PhysicalPosition cursor_position() const = 0;

    // Web views.
    virtual std::vector<WebviewEntry> webviews() const = 0;
    virtual bool has_webview(std::string_view label) const = 0;
    // Relative to the client area of the web view's window.
    virtual PhysicalPosition webview_position(std::string_view label) const = 0;
    virtual PhysicalSize webview_size(std::string_view label) const = 0;
};

} // namespace vatuno::window
