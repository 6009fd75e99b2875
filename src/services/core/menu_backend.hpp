#pragma once
// How menus reach the screen. The menu service keeps the tree; a backend
// shows it: as a window's menu bar, as the application's menu, as a pop-up.
// Every call comes on the main (event-loop) thread.
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "services/core/menu_model.hpp"
#include "util/result.hpp"

namespace vatuno::core_services {

// A pop-up position inside a window, in logical or physical pixels.
struct PopupAt {
    double x = 0;
    double y = 0;
    bool physical = false;
};

enum class MenuChange { Structure, Text, Enabled, Checked, Accelerator, Icon };

class MenuBackend {
public:
    // The user chose an item that is not predefined (predefined items act on
    // their own). The backend calls this on the main thread.
    using Activate = std::function<void(const std::shared_ptr<MenuNode>&)>;

    virtual ~MenuBackend() = default;
    virtual void set_activate_handler(Activate activate) = 0;
    // Shows `menu` as the window's menu bar; fails when no window has the label.
    virtual Result<void> set_window_menu(std::string_view window,
                                         std::shared_ptr<MenuNode> menu) = 0;
    // Shows `menu` on every window that has no menu of its own.
    virtual void set_app_menu(std::shared_ptr<MenuNode> menu) = 0;
    // Shows a menu or submenu as a pop-up, at `at` or else at the pointer.
    virtual Result<void> popup(std::shared_ptr<MenuNode> menu, std::string_view window,
                               std::optional<PopupAt> at) = 0;
    // A node changed; the backend updates whatever shows it.
    virtual void changed(const MenuNode& node, MenuChange change) = 0;
};

} // namespace vatuno::core_services
