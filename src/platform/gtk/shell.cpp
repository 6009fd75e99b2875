#include "platform/gtk/shell.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "ipc/channel.hpp"
#include "ipc/message.hpp"
#include "platform/gtk/channel_gtk.hpp"
#include "platform/gtk/log_glib.hpp"
#include "platform/gtk/scheme_response.hpp"
#include "platform/gtk/webkit_glue.hpp"
#include "util/xdg_dirs.hpp"

namespace vatuno::platform::gtk {

namespace {

constexpr const char* kWebProcess = WEBKIT_LIBEXEC_DIR "/WebKitWebProcess";

void answer_scheme_request(WebKitURISchemeRequest* request, gpointer user_data) {
    const auto& handler = *static_cast<SchemeHandler*>(user_data);
    SchemeResponse answer = handler(webkit_uri_scheme_request_get_uri(request));

    finish_scheme_request(request, answer.status, answer.headers, answer.body.data(),
                          answer.body.size());
}

gboolean open_dialog_link(GtkLabel*, gchar* uri, gpointer) {
    // No parent window: GTK 3 finishes the launch asynchronously and would use
    // the parent then, after the user may already have closed the dialog (no
    // single upstream report pinned down; GTK's reports on the call:
    // https://gitlab.gnome.org/GNOME/gtk/-/issues/?search=gtk_show_uri_on_window).
    // Remove when the shell moves to GTK 4, whose GtkUriLauncher keeps its
    // parent for the whole launch.
    gtk_show_uri_on_window(nullptr, uri, GDK_CURRENT_TIME, nullptr);
    return TRUE; // handled: the dialog stays open
}

// The data of a web view's page-commit handler: its own copy of the
// callbacks, so that it never outlives what it calls.
struct PageWatch {
    std::vector<std::function<void(std::string_view)>> callbacks;
    std::string label;
};

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) {
        return;
    }
    const auto& watch = *static_cast<PageWatch*>(data);
    for (const auto& committed : watch.callbacks) {
        committed(watch.label);
    }
}

// The browser keys that a system web view keeps on by default: Back
// (Alt+Left, the mouse's back button), Forward (Alt+Right, the mouse's forward
// button) and Reload (F5, Ctrl+R). WebKitGTK has none of them, and without
// them a page that failed to load (the view's error page) is a dead end.
enum class Browse { none, back, forward, reload };

Browse browse_key(const GdkEventKey* event) {
    const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    const guint key = gdk_keyval_to_lower(event->keyval);
    if (modifiers == GDK_MOD1_MASK && key == GDK_KEY_Left) {
        return Browse::back;
    }
    if (modifiers == GDK_MOD1_MASK && key == GDK_KEY_Right) {
        return Browse::forward;
    }
    if ((modifiers == 0 && key == GDK_KEY_F5) ||
        (modifiers == GDK_CONTROL_MASK && key == GDK_KEY_r)) {
        return Browse::reload;
    }
    return Browse::none;
}

// Back and Forward, before the view sees the key. The view claims every arrow
// key, with or without Alt, to scroll the page (even one that cannot scroll),
// so Alt+Left and Alt+Right would never come back from it; the page does not
// get them.
gboolean on_history_key(GtkWidget* view, GdkEventKey* event, gpointer) {
    switch (browse_key(event)) {
    case Browse::back:
        webkit_web_view_go_back(WEBKIT_WEB_VIEW(view));
        return GDK_EVENT_STOP;
    case Browse::forward:
        webkit_web_view_go_forward(WEBKIT_WEB_VIEW(view));
        return GDK_EVENT_STOP;
    default:
        return GDK_EVENT_PROPAGATE;
    }
}

// Reload, after the view: the view hands every key to the page first and
// sends back to GTK only the keys that neither the page (preventDefault) nor
// the web engine used, so a page that takes F5 or Ctrl+R for itself keeps them.
gboolean on_reload_key(GtkWidget* view, GdkEventKey* event, gpointer) {
    if (browse_key(event) != Browse::reload) {
        return GDK_EVENT_PROPAGATE;
    }
    webkit_web_view_reload(WEBKIT_WEB_VIEW(view));
    return GDK_EVENT_STOP;
}

// The mouse's back and forward buttons (8 and 9), on their release. The view
// never tells whether the page used a mouse event, so these buttons always
// navigate; the page still receives both events.
gboolean on_history_button(GtkWidget* view, GdkEventButton* event, gpointer) {
    if (event->button == 8) {
        webkit_web_view_go_back(WEBKIT_WEB_VIEW(view));
    } else if (event->button == 9) {
        webkit_web_view_go_forward(WEBKIT_WEB_VIEW(view));
    }
    return GDK_EVENT_PROPAGATE;
}

// A main-frame load that failed, as a warning with its address and the web
// engine's message; the view then shows its error page. A cancelled load
// (stopped, or replaced by another navigation) has not failed.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
        return FALSE;
    }
    const LogField fields[] = {{"URL", uri}, {"ERROR", error->message}};
    static_cast<const Shell*>(data)->logger().write(
        LogLevel::warning, std::string("failed to load ") + uri + ": " + error->message, fields);
    return FALSE;
}

} // namespace

Result<void> Shell::init_toolkit() {
    if (gtk_init_check(nullptr, nullptr)) {
        // The X11 window class is the program's name as it stands (GDK would
        // capitalise its first letter), the same as the Wayland app id.
        if (const char* name = g_get_prgname()) {
            gdk_set_program_class(name);
        }
        return {};
    }
    const char* display = g_getenv("DISPLAY");
    return fail(std::string("cannot open display") + (display && *display
                                                          ? std::string(" ") + display
                                                          : std::string(" (DISPLAY is unset)")));
}

bool webview_runtime_present() {
    std::error_code ec;
    return std::filesystem::is_regular_file(kWebProcess, ec);
}

void show_runtime_missing_dialog(const std::string& download_url) {
    if (!Shell::init_toolkit()) {
        return; // no display: a failure to show the dialog is ignored
    }
    gchar* link = g_markup_printf_escaped("<a href=\"%s\">%s</a>", download_url.c_str(),
                                          download_url.c_str());
    std::string markup = std::string("Could not find the WebView2 Runtime.\n\n"
                                     "Make sure it is installed or download it from ") +
                         link +
                         "\n\nYou may have it installed on another user account, but it is not "
                         "available for this one.\n";
    g_free(link);
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_OK, "%s", "");
    gtk_window_set_title(GTK_WINDOW(dialog), "Error");
    gtk_message_dialog_set_markup(GTK_MESSAGE_DIALOG(dialog), markup.c_str());
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* it = children; it; it = it->next) {
        if (GTK_IS_LABEL(it->data)) {
            g_signal_connect(it->data, "activate-link", G_CALLBACK(open_dialog_link), nullptr);
        }
    }
    g_list_free(children);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) {
        gtk_main_iteration();
    }
}

Shell::Shell(std::string identifier, Hooks hooks)
    : identifier_(std::move(identifier)), hooks_(std::move(hooks)) {
    gtk_init(nullptr, nullptr);
    const xdg::EnvLookup env = xdg::process_environment();
    auto data = xdg::base_folder(xdg::BaseFolder::Data, env);
    auto cache = xdg::base_folder(xdg::BaseFolder::Cache, env);
    WebKitWebsiteDataManager* manager = nullptr;
    if (data && cache) {
        const std::string data_dir = *data + "/" + identifier_;
        const std::string cache_dir = *cache + "/" + identifier_;
        manager =
            webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                            "base-cache-directory", cache_dir.c_str(), nullptr);
    } else {
        // No folder to keep the web view's data in: it lives in memory only,
        // rather than under whatever the working folder happens to be.
        const std::string reason =
            "web view data is not kept: " + (data ? cache.error() : data.error());
        glib_logger().write(LogLevel::warning, reason);
        manager = webkit_website_data_manager_new_ephemeral();
    }
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_sandbox_enabled(context_, TRUE);
}

Shell::~Shell() = default; // the process ends through run_loop; GTK objects live until then

void Shell::register_scheme(const std::string& scheme, SchemeHandler handler) {
    auto& stored =
        scheme_handlers_.emplace_back(std::make_unique<SchemeHandler>(std::move(handler)));
    webkit_web_context_register_uri_scheme(context_, scheme.c_str(), answer_scheme_request,
                                           stored.get(), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context_), scheme.c_str());
}

void Shell::warm_network(const std::string& host) {
    webkit_web_context_prefetch_dns(context_, host.c_str());
}

Result<void> Shell::create_window(const WindowOptions& options) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window) {
        return fail("the window could not be created");
    }
    gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
    gtk_window_set_resizable(GTK_WINDOW(window), options.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), options.decorations);
    gtk_window_set_keep_above(GTK_WINDOW(window), options.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), options.skip_taskbar);
    gtk_window_set_accept_focus(GTK_WINDOW(window), options.focus);
    if (options.center) {
        gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    }
    if (options.x && options.y) {
        gtk_window_move(GTK_WINDOW(window), *options.x, *options.y);
    }
    if (options.min_width || options.min_height || options.max_width || options.max_height) {
        GdkGeometry geometry{};
        int hints = 0;
        if (options.min_width || options.min_height) {
            geometry.min_width = options.min_width.value_or(0);
            geometry.min_height = options.min_height.value_or(0);
            hints |= GDK_HINT_MIN_SIZE;
        }
        if (options.max_width || options.max_height) {
            geometry.max_width = options.max_width.value_or(G_MAXINT);
            geometry.max_height = options.max_height.value_or(G_MAXINT);
            hints |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry,
                                      static_cast<GdkWindowHints>(hints));
    }
    if (options.icon_rgba && options.icon_width && options.icon_height) {
        GdkPixbuf* icon = gdk_pixbuf_new_from_data(
            options.icon_rgba->data(), GDK_COLORSPACE_RGB, TRUE, 8,
            static_cast<int>(options.icon_width), static_cast<int>(options.icon_height),
            static_cast<int>(options.icon_width * 4), nullptr, nullptr);
        gtk_window_set_icon(GTK_WINDOW(window), icon);
        g_object_unref(icon);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    auto* webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                 "user-content-manager", content, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(webview);
    if (options.user_agent) {
        webkit_settings_set_user_agent(settings, options.user_agent->c_str());
    }
    webkit_settings_set_enable_developer_extras(settings, options.devtools);
    webkit_settings_set_enable_javascript(settings, !options.javascript_disabled);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(webview));

    windows_.push_back({options.label, window, webview});
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                         auto* shell = static_cast<Shell*>(self);
                         std::erase_if(shell->windows_,
                                       [w](const Window& entry) { return entry.window == w; });
                         if (shell->windows_.empty()) {
                             shell->exit(0);
                         }
                     }),
                     this);

    g_signal_connect(webview, "key-press-event", G_CALLBACK(on_history_key), nullptr);
    g_signal_connect_after(webview, "key-press-event", G_CALLBACK(on_reload_key), nullptr);
    g_signal_connect(webview, "button-release-event", G_CALLBACK(on_history_button), nullptr);
    g_signal_connect(webview, "load-failed", G_CALLBACK(on_load_failed), this);

    prepare_webview(options.label, content, webview);
    webkit_web_view_load_uri(webview, options.url.c_str());
    if (options.maximized) {
        gtk_window_maximize(GTK_WINDOW(window));
    }
    if (options.fullscreen) {
        gtk_window_fullscreen(GTK_WINDOW(window));
    }
    if (options.visible) {
        gtk_widget_show_all(window);
    } else {
        gtk_widget_show(GTK_WIDGET(webview));
    }
    return {};
}

void Shell::prepare_webview(const std::string& label, WebKitUserContentManager* content,
                            WebKitWebView* webview) {
    if (channel_router_) {
        install_channel(context_, content, webview, *channel_router_, {label, label});
    }
    for (const auto& script : startup_scripts_) {
        add_page_script(content, script);
    }
    if (page_commit_.empty()) {
        return;
    }
    // Connected after the channel's own handler, so a commit reaches the
    // channel first.
    g_signal_connect_data(
        webview, "load-changed", G_CALLBACK(on_load_changed), new PageWatch{page_commit_, label},
        +[](gpointer data, GClosure*) { delete static_cast<PageWatch*>(data); }, GConnectFlags{});
}

void Shell::post_to_main(std::function<void()> task) {
    queue_on_main(std::move(task));
}

void Shell::run_loop() {
    gtk_main();
    if (hooks_.on_exit) {
        hooks_.on_exit();
    }
    std::fflush(nullptr);
    std::_Exit(exit_code_);
}

void Shell::exit(int code) {
    exit_code_ = code;
    gtk_main_quit();
}

void Shell::on_first_load(std::function<void()> done) {
    if (windows_.empty()) {
        return;
    }
    auto* callback = new std::function<void()>(std::move(done));
    g_signal_connect_data(
        windows_.front().webview, "load-changed",
        G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
            if (event != WEBKIT_LOAD_FINISHED) {
                return;
            }
            auto done = *static_cast<std::function<void()>*>(data);
            g_signal_handlers_disconnect_by_data(view, data); // frees `data`
            done();
        }),
        callback,
        +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
        GConnectFlags{});
}

WebKitWebView* Shell::webview(std::string_view label) const {
    for (const auto& w : windows_) {
        if (w.label == label) {
            return w.webview;
        }
    }
    return nullptr;
}

GtkWidget* Shell::window(std::string_view label) const {
    for (const auto& w : windows_) {
        if (w.label == label) {
            return w.window;
        }
    }
    return nullptr;
}

void Shell::run_on_main(std::function<void()> task) {
    invoke_on_main(std::move(task));
}

void Shell::run_after(std::chrono::milliseconds delay, std::function<void()> task) {
    // A GLib timeout counts its milliseconds in a guint: a longer delay is
    // waited for in steps.
    constexpr std::chrono::milliseconds longest(G_MAXUINT);
    if (delay > longest) {
        run_after(longest, [this, rest = delay - longest, task = std::move(task)]() mutable {
            run_after(rest, std::move(task));
        });
        return;
    }
    using Task = std::function<void()>;
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(delay.count(), 0)),
        +[](gpointer data) -> gboolean {
            (*static_cast<Task*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Task(std::move(task)), +[](gpointer data) { delete static_cast<Task*>(data); });
}

void Shell::emit(std::string_view event, const ipc::Json& payload) {
    if (emit_) {
        emit_(event, payload);
    }
}

std::vector<std::string> Shell::webview_labels() const {
    std::vector<std::string> labels;
    for (const auto& w : windows_) {
        labels.push_back(w.label);
    }
    return labels;
}

const Logger& Shell::logger() const {
    return glib_logger();
}

void Shell::send_on_channel(const ipc::Caller& caller, std::uint32_t channel_id,
                            ipc::Body message) {
    run_on_main([this, label = caller.webview_label, document = caller.document,
                 text = ipc::answer_text(channel_id, message)]() mutable {
        if (WebKitWebView* view = webview(label)) {
            send_to_document(view, document, std::move(text));
        }
    });
}

} // namespace vatuno::platform::gtk
