/*
 * Answers window, web-view and monitor queries for labelled GTK windows. It looks each label up
 * through two callbacks and reads the GTK and GDK state behind it. make_window_backend builds
 * those callbacks over a Shell, which is captured by reference, so the Shell must outlive the
 * backend. Every geometry result is converted from GDK's logical pixels to physical ones by
 * multiplying by the integer scale of the window, view or monitor involved. Queries that need a
 * realized GdkWindow fall back to GtkWindow-level values, or to none, while the window has none.
 * Most methods pass the looked-up window straight to GTK, so the label must name an existing
 * window.
 */
#include "platform/gtk/window_backend.hpp"

#include <cstdlib>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/gtk/shell.hpp"

namespace vatuno::platform::gtk {

using window::Monitor;
using window::PhysicalPosition;
using window::PhysicalSize;
using window::WindowFlag;

namespace {

// GDK works in logical ("application") pixels; pages get physical ones.
PhysicalPosition physical_position(int x, int y, int scale) {
    // For example, logical (100, 50) on a scale-2 window becomes physical (200, 100).
    return {x * scale, y * scale};
}

PhysicalSize physical_size(int width, int height, int scale) {
    // Non-positive dimensions become 0, so the unsigned result never wraps. For example, a width
    // of 640 at scale 2 gives 1280, and a width of -1 gives 0.
    auto clamp = [scale](int v) { return static_cast<std::uint32_t>(v > 0 ? v * scale : 0); };
    return {clamp(width), clamp(height)};
}

// The name is left unset when GDK reports no model. Both the full geometry and the work area are
// scaled by the monitor's own factor.
Monitor monitor_record(GdkMonitor* monitor) {
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry{}, work{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    Monitor out;
    if (const char* model = gdk_monitor_get_model(monitor)) {
        out.name = model;
    }
    out.size = physical_size(geometry.width, geometry.height, scale);
    out.position = physical_position(geometry.x, geometry.y, scale);
    out.work_area_size = physical_size(work.width, work.height, scale);
    out.work_area_position = physical_position(work.x, work.y, scale);
    out.scale_factor = scale;
    return out;
}

GdkWindowState window_state(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    // An unrealized window has no GdkWindow, and then an empty state reads as no flags set.
    return gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
}

int scale_of(GtkWindow* window) {
    return gtk_widget_get_scale_factor(GTK_WIDGET(window));
}

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

} // namespace

GtkWindowBackend::GtkWindowBackend(Lookup lookup, Labels labels)
    : lookup_(std::move(lookup)), labels_(std::move(labels)) {}

GtkWindow* GtkWindowBackend::gtk_window(std::string_view label) const {
    return lookup_(label).window;
}

std::vector<std::string> GtkWindowBackend::window_labels() const {
    return labels_();
}

bool GtkWindowBackend::has_window(std::string_view label) const {
    return gtk_window(label) != nullptr;
}

double GtkWindowBackend::scale_factor(std::string_view label) const {
    // GTK reports whole-number scales only, so the result is 1.0, 2.0 and so on.
    return scale_of(gtk_window(label));
}

PhysicalPosition GtkWindowBackend::inner_position(std::string_view label) const {
    GtkWindow* window = gtk_window(label);
    int x = 0, y = 0;
    // Once the window is realized, this gives the client area's origin in root coordinates. Before
    // that it falls back to gtk_window_get_position.
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
        gdk_window_get_origin(gdk, &x, &y);
    } else {
        gtk_window_get_position(window, &x, &y);
    }
    return physical_position(x, y, scale_of(window));
}

PhysicalPosition GtkWindowBackend::outer_position(std::string_view label) const {
    GtkWindow* window = gtk_window(label);
    int x = 0, y = 0;
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
        GdkRectangle frame{};
        // The frame extents include the window manager's decoration, so this is the outer corner
        // rather than the client origin that inner_position gives.
        gdk_window_get_frame_extents(gdk, &frame);
        x = frame.x;
        y = frame.y;
    } else {
        gtk_window_get_position(window, &x, &y);
    }
    return physical_position(x, y, scale_of(window));
}

PhysicalSize GtkWindowBackend::inner_size(std::string_view label) const {
    GtkWindow* window = gtk_window(label);
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    return physical_size(width, height, scale_of(window));
}

PhysicalSize GtkWindowBackend::outer_size(std::string_view label) const {
    GtkWindow* window = gtk_window(label);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    // Without a GdkWindow no frame is known, so the outer size equals the inner size.
    if (!gdk) {
        return inner_size(label);
    }
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    return physical_size(frame.width, frame.height, scale_of(window));
}

bool GtkWindowBackend::flag(std::string_view label, WindowFlag flag) const {
    GtkWindow* window = gtk_window(label);
    switch (flag) {
    case WindowFlag::Fullscreen:
        return window_state(window) & GDK_WINDOW_STATE_FULLSCREEN;
    case WindowFlag::Minimized:
        return window_state(window) & GDK_WINDOW_STATE_ICONIFIED;
    case WindowFlag::Maximized:
        // A realized window reports maximization through its GDK state. Before that, the
        // GtkWindow's own flag is used.
        if (gtk_widget_get_window(GTK_WIDGET(window))) {
            return window_state(window) & GDK_WINDOW_STATE_MAXIMIZED;
        }
        return gtk_window_is_maximized(window);
    case WindowFlag::Focused:
        return gtk_window_is_active(window);
    case WindowFlag::Decorated:
        return gtk_window_get_decorated(window);
    case WindowFlag::Resizable:
    case WindowFlag::Maximizable: // GTK maximizes exactly the resizable windows
        return gtk_window_get_resizable(window);
    case WindowFlag::Minimizable: // GTK keeps no such setting: every window can be iconified
        return true;
    case WindowFlag::Closable:
        return gtk_window_get_deletable(window);
    case WindowFlag::Visible:
        return gtk_widget_get_visible(GTK_WIDGET(window));
    case WindowFlag::Enabled:
        return gtk_widget_get_sensitive(GTK_WIDGET(window));
    case WindowFlag::AlwaysOnTop:
        return window_state(window) & GDK_WINDOW_STATE_ABOVE;
    }
    // Reached only when flag holds a value outside the listed enumerators.
    return false;
}

std::string GtkWindowBackend::title(std::string_view label) const {
    const char* title = gtk_window_get_title(gtk_window(label));
    return title ? title : "";
}

window::Theme GtkWindowBackend::theme(std::string_view label) const {
    GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(gtk_window(label)));
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &name, nullptr);
    // The window counts as dark when the app prefers it or the theme name ends in "-dark", for
    // example "Adwaita-dark".
    bool dark = prefer_dark || (name && ends_with(name, "-dark"));
    g_free(name);
    // GTK_THEME ("Adwaita:dark") overrides the settings' theme.
    if (const char* forced = std::getenv("GTK_THEME"); forced && *forced) {
        // A non-empty GTK_THEME replaces the earlier answer entirely, so GTK_THEME=Adwaita gives
        // Light even when prefer-dark is set.
        dark = ends_with(forced, ":dark") || ends_with(forced, "-dark");
    }
    return dark ? window::Theme::Dark : window::Theme::Light;
}

void GtkWindowBackend::maximize(std::string_view label) {
    gtk_window_maximize(gtk_window(label));
}

void GtkWindowBackend::unmaximize(std::string_view label) {
    gtk_window_unmaximize(gtk_window(label));
}

std::optional<Monitor> GtkWindowBackend::current_monitor(std::string_view label) const {
    GtkWidget* widget = GTK_WIDGET(gtk_window(label));
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk) {
        return std::nullopt; // not yet on any screen
    }
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), gdk);
    // No monitor under the window gives an empty result, the same as an unrealized window.
    return monitor ? std::optional(monitor_record(monitor)) : std::nullopt;
}

std::optional<Monitor> GtkWindowBackend::primary_monitor() const {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(gdk_display_get_default());
    return monitor ? std::optional(monitor_record(monitor)) : std::nullopt;
}

std::vector<Monitor> GtkWindowBackend::available_monitors() const {
    GdkDisplay* display = gdk_display_get_default();
    std::vector<Monitor> out;
    // A null monitor at an index is skipped, so the result can be shorter than count.
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) {
            out.push_back(monitor_record(monitor));
        }
    }
    return out;
}

PhysicalPosition GtkWindowBackend::cursor_position() const {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) {
        return {};
    }
    int x = 0, y = 0;
    // Reads the default seat's pointer in logical screen coordinates. The monitor under that point
    // supplies the scale, or 1 when no monitor is found there.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    return physical_position(x, y, monitor ? gdk_monitor_get_scale_factor(monitor) : 1);
}

std::vector<window::WebviewEntry> GtkWindowBackend::webviews() const {
    std::vector<window::WebviewEntry> out;
    for (const std::string& label : labels_()) {
        if (lookup_(label).webview) {
            // Each entry uses the label for both fields. Labels whose lookup yields no web view
            // are left out, so the list can be shorter than labels_().
            out.push_back({label, label});
        }
    }
    return out;
}

bool GtkWindowBackend::has_webview(std::string_view label) const {
    return lookup_(label).webview != nullptr;
}

PhysicalPosition GtkWindowBackend::webview_position(std::string_view label) const {
    GtkWidget* view = GTK_WIDGET(lookup_(label).webview);
    GtkWidget* top = gtk_widget_get_toplevel(view);
    int x = 0, y = 0;
    // Maps the view's own origin into its toplevel's coordinates, giving the view's offset inside
    // the window's client area.
    if (!gtk_widget_translate_coordinates(view, top, 0, 0, &x, &y)) {
        x = y = 0; // not yet allocated: it will fill the client area
    }
    return physical_position(x, y, gtk_widget_get_scale_factor(view));
}

PhysicalSize GtkWindowBackend::webview_size(std::string_view label) const {
    GtkWidget* view = GTK_WIDGET(lookup_(label).webview);
    // The allocated size is logical, so it is scaled by the view's own factor rather than the
    // window's.
    return physical_size(gtk_widget_get_allocated_width(view),
                         gtk_widget_get_allocated_height(view), gtk_widget_get_scale_factor(view));
}

std::shared_ptr<window::WindowBackend> make_window_backend(const Shell& shell) {
    return std::make_shared<GtkWindowBackend>(
        [&shell](std::string_view label) {
            // A label with no window gives a null GtkWindow. The web view is looked up separately,
            // so either handle can be null on its own.
            GtkWidget* window = shell.window(label);
            return WindowHandles{window ? GTK_WINDOW(window) : nullptr, shell.webview(label)};
        },
        [&shell] { return shell.webview_labels(); });
}

} // namespace vatuno::platform::gtk
