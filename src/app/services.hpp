#pragma once
// The services that start-up registers: the application's own (opener,
// settings store, updater) on the builder, and the shell's core services once
// the runtime exists.
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "context/app_context.hpp"
#include "ipc/service.hpp"

namespace vatuno::opener {
class OpenerService;
}
namespace vatuno::platform::gtk {
class Shell;
}

namespace vatuno::app {

struct AppServices {
    std::shared_ptr<opener::OpenerService> opener;
    std::vector<std::shared_ptr<ipc::Service>> in_order; // opener, store, updater
};

// Built with their defaults; the opener's link handler is on (its page script
// is injected into every page).
AppServices make_app_services();

// The opener reads its scopes from the permission authority on each call.
void give_opener_its_authority(opener::OpenerService& opener,
                               const std::shared_ptr<const context::AppContext>& ctx);

struct CoreServices {
    std::vector<std::shared_ptr<ipc::Service>>
        in_order; // path, event, window, webview, app, resources, image, menu
    std::function<void(std::string_view, const ipc::Json&)> emit;
    // Called when a web view shows a new page: its event listeners are gone.
    std::function<void(std::string_view webview_label)> page_replaced;
};

CoreServices make_core_services(platform::gtk::Shell& shell, const context::AppContext& ctx);

} // namespace vatuno::app
