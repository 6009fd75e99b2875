#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/services.hpp"
#include "assets/asset_server.hpp"
#include "context_data.hpp"
#include "global_api.hpp"
#include "ipc/channel.hpp"
#include "ipc/greet.hpp"
#include "ipc/invoke_key.hpp"
#include "ipc/router.hpp"
#include "ipc/scripts.hpp"
#include "platform/gtk/channel_gtk.hpp"
#include "platform/gtk/log_glib.hpp"
#include "platform/gtk/shell.hpp"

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

void add_user_script(WebKitUserContentManager* content, std::string_view source) {
    std::string text(source);
    WebKitUserScript* script =
        webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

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
    Builder builder;
    AppServices app_services = make_app_services();
    for (auto& service : app_services.in_order) {
        builder.register_service(std::move(service));
    }
    builder.handler = ipc::app_invoke_handler;

    // 6-8: the asset table goes to the configuration thread, the context
    // comes back.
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
    auto ctx = std::make_shared<context::AppContext>(std::move(**joined));
    give_opener_its_authority(*app_services.opener, ctx);

    // 9: the runtime, the core services, the channel service, initialisation.
    auto router = std::make_shared<ipc::Router>(
        builder.invoke_key, ipc::OriginRules{std::string(assets::asset_origin),
                                             window_address(ctx->config.app.windows.front().url),
                                             {std::string(assets::asset_scheme), "ipc"}});
    auto page_replaced = std::make_shared<std::function<void(std::string_view)>>();
    platform::gtk::Shell::Hooks hooks;
    hooks.on_webview_created = [ctx, router, page_replaced](WebKitWebContext* web_context,
                                                            WebKitUserContentManager* content,
                                                            WebKitWebView* webview) {
        platform::gtk::install_channel(web_context, content, webview, *router);
        add_user_script(content, api::link_handler_script());
        if (ctx->global_script_api) {
            for (auto script : *ctx->global_script_api) {
                add_user_script(content, script);
            }
        }
        // A new page starts with no event listeners.
        g_signal_connect_data(
            webview, "load-changed",
            G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                if (event == WEBKIT_LOAD_COMMITTED) {
                    (**static_cast<std::shared_ptr<std::function<void(std::string_view)>>*>(data))(
                        "main");
                }
            }),
            new std::shared_ptr<std::function<void(std::string_view)>>(page_replaced),
            +[](gpointer data, GClosure*) {
                delete static_cast<std::shared_ptr<std::function<void(std::string_view)>>*>(data);
            },
            GConnectFlags{});
    };
    hooks.on_exit = [router] {
        for (const auto& service : router->services()) {
            service->on_exit();
        }
    };
    std::shared_ptr<platform::gtk::Shell> shell;
    // The runtime needs the window system; without it the build fails here.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        fatal(std::string("error while running the application: cannot open display") +
              (display && *display ? std::string(" ") + display
                                   : std::string(" (DISPLAY is unset)")));
    }
    shell = std::make_shared<platform::gtk::Shell>(ctx->config.identifier, hooks);
    // The network process starts while the services are set up and the
    // window is built; the connection screen's first request goes out sooner.
    shell->warm_network(std::string(context::data::kPlatformHost));
    auto core = make_core_services(*shell, *ctx);
    for (auto& service : core.in_order) {
        builder.register_service(std::move(service));
    }
    builder.register_service(router->channel_service());
    shell->set_emitter(core.emit);
    *page_replaced = core.page_replaced;

    for (const auto& service : builder.services) {
        const auto& settings = ctx->config.plugins;
        auto entry = settings.find(std::string(service->name()));
        auto init =
            service->initialize(*shell, entry == settings.end() ? ipc::Json() : entry->second);
        if (!init) {
            fatal("error while running the application: " + std::string(service->name()) + ": " +
                  init.error());
        }
        router->register_service(service);
    }
    router->set_app_handler(builder.handler);
    router->set_grant_check([ctx](std::string_view command, const ipc::Caller& caller) {
        auto admitted = ctx->authority.check(command, caller.window_label, caller.webview_label,
                                             caller.local ? acl::CallOrigin::local_page()
                                                          : acl::CallOrigin::remote(caller.origin));
        if (!admitted) {
            return Result<void>(fail(std::move(admitted.error())));
        }
        return Result<void>();
    });

    shell->register_scheme(std::string(assets::asset_scheme), [ctx](const std::string& uri) {
        auto answer = assets::handle_asset_request(*ctx->assets, uri, assets::asset_origin,
                                                   ctx->config.app.security.csp,
                                                   platform::gtk::glib_logger());
        return platform::gtk::SchemeResponse{answer.status, std::move(answer.headers),
                                             std::move(answer.body)};
    });

    // 10-11: the loop; once it runs, the windows.
    struct Ready {
        std::shared_ptr<platform::gtk::Shell> shell;
        std::shared_ptr<context::AppContext> ctx;
        StartupSeams seams;
    };
    g_idle_add_full(
        G_PRIORITY_HIGH,
        +[](gpointer data) -> gboolean {
            auto& ready = *static_cast<Ready*>(data);
            for (const auto& window : ready.ctx->config.app.windows) {
                if (!window.create) {
                    continue;
                }
                if (!ready.seams.runtime_present()) {
                    ready.seams.runtime_missing_dialog(kRuntimeDownloadPage);
                    fatal("Failed to setup app: error encountered during setup hook: Could not "
                          "find the webview runtime, make sure it is installed");
                }
                auto created = ready.shell->create_window(window_spec(window, *ready.ctx));
                if (!created) {
                    fatal("Failed to setup app: " + created.error());
                }
            }
            ready.ctx->assets->setup();
            if (ready.seams.on_windows_created) {
                ready.seams.on_windows_created(*ready.shell);
            }
            if (ready.seams.on_first_load) {
                ready.shell->on_first_load(ready.seams.on_first_load);
            }
            return G_SOURCE_REMOVE;
        },
        new Ready{shell, ctx, std::move(seams)},
        +[](gpointer data) { delete static_cast<Ready*>(data); });
    shell->run_loop();
}

} // namespace vatuno::app
