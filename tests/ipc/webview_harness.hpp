#pragma once
// A real WebKitGTK web view for tests and benchmarks: a private HOME and XDG
// folders, an ephemeral web context with a test "shell" scheme serving pages
// from memory, a GtkWindow, and helpers that load pages and run page
// JavaScript from C++ (one call at a time, under the GTK main loop).
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "util/json.hpp"
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "../support/temp_home.hpp"

#include "../support/main_loop.hpp"

namespace vatuno::test {

// Points HOME and the XDG folders (and Mesa's cache) into a fresh temporary
// folder, which the caller removes. Call before gtk_init.
inline std::string use_private_home() {
    const std::filesystem::path base = test::make_temp_dir("vatuno-ipc");
    test::use_home(base);
    return base.string();
}

// Pages of the test "shell" scheme, by path.
using Pages = std::map<std::string, std::string>;

inline void serve_shell_page(WebKitURISchemeRequest* request, gpointer data) {
    const auto& pages = *static_cast<const Pages*>(data);
    auto it = pages.find(webkit_uri_scheme_request_get_path(request));
    if (it == pages.end()) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GBytes* bytes = g_bytes_new(it->second.data(), it->second.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(it->second.size()),
                                     "text/html");
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Runs the default main loop until `done` is set or `seconds` pass.
inline bool spin_until(const bool& done, int seconds = 30) {
    return spin_until_ms(done, seconds * 1000);
}

struct View {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* manager = nullptr;

    static View open(WebKitWebContext* context) {
        View v;
        v.manager = webkit_user_content_manager_new();
        v.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", v.manager, nullptr));
        v.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(v.window), 400, 300);
        gtk_container_add(GTK_CONTAINER(v.window), GTK_WIDGET(v.view));
        gtk_widget_show_all(v.window);
        return v;
    }

    void close() {
        if (window) {
            gtk_widget_destroy(window);
            g_object_unref(manager);
            window = nullptr;
        }
    }

    // Loads the address; false when the load failed or took too long.
    bool load(const std::string& uri) const {
        struct State {
            bool done = false;
            bool failed = false;
        } state;
        gulong finished =
            g_signal_connect(view, "load-changed",
                             G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer d) {
                                 if (event == WEBKIT_LOAD_FINISHED) {
                                     static_cast<State*>(d)->done = true;
                                 }
                             }),
                             &state);
        gulong failed = g_signal_connect(
            view, "load-failed",
            G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError* error, gpointer d) {
                g_printerr("load failed: %s\n", error->message);
                static_cast<State*>(d)->failed = true;
                return FALSE;
            }),
            &state);
        webkit_web_view_load_uri(view, uri.c_str());
        spin_until(state.done);
        g_signal_handler_disconnect(view, finished);
        g_signal_handler_disconnect(view, failed);
        return state.done && !state.failed;
    }

    // Runs an async function body in the page and returns its JSON result (an
    // error text in "error" when it threw).
    Json run(const std::string& body, int seconds = 60) const {
        struct State {
            bool done = false;
            Json result;
        };
        // Shared with the callback, which may come after a time-out.
        auto state = std::make_shared<State>();
        webkit_web_view_call_async_javascript_function(
            view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* object, GAsyncResult* res, gpointer d) {
                auto* holder = static_cast<std::shared_ptr<State>*>(d);
                State& s = **holder;
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(object), res, &error);
                if (error) {
                    s.result = {{"error", error->message}};
                    g_error_free(error);
                } else {
                    char* json =
                        jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
                    s.result = json ? parse_json(json).value() : Json();
                    g_free(json);
                    g_object_unref(value);
                }
                s.done = true;
                delete holder;
            },
            new std::shared_ptr<State>(state));
        if (!spin_until(state->done, seconds)) {
            return {{"error", "timed out"}};
        }
        return state->result;
    }
};

} // namespace vatuno::test
