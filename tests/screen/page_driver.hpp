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

// A load of the main frame that failed: its address and WebKit's error.
struct FailedLoad {
    std::string uri;
    std::string domain;
    int code = 0;
    std::string message;
};

// Every top-level navigation the view asks for, and every load that failed.
// Pages of the asset scheme load normally; any other address is recorded and
// ignored, or, with Outside::load, recorded and loaded.
class NavigationLog {
public:
    enum class Outside { ignore, load };

    explicit NavigationLog(WebKitWebView* view, Outside outside = Outside::ignore)
        : outside_(outside) {
        g_signal_connect(view, "decide-policy", G_CALLBACK(&NavigationLog::decide), this);
        g_signal_connect(view, "load-changed", G_CALLBACK(&NavigationLog::load_changed), this);
        g_signal_connect(view, "load-failed", G_CALLBACK(&NavigationLog::load_failed), this);
    }
    NavigationLog(const NavigationLog&) = delete;
    NavigationLog& operator=(const NavigationLog&) = delete;

    // The outside addresses asked for (ignored unless Outside::load).
    const std::vector<std::string>& ignored() const { return ignored_; }
    const std::vector<std::string>& local() const { return local_; }
    const std::vector<FailedLoad>& failed() const { return failed_; }
    int finished_loads() const { return finished_; }
    // True once `count` loads have failed and the page that followed the last
    // of them (the view's error page) has committed and finished loading.
    bool page_after_failures(std::size_t count) const {
        return failed_.size() >= count && commits_after_failure_ > 0 && finished_after_commit_ > 0;
    }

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
        if (self->outside_ == Outside::load) {
            return FALSE;
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<NavigationLog*>(data);
        if (event == WEBKIT_LOAD_COMMITTED) {
            ++self->commits_after_failure_;
            self->finished_after_commit_ = 0;
        } else if (event == WEBKIT_LOAD_FINISHED) {
            ++self->finished_;
            ++self->finished_after_commit_;
        }
    }
    static gboolean load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                gpointer data) {
        auto* self = static_cast<NavigationLog*>(data);
        self->failed_.push_back(
            {uri, g_quark_to_string(error->domain), error->code, error->message});
        self->commits_after_failure_ = 0;
        self->finished_after_commit_ = 0;
        return FALSE; // the view's own error page follows
    }

    Outside outside_;
    std::vector<FailedLoad> failed_;
    int commits_after_failure_ = 0;
    int finished_after_commit_ = 0;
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

// Runs the default main loop until `condition` holds; false when `ms` pass
// first.
template <class Condition> bool wait_until(Condition condition, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        spin_for(20);
    }
    return true;
}

// Waits until the view has finished `count` loads in total.
inline bool wait_loads(const NavigationLog& log, int count, int ms = 20000) {
    return wait_until([&] { return log.finished_loads() >= count; }, ms);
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
