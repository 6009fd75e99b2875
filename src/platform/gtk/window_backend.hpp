#pragma once
// The window and web-view services' backend on GTK 3 and WebKitGTK: GtkWindow,
// GdkWindow state, GdkMonitor and the pointer. Main thread only.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/window/backend.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace vatuno::platform::gtk {

class Shell;

// A label's window and the web view inside it (null when there is none).
struct WindowHandles {
    GtkWindow* window = nullptr;
    WebKitWebView* webview = nullptr;
};

class GtkWindowBackend final : public window::WindowBackend {
public:
    using Lookup = std::function<WindowHandles(std::string_view label)>;
    // The labels of the open windows; each window holds one web view of the same label.
    using Labels = std::function<std::vector<std::string>()>;

    GtkWindowBackend(Lookup lookup, Labels labels);

    std::vector<std::string> window_labels() const override;
    bool has_window(std::string_view label) const override;
    double scale_factor(std::string_view label) const override;
    window::PhysicalPosition inner_position(std::string_view label) const override;
    window::PhysicalPosition outer_position(std::string_view label) const override;
    window::PhysicalSize inner_size(std::string_view label) const override;
    window::PhysicalSize outer_size(std::string_view label) const override;
    bool flag(std::string_view label, window::WindowFlag flag) const override;
    std::string title(std::string_view label) const override;
    window::Theme theme(std::string_view label) const override;
    void maximize(std::string_view label) override;
    void unmaximize(std::string_view label) override;

    std::optional<window::Monitor> current_monitor(std::string_view label) const override;
    std::optional<window::Monitor> primary_monitor() const override;
    std::vector<window::Monitor> available_monitors() const override;
    window::PhysicalPosition cursor_position() const override;

    std::vector<window::WebviewEntry> webviews() const override;
    bool has_webview(std::string_view label) const override;
    window::PhysicalPosition webview_position(std::string_view label) const override;
    window::PhysicalSize webview_size(std::string_view label) const override;

private:
    GtkWindow* gtk_window(std::string_view label) const;

    Lookup lookup_;
    Labels labels_;
};

// The backend over the shell's windows. The shell must outlive it (it lives
// until the process ends).
std::shared_ptr<window::WindowBackend> make_window_backend(const Shell& shell);

} // namespace vatuno::platform::gtk
