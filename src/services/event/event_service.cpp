/*
 * Keeps a list of page listeners, each added by a "listen" call with an event name, an optional
 * target and a channel handler, and pushes emitted events to them through the host. listen,
 * unlisten, emit and emit_to arrive through handle; emit, emit_to and forget_webview can also be
 * called directly. The listener list and the host pointer are only touched under mutex_, and
 * nothing is delivered until initialize has stored the host. deliver picks recipients with two
 * tests: names_place compares the target with where the listener's page lives, and listens_to
 * compares it with the target the listener asked for.
 */
#include "services/event/event_service.hpp"

#include "ipc/args.hpp"
#include "ipc/words.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace vatuno::event {
namespace {

using ipc::Json;

Result<std::string> event_arg(const ipc::Body& args, std::string_view command) {
    auto name = ipc::string_arg(args, command, "event");
    // A missing or non-string argument keeps the error from string_arg; only a name that is
    // present is checked against the allowed characters.
    if (name && !valid_event_name(*name)) {
        return fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and "
                    "`_`.");
    }
    return name;
}

Result<Target> target_arg(const ipc::Body& args, std::string_view command) {
    auto value = ipc::arg(args, command, "target");
    if (!value) {
        return fail(value.error());
    }
    auto target = Target::from_json(**value);
    if (!target) {
        return fail(ipc::invalid_args(command, "target", target.error()));
    }
    return target;
}

Json payload_arg(const ipc::Body& args) {
    auto value = ipc::arg(args, "emit", "payload");
    // A missing payload is sent as null rather than rejected.
    return value ? **value : Json(nullptr);
}

// Whether a target names the page of a listener living in the given window and web view.
bool names_place(const Target& t, const std::string& window, const std::string& webview) {
    // Any reaches every page, App reaches none by place, and AnyLabel or WebviewWindow match a
    // page by either its window label or its web view label.
    switch (t.kind) {
    case Target::Kind::Any:
        return true;
    case Target::Kind::App:
        return false;
    case Target::Kind::Window:
        return t.label == window;
    case Target::Kind::Webview:
        return t.label == webview;
    case Target::Kind::AnyLabel:
    case Target::Kind::WebviewWindow:
        return t.label == window || t.label == webview;
    }
    return false;
}

// Whether a listener that listens to `wanted` hears an event addressed to `to`.
bool listens_to(const Target& wanted, const Target& to) {
    using K = Target::Kind;
    if (wanted.kind == K::Any || to.kind == K::Any) {
        return false; // handled by the place test
    }
    if (wanted.kind == K::App || to.kind == K::App) {
        return wanted.kind == to.kind;
    }
    // Past the App case both sides carry labels, which must be equal before kinds are compared.
    // After that, equal kinds or AnyLabel on either side match, and WebviewWindow matches Window
    // or Webview. So a listener for WebviewWindow "main" hears an event sent to Window "main", but
    // a listener for Window "main" does not hear Webview "main".
    if (wanted.label != to.label) {
        return false;
    }
    if (wanted.kind == to.kind || wanted.kind == K::AnyLabel || to.kind == K::AnyLabel) {
        return true;
    }
    return wanted.kind == K::WebviewWindow || to.kind == K::WebviewWindow;
}

} // namespace

Result<Target> Target::from_json(const Json& value) {
    if (value.is_null()) {
        return Target{};
    }
    // A bare string is shorthand for AnyLabel with that label.
    if (value.is_string()) {
        return Target{Kind::AnyLabel, json_string(value)};
    }
    if (!value.is_object() || !json_find(value, "kind") || !json_at(value, "kind").is_string()) {
        return fail("an event target is an object with a `kind`");
    }
    static constexpr std::pair<std::string_view, Kind> kinds[] = {
        {"Any", Kind::Any},         {"AnyLabel", Kind::AnyLabel},
        {"App", Kind::App},         {"Window", Kind::Window},
        {"Webview", Kind::Webview}, {"WebviewWindow", Kind::WebviewWindow},
    };
    const auto kind = json_string(json_at(value, "kind"));
    auto found = std::ranges::find(kinds, kind, &std::pair<std::string_view, Kind>::first);
    if (found == std::end(kinds)) {
        return fail("unknown event target kind `" + kind + "`");
    }
    Target target{found->second, {}};
    // Any and App need no label and ignore one if it is given.
    if (target.kind == Kind::Any || target.kind == Kind::App) {
        return target;
    }
    if (!json_find(value, "label") || !json_at(value, "label").is_string()) {
        return fail("the event target `" + kind + "` needs a `label`");
    }
    target.label = json_string(json_at(value, "label"));
    return target;
}

bool valid_event_name(std::string_view name) {
    // Only ASCII letters and digits pass the range checks, and the empty name is refused.
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '/' || c == ':' || c == '_';
    });
}

Json delivery(std::string_view event, std::uint32_t id, const Json& payload) {
    JsonObject data;
    data["event"] = event;
    data["id"] = id;
    data["payload"] = payload;
    return data;
}

Result<void> EventService::initialize(ipc::ServiceHost& host, const Json& settings) {
    (void)settings;
    std::lock_guard lock(mutex_);
    host_ = &host;
    return {};
}

bool EventService::handle(ipc::Invocation& call) {
    const auto& cmd = call.command;
    const auto& args = call.payload;
    auto answer = [&](const Result<Json>& result) {
        if (result) {
            call.responder.resolve(*result);
        } else {
            call.responder.reject(result.error());
        }
    };
    if (cmd == "listen") {
        answer([&]() -> Result<Json> {
            auto event = event_arg(args, cmd);
            if (!event) {
                return fail(event.error());
            }
            Target target;
            // The target is parsed only when the key is present; otherwise the listener keeps a
            // default-constructed Target.
            if (ipc::arg(args, cmd, "target")) {
                auto parsed = target_arg(args, cmd);
                if (!parsed) {
                    return fail(parsed.error());
                }
                target = std::move(*parsed);
            }
            auto handler = ipc::u32_arg(args, cmd, "handler");
            if (!handler) {
                return fail(handler.error());
            }
            std::lock_guard lock(mutex_);
            // The id is taken under the same lock as the push, so concurrent listens do not read
            // the same counter value. It is also the id that unlisten needs and the one each
            // delivery carries.
            const std::uint32_t id = ++next_id_;
            listeners_.push_back({id, std::move(*event), std::move(target), *handler, call.caller});
            return Json(id);
        }());
        return true;
    }
    if (cmd == "unlisten") {
        answer([&]() -> Result<Json> {
            auto event = event_arg(args, cmd);
            if (!event) {
                return fail(event.error());
            }
            auto id = ipc::u32_arg(args, cmd, "eventId");
            if (!id) {
                return fail(id.error());
            }
            std::lock_guard lock(mutex_);
            // Both the id and the event must match; an unknown pair removes nothing and still
            // resolves with null.
            std::erase_if(listeners_,
                          [&](const Listener& l) { return l.id == *id && l.event == *event; });
            return Json(nullptr);
        }());
        return true;
    }
    if (cmd == "emit" || cmd == "emit_to") {
        answer([&]() -> Result<Json> {
            auto event = event_arg(args, cmd);
            if (!event) {
                return fail(event.error());
            }
            if (cmd == "emit") {
                emit(*event, payload_arg(args));
                return Json(nullptr);
            }
            auto target = target_arg(args, cmd);
            if (!target) {
                return fail(target.error());
            }
            emit_to(*target, *event, payload_arg(args));
            return Json(nullptr);
        }());
        return true;
    }
    return false;
}

void EventService::emit(std::string_view event, const Json& payload) {
    deliver(event, payload, std::nullopt);
}

void EventService::emit_to(const Target& target, std::string_view event, const Json& payload) {
    deliver(event, payload, target);
}

void EventService::forget_webview(std::string_view webview_label) {
    std::lock_guard lock(mutex_);
    // Drops every listener whose page was in that web view, so later deliveries skip it.
    std::erase_if(listeners_,
                  [&](const Listener& l) { return l.page.webview_label == webview_label; });
}

void EventService::deliver(std::string_view event, const Json& payload,
                           const std::optional<Target>& target) {
    std::vector<Listener> listeners;
    ipc::ServiceHost* host;
    {
        // Matching listeners and the host are copied under the lock and sent to after it is
        // released, so the mutex is not held while the host sends.
        std::lock_guard lock(mutex_);
        host = host_;
        for (const auto& l : listeners_) {
            if (l.event != event) {
                continue;
            }
            // With a target, a listener is kept when the target names the place its page lives in
            // or matches the target it listened with; emit passes no target, so it reaches every
            // listener of the event.
            if (target && !names_place(*target, l.page.window_label, l.page.webview_label) &&
                !listens_to(l.target, *target)) {
                continue;
            }
            listeners.push_back(l);
        }
    }
    // Before initialize stores a host, emitted events are dropped without an error.
    if (host == nullptr) {
        return;
    }
    for (const auto& l : listeners) {
        host->send_on_channel(l.page, l.handler, delivery(event, l.id, payload));
    }
}

} // namespace vatuno::event
