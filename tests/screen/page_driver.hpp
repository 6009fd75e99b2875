#pragma once
// Drives the real application's main web view from inside the application
// process (end-to-end harnesses and benchmarks): page JavaScript from C++,
// waits under nested main-loop iterations, a record of the navigations the
// page asks for (ignored, so no network is needed), and snapshots.
#include <cairo.h>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "util/json.hpp"
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "../support/main_loop.hpp"

namespace vatuno::test {

// Runs the default main loop until `done` is set or `ms` pass.
inline bool spin_until(const bool& done, int ms) {
    return spin_until_ms(done, ms);
}

inline void spin_for(int ms) {
    const bool never = false;
    spin_until(never, ms);
}

// Every top-level navigation the view asks for. Pages of the asset scheme
// load normally; any other address is recorded and ignored.
class NavigationLog {
public:
    explicit NavigationLog(WebKitWebView* view) {
        g_signal_connect(view, "decide-policy", G_CALLBACK(&NavigationLog::decide), this);
        g_signal_connect(view, "load-changed", G_CALLBACK(&NavigationLog::load_changed), this);
    }
    NavigationLog(const NavigationLog&) = delete;
    NavigationLog& operator=(const NavigationLog&) = delete;

    const std::vector<std::string>& ignored() const { return ignored_; }
    const std::vector<std::string>& local() const { return local_; }
    int finished_loads() const { return finished_; }

private:
    static gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision,
                           WebKitPolicyDecisionType type, gpointer data) {
        auto* self = static_cast<NavigationLog*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            return FALSE;
        }
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.starts_with("shell:")) {
            self->local_.push_back(std::move(uri));
            return FALSE;
        }
        self->ignored_.push_back(std::move(uri));
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_FINISHED) {
            ++static_cast<NavigationLog*>(data)->finished_;
        }
    }

    std::vector<std::string> ignored_;
    std::vector<std::string> local_;
    int finished_ = 0;
};

// The outcome of a page call: its JSON value, or the error text.
struct PageResult {
    Json value;
    std::string error;
    bool ok() const { return error.empty(); }
};

// Runs an async function body in the page's main world (one call at a time).
inline PageResult call_page(WebKitWebView* view, const std::string& body, int ms = 20000) {
    struct State {
        bool done = false;
        PageResult result;
    };
    // Shared with the callback, which may come after a time-out.
    auto state = std::make_shared<State>();
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* object, GAsyncResult* res, gpointer d) {
            std::unique_ptr<std::shared_ptr<State>> holder(static_cast<std::shared_ptr<State>*>(d));
            State& s = **holder;
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(object), res, &error);
            if (error) {
                s.result.error = error->message;
                g_error_free(error);
            } else {
                char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
                s.result.value = json ? parse_json(json).value_or(Json()) : nullptr;
                g_free(json);
                g_object_unref(value);
            }
            s.done = true;
        },
        new std::shared_ptr<State>(state));
    if (!spin_until(state->done, ms)) {
        return {nullptr, "timed out"};
    }
    return state->result;
}

// Polls a page expression every 50 ms until it is true; false on time-out.
// A page that is between documents (the call fails) counts as not yet.
inline bool wait_for(WebKitWebView* view, const std::string& expression, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        PageResult r =
            call_page(view, "try { return !!(" + expression + "); } catch { return false; }", ms);
        if (r.ok() && r.value == true) {
            return true;
        }
        spin_for(50);
    }
    return false;
}

// Waits until the view has finished `count` loads in total.
inline bool wait_loads(const NavigationLog& log, int count, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (log.finished_loads() < count && std::chrono::steady_clock::now() < end) {
        spin_for(20);
    }
    return log.finished_loads() >= count;
}

// A snapshot of the visible part of the view; null on failure.
inline cairo_surface_t* snapshot(WebKitWebView* view, int ms = 20000) {
    struct State {
        bool done = false;
        cairo_surface_t* surface = nullptr;
    };
    auto state = std::make_shared<State>();
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* object, GAsyncResult* res, gpointer d) {
            std::unique_ptr<std::shared_ptr<State>> holder(static_cast<std::shared_ptr<State>*>(d));
            GError* error = nullptr;
            (**holder).surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(object), res, &error);
            if (error) {
                g_error_free(error);
            }
            (**holder).done = true;
        },
        new std::shared_ptr<State>(state));
    if (!spin_until(state->done, ms)) {
        return nullptr;
    }
    return state->surface;
}

} // namespace vatuno::test
