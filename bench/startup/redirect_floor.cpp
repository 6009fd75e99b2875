// The floor for a returning user's start-up: the least a WebKitGTK program
// can do to get from process start to a request for an outside address by
// way of a local page. One 1280x800 window, one web view over a persistent
// web context with the sandbox on (as the shell has), and a one-line local
// page served from a custom scheme that sends the window on at once.
//
// Usage: redirect_floor [--direct] [--no-sandbox] <address>
//
// The two options take the floor apart, for the returning-user bench's
// attribution: --direct opens the address itself with no local page first,
// --no-sandbox starts the web process without its sandbox (as surf does).
// With VATUNO_BENCH_MARKS set it reports its steps as startup_child does
// ("t <step> <CLOCK_MONOTONIC ns>"), for the bench's side-by-side steps.
#include <cstring>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "marks.hpp"

namespace {

using vatuno::bench::mark;
using vatuno::bench::mark_navigations;

void serve(WebKitURISchemeRequest* request, gpointer page) {
    const auto* text = static_cast<const std::string*>(page);
    GInputStream* stream = g_memory_input_stream_new_from_data(
        text->data(), static_cast<gssize>(text->size()), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(text->size()),
                                     "text/html");
    g_object_unref(stream);
}

void watch_steps(WebKitWebView* view) {
    mark_navigations(view);
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_COMMITTED &&
                             g_str_has_prefix(webkit_web_view_get_uri(v), "floor:")) {
                             mark("page-committed");
                         }
                     }),
                     nullptr);
}

} // namespace

int main(int argc, char** argv) {
    const bool marks = g_getenv("VATUNO_BENCH_MARKS") != nullptr;
    if (marks) {
        mark("main");
    }
    gtk_init(&argc, &argv);
    bool direct = false;
    bool sandbox = true;
    const char* address = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--direct") == 0) {
            direct = true;
        } else if (std::strcmp(argv[i], "--no-sandbox") == 0) {
            sandbox = false;
        } else {
            address = argv[i];
        }
    }
    if (!address) {
        return 2;
    }
    static const std::string page =
        std::string("<script>location.replace(\"") + address + "\")</script>";
    const std::string data = std::string(g_get_user_data_dir()) + "/redirect-floor";
    const std::string cache = std::string(g_get_user_cache_dir()) + "/redirect-floor";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_sandbox_enabled(context, sandbox);
    webkit_web_context_register_uri_scheme(context, "floor", serve, const_cast<std::string*>(&page),
                                           nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), "floor");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    if (marks) {
        mark("window-created");
        watch_steps(WEBKIT_WEB_VIEW(view));
    }
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view),
                             direct ? address : "floor://localhost/index.html");
    gtk_widget_show_all(window);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_main();
}
