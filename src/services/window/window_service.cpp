/*
 * Answers the pages' window and web-view queries through a shared WindowBackend. Each handle call
 * first decides on the calling thread whether the command is its own, returning false if not. It
 * then reads and checks the arguments there, rejecting bad input at once. Finally it hands a
 * closure, holding the backend and the parsed label, to answer_on_main, which runs it on the main
 * thread and resolves or rejects the responder from there. Most window commands are found by name
 * in a fixed table of function pointers, while the listing commands and monitor_from_point are
 * handled inline. initialize must run first: until host_ is set, answer_on_main rejects every
 * call.
 */
#include "services/window/window_service.hpp"

#include <functional>
#include <string>
#include <utility>

#include "ipc/args.hpp"
#include "util/format.hpp"

namespace vatuno::window {

using ipc::Json;

namespace {

// These texts are the rejection when the main-thread has_window or has_webview check fails for a
// label that parsed fine.
constexpr const char* kWindowNotFound = "window not found";
constexpr const char* kWebviewNotFound = "webview not found";

// The window or web view that a call names: its "label", or the caller's own
// when the key is absent or null (and, for web views, when it is empty).
Result<std::string> label_arg(const ipc::Invocation& call, std::string_view own,
                              bool empty_is_own) {
    // A bytes payload or a label that is not a text fails here with its text.
    auto label = ipc::optional_string_arg(call.payload, call.command, "label");
    // A value of the wrong type is an error passed on unchanged; an absent or null key is not an
    // error but an empty inner optional.
    if (!label) {
        return fail(label.error());
    }
    // With empty_is_own false, as the window service passes, an empty label is kept and looked up
    // as it stands; only the web-view service maps "" to the caller's own label.
    if (!*label || ((*label)->empty() && empty_is_own)) {
        return std::string(own);
    }
    return std::move(**label);
}

Json monitor_or_null(const std::optional<Monitor>& monitor) {
    return monitor ? to_json(*monitor) : Json(nullptr);
}

// Runs `work` on the main thread and answers the call from there.
void answer_on_main(ipc::ServiceHost* host, std::string_view service,
                    const ipc::Responder& responder, std::function<Result<Json>()> work) {
    // The call is still answered without a host, so the page gets a rejection instead of waiting.
    if (!host) {
        responder.reject(format_text("the {} service is not initialised", service));
        return;
    }
    // The task captures the responder by value and takes over work, so once queued it needs
    // nothing from the invocation.
    host->run_on_main([responder, work = std::move(work)] {
        Result<Json> result = work();
        if (result) {
            responder.resolve(std::move(*result));
        } else {
            responder.reject(std::move(result.error()));
        }
    });
}

// Window commands that act through one window, named by "label".
using WindowQuery = Json (*)(WindowBackend&, std::string_view label);

// Each flag gets its own instance, so every is_* command is a plain function matching WindowQuery.
template <WindowFlag F> Json flag_query(WindowBackend& backend, std::string_view label) {
    return backend.flag(label, F);
}

// Only a resizable window flips between maximized and not; any other window is left alone, and the
// reply is null either way.
Json toggle_maximize(WindowBackend& backend, std::string_view label) {
    if (backend.flag(label, WindowFlag::Resizable)) {
        if (backend.flag(label, WindowFlag::Maximized)) {
            backend.unmaximize(label);
        } else {
            backend.maximize(label);
        }
    }
    return nullptr;
}

// The table's lambdas capture nothing, so each converts to a WindowQuery pointer and the whole
// table can be constexpr.
struct WindowCommand {
    std::string_view name;
    WindowQuery run;
};

// The commands pages may call (besides get_all_windows and monitor_from_point).
constexpr WindowCommand kWindowCommands[] = {
    {"available_monitors",
     [](WindowBackend& b, std::string_view) -> Json {
         JsonArray list;
         for (const Monitor& monitor : b.available_monitors()) {
             list.push_back(to_json(monitor));
         }
         return list;
     }},
    {"current_monitor",
     [](WindowBackend& b, std::string_view l) -> Json {
         return monitor_or_null(b.current_monitor(l));
     }},
    {"cursor_position",
     [](WindowBackend& b, std::string_view) -> Json { return to_json(b.cursor_position()); }},
    {"inner_position",
     [](WindowBackend& b, std::string_view l) -> Json { return to_json(b.inner_position(l)); }},
    {"inner_size",
     [](WindowBackend& b, std::string_view l) -> Json { return to_json(b.inner_size(l)); }},
    {"internal_toggle_maximize", toggle_maximize},
    {"is_always_on_top", flag_query<WindowFlag::AlwaysOnTop>},
    {"is_closable", flag_query<WindowFlag::Closable>},
    {"is_decorated", flag_query<WindowFlag::Decorated>},
    {"is_enabled", flag_query<WindowFlag::Enabled>},
    {"is_focused", flag_query<WindowFlag::Focused>},
    {"is_fullscreen", flag_query<WindowFlag::Fullscreen>},
    {"is_maximizable", flag_query<WindowFlag::Maximizable>},
    {"is_maximized", flag_query<WindowFlag::Maximized>},
    {"is_minimizable", flag_query<WindowFlag::Minimizable>},
    {"is_minimized", flag_query<WindowFlag::Minimized>},
    {"is_resizable", flag_query<WindowFlag::Resizable>},
    {"is_visible", flag_query<WindowFlag::Visible>},
    {"outer_position",
     [](WindowBackend& b, std::string_view l) -> Json { return to_json(b.outer_position(l)); }},
    {"outer_size",
     [](WindowBackend& b, std::string_view l) -> Json { return to_json(b.outer_size(l)); }},
    {"primary_monitor",
     [](WindowBackend& b, std::string_view) -> Json {
         return monitor_or_null(b.primary_monitor());
     }},
    {"scale_factor",
     [](WindowBackend& b, std::string_view l) -> Json { return b.scale_factor(l); }},
    {"theme",
     [](WindowBackend& b, std::string_view l) -> Json {
         // Theme has two values, so any theme that is not Dark is reported as "light".
         return b.theme(l) == Theme::Dark ? "dark" : "light";
     }},
    {"title", [](WindowBackend& b, std::string_view l) -> Json { return Json(b.title(l)); }},
};

// A linear scan of the table; null for an unknown name, which makes handle return false so the
// command can go elsewhere.
WindowQuery find_window_command(std::string_view name) {
    for (const auto& command : kWindowCommands) {
        if (command.name == name) {
            return command.run;
        }
    }
    return nullptr;
}

} // namespace

Json to_json(const PhysicalPosition& position) {
    return {{"x", position.x}, {"y", position.y}};
}

Json to_json(const PhysicalSize& size) {
    return {{"width", size.width}, {"height", size.height}};
}

Json to_json(const Monitor& monitor) {
    JsonObject out;
    // A monitor the system gives no name is sent with "name": null rather than without the key.
    out["name"] = monitor.name ? Json(*monitor.name) : Json(nullptr);
    out["size"] = to_json(monitor.size);
    out["position"] = to_json(monitor.position);
    out["workArea"] = {{"position", to_json(monitor.work_area_position)},
                       {"size", to_json(monitor.work_area_size)}};
    out["scaleFactor"] = monitor.scale_factor;
    return out;
}

// Tests each monitor's full bounds, not its work area, as a half-open rectangle and returns the
// first hit. A monitor at (0,0) sized 1920x1080 contains x=1919.5 but not x=1920, which belongs to
// a monitor starting there.
std::optional<Monitor> monitor_at(std::span<const Monitor> monitors, double x, double y) {
    for (const Monitor& m : monitors) {
        const double left = m.position.x, top = m.position.y;
        if (x >= left && x < left + m.size.width && y >= top && y < top + m.size.height) {
            return m;
        }
    }
    return std::nullopt;
}

WindowService::WindowService(std::shared_ptr<WindowBackend> backend)
    : backend_(std::move(backend)) {}

Result<void> WindowService::initialize(ipc::ServiceHost& host, const Json&) {
    host_ = &host;
    return {};
}

// Returns true whenever the command is one of this service's, whether answered now or later on the
// main thread.
bool WindowService::handle(ipc::Invocation& call) {
    const std::string_view command = call.command;
    if (command == "get_all_windows") {
        answer_on_main(host_, name(), call.responder, [backend = backend_]() -> Result<Json> {
            return boost::json::value_from(backend->window_labels());
        });
        return true;
    }

    // monitor_from_point has no table entry; a null query is what tells the main-thread closure to
    // do the point lookup.
    const bool from_point = command == "monitor_from_point";
    const WindowQuery query = from_point ? nullptr : find_window_command(command);
    if (!from_point && !query) {
        return false;
    }
    // The label is read and checked even for commands that ignore it, such as cursor_position, so
    // those too fail when the named window does not exist.
    auto label = label_arg(call, call.caller.window_label, false);
    if (!label) {
        call.responder.reject(std::move(label.error()));
        return true;
    }
    double x = 0, y = 0;
    if (from_point) {
        auto read_x = ipc::f64_arg(call.payload, command, "x");
        // y is read only after x succeeds, so the rejection carries the first failing argument's
        // error.
        auto read_y = read_x ? ipc::f64_arg(call.payload, command, "y") : Result<double>(0.0);
        if (!read_x || !read_y) {
            call.responder.reject(!read_x ? std::move(read_x.error()) : std::move(read_y.error()));
            return true;
        }
        x = *read_x;
        y = *read_y;
    }
    answer_on_main(host_, name(), call.responder,
                   [backend = backend_, label = std::move(*label), query, x, y]() -> Result<Json> {
                       // The window is looked up on the main thread immediately before the query,
                       // matching the backend's rule that every call follows a fresh confirmation.
                       if (!backend->has_window(label)) {
                           return fail(kWindowNotFound);
                       }
                       if (!query) {
                           return monitor_or_null(monitor_at(backend->available_monitors(), x, y));
                       }
                       return query(*backend, label);
                   });
    return true;
}

WebviewService::WebviewService(std::shared_ptr<WindowBackend> backend)
    : backend_(std::move(backend)) {}

Result<void> WebviewService::initialize(ipc::ServiceHost& host, const Json&) {
    host_ = &host;
    return {};
}

bool WebviewService::handle(ipc::Invocation& call) {
    const std::string_view command = call.command;
    if (command == "get_all_webviews") {
        answer_on_main(host_, name(), call.responder, [backend = backend_]() -> Result<Json> {
            JsonArray list;
            for (const WebviewEntry& entry : backend->webviews()) {
                list.push_back({{"windowLabel", entry.window_label}, {"label", entry.label}});
            }
            return list;
        });
        return true;
    }
    const bool position = command == "webview_position";
    if (!position && command != "webview_size") {
        return false; // internal_toggle_devtools and the commands pages may not call
    }
    // Here an empty label, like an absent one, means the calling web view.
    auto label = label_arg(call, call.caller.webview_label, true);
    if (!label) {
        call.responder.reject(std::move(label.error()));
        return true;
    }
    answer_on_main(host_, name(), call.responder,
                   [backend = backend_, label = std::move(*label), position]() -> Result<Json> {
                       if (!backend->has_webview(label)) {
                           return fail(kWebviewNotFound);
                       }
                       // The position is relative to the client area of the web view's window, not
                       // the screen.
                       return position ? to_json(backend->webview_position(label))
                                       : to_json(backend->webview_size(label));
                   });
    return true;
}

} // namespace vatuno::window
