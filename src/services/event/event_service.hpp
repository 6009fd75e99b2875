#pragma once
// The "event" service: page listeners for named events and their delivery.
//
// A page listens with a callback number that its internals object knows
// (transformCallback); delivery hands that callback, in the listener's page,
// an object {event, id, payload}, where id is the listener's number.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/service.hpp"

namespace vatuno::event {

// Whom an event is addressed to, or what a listener wants to hear.
struct Target {
    enum class Kind { Any, AnyLabel, App, Window, Webview, WebviewWindow };
    Kind kind = Kind::Any;
    std::string label; // empty for Any and App

    // Reads {"kind": ..., "label": ...}; a plain text is the AnyLabel target of that label.
    static Result<Target> from_json(const ipc::Json& value);
};

// Event names hold only letters, digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name);

// What a listener's callback receives.
ipc::Json delivery(std::string_view event, std::uint32_t id, const ipc::Json& payload);

class EventService final : public ipc::Service {
public:
    std::string_view name() const override { return "event"; }
    Result<void> initialize(ipc::ServiceHost& host, const ipc::Json& settings) override;
    bool handle(ipc::Invocation& call) override;

    // Sends an event to every listener of every page; the shell's
    // ServiceHost::emit forwards here. Callable from any thread.
    void emit(std::string_view event, const ipc::Json& payload);
    // Sends an event to the listeners that the target addresses.
    void emit_to(const Target& target, std::string_view event, const ipc::Json& payload);
    // Drops the listeners of a web view whose page was replaced (navigation,
    // reload): their callbacks died with the old page.
    void forget_webview(std::string_view webview_label);

private:
    struct Listener {
        std::uint32_t id;
        std::string event;
        Target target;
        std::uint32_t handler;
        ipc::Caller page; // the listening page
    };

    void deliver(std::string_view event, const ipc::Json& payload,
                 const std::optional<Target>& target);

    ipc::ServiceHost* host_ = nullptr;
    std::mutex mutex_;
    std::uint32_t next_id_ = 0;
    std::vector<Listener> listeners_;
};

} // namespace vatuno::event
