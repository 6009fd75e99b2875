/*
 * Builds the two groups of services that start-up registers. make_app_services creates the opener,
 * store and updater and keeps the opener in its own field, so that give_opener_its_authority can
 * be called once the application context exists. make_core_services derives the application's info
 * from that context and builds the shell-backed services in a fixed order. It also returns two
 * callbacks that forward to the single event service it created.
 */
#include "app/services.hpp"

#include "ipc/resources_service.hpp"
#include "platform/gtk/menu_backend.hpp"
#include "platform/gtk/opener_gtk.hpp"
#include "platform/gtk/shell.hpp"
#include "platform/gtk/window_backend.hpp"
#include "services/core/app_service.hpp"
#include "services/core/image.hpp"
#include "services/core/menu_service.hpp"
#include "services/core/path_service.hpp"
#include "services/event/event_service.hpp"
#include "services/opener/opener_service.hpp"
#include "services/store/store_service.hpp"
#include "services/updater/release.hpp"
#include "services/updater/updater_service.hpp"
#include "services/window/window_service.hpp"

#include "context_data.hpp"

namespace vatuno::app {

AppServices make_app_services() {
    AppServices services;
    services.opener =
        std::make_shared<opener::OpenerService>(std::make_shared<platform::gtk::GioLauncher>());
    // The opener goes in first and is the same object as services.opener, so setting its authority
    // later affects the registered instance.
    services.in_order.push_back(services.opener);
    services.in_order.push_back(std::make_shared<store::StoreService>());
    // The updater's package name and version come from compiled-in constants, not from the runtime
    // context.
    services.in_order.push_back(std::make_shared<updater::UpdaterService>(updater::PackageInfo{
        std::string(context::data::kPackageName), std::string(context::data::kVersion)}));
    return services;
}

void give_opener_its_authority(opener::OpenerService& opener,
                               const std::shared_ptr<const context::AppContext>& ctx) {
    // The aliasing constructor shares ownership of the whole context while pointing at its
    // authority member, so the authority stays alive as long as the opener holds this pointer.
    opener.set_authority(std::shared_ptr<const acl::PermissionAuthority>(ctx, &ctx->authority));
}

CoreServices make_core_services(platform::gtk::Shell& shell, const context::AppContext& ctx) {
    using namespace core_services;
    AppInfo info;
    info.name = ctx.package.name;
    info.version = ctx.package.version.to_string();
    info.identifier = ctx.config.identifier;
    info.bundle_type =
        std::string(updater::bundle_type_from_marker(updater::program_bundle_marker()));
    // A context without a default icon leaves the icon unset in the info.
    if (ctx.default_window_icon) {
        const auto& icon = *ctx.default_window_icon;
        info.default_window_icon =
            AppInfo::Icon{{icon.rgba.begin(), icon.rgba.end()}, icon.width, icon.height};
    }

    // The menu backend reads info.name and info.version here, so this call must stay before info
    // is moved into the AppService below.
    auto menus = platform::gtk::make_menu_backend(shell, info.name, info.version);

    CoreServices core;
    auto events = std::make_shared<event::EventService>();
    // One window backend is shared by the window and webview services.
    auto windows = platform::gtk::make_window_backend(shell);
    core.in_order = {
        std::make_shared<PathService>(process_directory_settings(ctx.config.identifier)),
        events,
        std::make_shared<window::WindowService>(windows),
        std::make_shared<window::WebviewService>(windows),
        std::make_shared<AppService>(std::move(info)),
        std::make_shared<ipc::ResourcesService>(shell.resources()),
        std::make_shared<ImageService>(),
        std::make_shared<MenuService>(std::move(menus), ctx.package.name),
    };
    // The closure holds its own shared pointer to the event service, which keeps it alive for as
    // long as emit is stored.
    core.emit = [events](std::string_view event, const ipc::Json& payload) {
        events->emit(event, payload);
    };
    // Drops the listeners recorded for that web view label, because a new page no longer has them.
    core.page_replaced = [events](std::string_view label) { events->forget_webview(label); };
    return core;
}

} // namespace vatuno::app
