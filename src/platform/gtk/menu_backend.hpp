#pragma once
// Native menus for the menu service: a menu bar packed above a window's web
// view, the application's menu on every window without one of its own, and
// pop-up menus. Predefined items act on the window's web view and window.
// Main thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/core/menu_backend.hpp"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkAccelGroup GtkAccelGroup;

namespace vatuno::platform::gtk {

class Shell;

class GtkMenuBackend final : public core_services::MenuBackend {
public:
    struct Hooks {
        // The web view of a window label (its toplevel is the window), or null.
        std::function<WebKitWebView*(std::string_view label)> webview;
        // The labels of the open windows.
        std::function<std::vector<std::string>()> windows;
        // The Quit item.
        std::function<void()> quit;
        // The About item's defaults.
        std::string app_name;
        std::string version;
    };

    explicit GtkMenuBackend(Hooks hooks);
    ~GtkMenuBackend() override;

    void set_activate_handler(Activate activate) override { activate_ = std::move(activate); }
    Result<void> set_window_menu(std::string_view window,
                                 std::shared_ptr<core_services::MenuNode> menu) override;
    void set_app_menu(std::shared_ptr<core_services::MenuNode> menu) override;
    Result<void> popup(std::shared_ptr<core_services::MenuNode> menu, std::string_view window,
                       std::optional<core_services::PopupAt> at) override;
    void changed(const core_services::MenuNode& node, core_services::MenuChange change) override;

    // The menu bar shown on a window, or null (for tests and the shell).
    GtkWidget* menu_bar(std::string_view window) const;
    // Whether a bar waits to be built anew after a change of structure.
    bool rebuild_pending() const { return rebuild_source_ != 0; }

    // One shown menu: a window's bar or a pop-up.
    struct Shown {
        std::string window;
        std::shared_ptr<core_services::MenuNode> menu;
        GtkWidget* root = nullptr;      // GtkMenuBar or GtkMenu
        GtkAccelGroup* accel = nullptr; // bars only
        bool own = false;               // the window's own menu, not the app menu
        bool stale = false;             // bars: a change of structure awaits the rebuild
        std::multimap<const core_services::MenuNode*, GtkWidget*> widgets;
    };

private:
    friend struct ItemSignal;

    void build_into(Shown& shown, GtkWidget* shell, const core_services::MenuNode& menu);
    GtkWidget* build_item(Shown& shown, const std::shared_ptr<core_services::MenuNode>& node);
    Result<void> install_bar(std::string_view window, std::shared_ptr<core_services::MenuNode> menu,
                             bool own);
    void rebuild_bar(Shown& shown);
    void schedule_rebuild();
    void rebuild_stale();
    void remove_shown(const Shown* shown);
    void on_item(const std::shared_ptr<core_services::MenuNode>& node, const std::string& window);
    void predefined_action(const core_services::MenuNode& node, const std::string& window);

    Hooks hooks_;
    Activate activate_;
    std::shared_ptr<core_services::MenuNode> app_menu_;
    std::vector<std::unique_ptr<Shown>> shown_;
    bool syncing_ = false;
    unsigned rebuild_source_ = 0;   // the pending rebuild of stale bars
    std::int64_t rebuild_cost_ = 0; // the last rebuild's time, microseconds
    std::int64_t rebuilt_at_ = 0;   // when it ended (monotonic clock)
};

// The backend over the shell's windows; its Quit item ends the shell's loop.
// The shell must outlive it (it lives until the process ends).
std::shared_ptr<core_services::MenuBackend> make_menu_backend(Shell& shell, std::string app_name,
                                                              std::string version);

} // namespace vatuno::platform::gtk
