#include "app/run.hpp"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/services.hpp"
#include "assets/asset_server.hpp"
#include "context_data.hpp"
#include "global_api.hpp"
#include "ipc/channel.hpp"
#include "ipc/greet.hpp"
#include "ipc/invoke_key.hpp"
#include "ipc/router.hpp"
#include "platform/gtk/shell.hpp"
#include "services/opener/opener_service.hpp"

namespace vatuno::app {

namespace {

constexpr int kFatalStatus = 101;
constexpr const char* kRuntimeDownloadPage =
    "https://developer.microsoft.com/en-us/microsoft-edge/webview2/";

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(kFatalStatus);
}

// The application builder: the invoke key, the ordered service list and the
// program's own command handler.
struct Builder {
    std::string invoke_key = ipc::draw_invoke_key();
    std::vector<std::shared_ptr<ipc::Service>> services;
    ipc::AppHandler handler = [](ipc::Invocation&) { return false; };

    // A name registered again leaves its old place and goes to the end.
    void register_service(std::shared_ptr<ipc::Service> service) {
        std::erase_if(services, [&](const auto& s) { return s->name() == service->name(); });
        services.push_back(std::move(service));
    }
};

// A window's address: an application path is served from the asset origin; a
// full URL is used as it is.
std::string window_address(const context::WindowUrl& url) {
    if (url.kind == context::WindowUrl::Kind::external) {
        return url.text;
    }
    return std::string(assets::asset_origin) + (url.text.starts_with('/') ? "" : "/") + url.text;
}

platform::gtk::WindowOptions window_spec(const context::WindowSettings& w,
                                         const context::AppContext& ctx) {
    platform::gtk::WindowOptions options;
    options.label = w.label;
    options.url = window_address(w.url);
    options.title = w.title;
    options.user_agent = w.user_agent;
    options.width = static_cast<int>(w.width);
    options.height = static_cast<int>(w.height);
    if (w.x && w.y) {
        options.x = static_cast<int>(*w.x);
        options.y = static_cast<int>(*w.y);
    }
    auto to_int = [](const std::optional<double>& v) -> std::optional<int> {
        return v ? std::optional<int>(static_cast<int>(*v)) : std::nullopt;
    };
    options.min_width = to_int(w.min_width);
    options.min_height = to_int(w.min_height);
    options.max_width = to_int(w.max_width);
    options.max_height = to_int(w.max_height);
    options.center = w.center;
    options.resizable = w.resizable;
    options.decorations = w.decorations;
    options.visible = w.visible;
    options.focus = w.focus;
    options.maximized = w.maximized;
    options.fullscreen = w.fullscreen;
    options.always_on_top = w.always_on_top;
    options.skip_taskbar = w.skip_taskbar;
    options.devtools = w.devtools.value_or(false);
    options.zoom_hotkeys = w.zoom_hotkeys_enabled;
    options.javascript_disabled = w.javascript_disabled;
    if (ctx.default_window_icon) {
        const auto& icon = *ctx.default_window_icon;
        options.icon_rgba.emplace(icon.rgba.begin(), icon.rgba.end());
        options.icon_width = icon.width;
        options.icon_height = icon.height;
    }
    return options;
}

// ---- the start-up steps, in the order run_with takes them ----

// The builder with the application's own services (opener, settings store,
// updater, in that order) and the program's command handler.
struct Assembled {
    Builder builder;
    std::shared_ptr<opener::OpenerService> opener;
};

Assembled assemble_builder() {
    Assembled assembled;
    AppServices app_services = make_app_services();
    assembled.opener = app_services.opener;
    for (auto& service : app_services.in_order) {
        assembled.builder.register_service(std::move(service));
    }
    assembled.builder.handler = ipc::app_invoke_handler;
    return assembled;
}

// Hands the asset table to the configuration thread and takes the context
// back; ends the process when either fails.
std::shared_ptr<context::AppContext> build_context_on_its_thread(const StartupSeams& seams) {
    auto joined = run_on_thread<context::AppContext>(
        "app-context-gen", seams.context_stack,
        [&seams, table = assets::embedded_asset_table()]() mutable {
            auto built = seams.build_context(std::move(table));
            if (!built) {
                std::fprintf(stderr, "fatal: unexpected error while building the context: %s\n",
                             built.error().c_str());
                return std::optional<context::AppContext>();
            }
            return std::optional<context::AppContext>(std::move(*built));
        });
    if (!joined) {
        fatal("unable to create thread with 8MiB stack: " + joined.error());
    }
    if (!joined->has_value()) {
        fatal("the generated application context failed during its creation");
    }
    return std::make_shared<context::AppContext>(std::move(**joined));
}

// The router admits calls from the asset origin and from the first window's
// address.
std::shared_ptr<ipc::Router> make_router(const std::string& invoke_key,
                                         const context::AppContext& ctx) {
    return std::make_shared<ipc::Router>(
        invoke_key, ipc::OriginRules{std::string(assets::asset_origin),
                                     window_address(ctx.config.app.windows.front().url),
                                     {std::string(assets::asset_scheme), "ipc"}});
}

// The runtime needs the window system; without it start-up ends here.
void open_display() {
    if (auto opened = platform::gtk::Shell::init_toolkit(); !opened) {
        fatal("error while running the application: " + opened.error());
    }
}

// The shell, whose loop tells every service when it ends, and what each web
// view gets before its first page: the channel, the opener's link handler and
// the configured global scripts.
std::shared_ptr<platform::gtk::Shell> make_shell(const context::AppContext& ctx,
                                                 const std::shared_ptr<ipc::Router>& router) {
    platform::gtk::Shell::Hooks hooks;
    hooks.on_exit = [router] {
        for (const auto& service : router->services()) {
            service->on_exit();
        }
    };
    auto shell = std::make_shared<platform::gtk::Shell>(ctx.config.identifier, std::move(hooks));
    shell->serve_channel(*router);
    shell->add_startup_script(std::string(api::link_handler_script()));
    if (ctx.global_script_api) {
        for (auto script : *ctx.global_script_api) {
            shell->add_startup_script(std::string(script));
        }
    }
    return shell;
}

// The core services and the channel service join the builder; events reach
// the event service, and a new page starts with no event listeners.
void register_core_services(Builder& builder, platform::gtk::Shell& shell,
                            const context::AppContext& ctx, ipc::Router& router) {
    auto core = make_core_services(shell, ctx);
    for (auto& service : core.in_order) {
        builder.register_service(std::move(service));
    }
    builder.register_service(router.channel_service());
    shell.set_emitter(core.emit);
    shell.on_page_commit(core.page_replaced);
}

// Each service, in the builder's order, is initialised with its plugin
// settings and joins the router; the first failure ends the process.
void initialize_services(const Builder& builder, platform::gtk::Shell& shell,
                         const context::AppContext& ctx, ipc::Router& router) {
    const auto& settings = ctx.config.plugins;
    for (const auto& service : builder.services) {
        auto entry = settings.find(std::string(service->name()));
        auto init =
            service->initialize(shell, entry == settings.end() ? ipc::Json() : entry->second);
        if (!init) {
            fatal("error while running the application: " + std::string(service->name()) + ": " +
                  init.error());
        }
        router.register_service(service);
    }
}

// The program's command handler, and the permission check on every call.
void connect_router(ipc::Router& router, ipc::AppHandler handler,
                    std::shared_ptr<const context::AppContext> ctx) {
    router.set_app_handler(std::move(handler));
    router.set_grant_check([ctx](std::string_view command, const ipc::Caller& caller) {
        auto admitted = ctx->authority.check(command, caller.window_label, caller.webview_label,
                                             caller.local ? acl::CallOrigin::local_page()
                                                          : acl::CallOrigin::remote(caller.origin));
        if (!admitted) {
            return Result<void>(fail(std::move(admitted.error())));
        }
        return Result<void>();
    });
}

// The embedded assets, served from memory on the asset scheme.
void serve_assets(platform::gtk::Shell& shell, std::shared_ptr<const context::AppContext> ctx) {
    shell.register_scheme(
        std::string(assets::asset_scheme), [ctx, &log = shell.logger()](const std::string& uri) {
            auto answer = assets::handle_asset_request(*ctx->assets, uri, assets::asset_origin,
                                                       ctx->config.app.security.csp, log);
            return platform::gtk::SchemeResponse{answer.status, std::move(answer.headers),
                                                 std::move(answer.body)};
        });
}

// Once the loop runs: every window marked for creation (ending the process
// when the web view runtime is missing or a window cannot be made), the asset
// server's setup, then the seams that watch start-up.
void open_windows(platform::gtk::Shell& shell, context::AppContext& ctx,
                  const StartupSeams& seams) {
    for (const auto& window : ctx.config.app.windows) {
        if (!window.create) {
            continue;
        }
        if (!seams.runtime_present()) {
            seams.runtime_missing_dialog(kRuntimeDownloadPage);
            fatal("Failed to setup app: error encountered during setup hook: Could not "
                  "find the webview runtime, make sure it is installed");
        }
        auto created = shell.create_window(window_spec(window, ctx));
        if (!created) {
            fatal("Failed to setup app: " + created.error());
        }
    }
    ctx.assets->setup();
    if (seams.on_windows_created) {
        seams.on_windows_created(shell);
    }
    // What start-up allocated only for a while (the context's build on its
    // own thread, the first page's set-up) is free by the time the first page
    // has loaded: its pages go back to the system then, on a worker, so that
    // the page's first calls do not wait for it.
    shell.on_first_load([&shell, done = seams.on_first_load] {
        shell.spawn([] { malloc_trim(0); });
        if (done) {
            done();
        }
    });
}

} // namespace

StartupSeams default_seams() {
    StartupSeams seams;
    seams.build_context = [](assets::EmbeddedAssetTable table) {
        return context::build_app_context(std::move(table));
    };
    seams.runtime_present = platform::gtk::webview_runtime_present;
    seams.runtime_missing_dialog = platform::gtk::show_runtime_missing_dialog;
    return seams;
}

void run() {
    run_with(default_seams());
}

void run_with(StartupSeams seams) {
    // 1-5: the builder, the opener, settings-store and updater services, and
    // the program's own command handler.
    auto [builder, opener] = assemble_builder();

    // 6-8: the asset table goes to the configuration thread, the context
    // comes back.
    auto ctx = build_context_on_its_thread(seams);
    give_opener_its_authority(*opener, ctx);

    // 9: the runtime, the core services, the channel service, initialisation.
    auto router = make_router(builder.invoke_key, *ctx);
    open_display();
    auto shell = make_shell(*ctx, router);
    // The network process starts while the services are set up and the
    // window is built; the connection screen's first request goes out sooner.
    shell->warm_network(std::string(context::data::kPlatformHost));
    register_core_services(builder, *shell, *ctx, *router);
    initialize_services(builder, *shell, *ctx, *router);
    connect_router(*router, builder.handler, ctx);
    serve_assets(*shell, ctx);

    // 10-11: the loop; once it runs, the windows.
    shell->post_to_main(
        [shell, ctx, seams = std::move(seams)] { open_windows(*shell, *ctx, seams); });
    shell->run_loop();
}

} // namespace vatuno::app
