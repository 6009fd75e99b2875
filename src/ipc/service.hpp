#pragma once
// The contract between the command channel and the services behind it.
//
// The channel parses and checks a call, then hands the service an Invocation.
// The service answers exactly once through the Invocation's Responder, on any
// thread, now or later; the channel carries the answer back to the page over
// the transport the call came in on.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/json.hpp"

#include "ipc/resources.hpp"
#include "util/log.hpp"
#include "util/result.hpp"

namespace vatuno {
class WorkerPool;
}

namespace vatuno::ipc {

using vatuno::Json;
using vatuno::JsonArray;
using vatuno::JsonObject;
using Bytes = std::vector<std::uint8_t>;
// A call's payload or a result: JSON, or raw bytes ("application/octet-stream").
using Body = std::variant<Json, Bytes>;

// One answer: a result, or an error whose value is normally a JSON string
// holding the error's text.
struct Reply {
    bool ok = true;
    Body value;
};

// The page that made a call.
struct Caller {
    std::uint64_t page_id = 0; // the web view's page; events and channel messages go back here
    std::string window_label;  // "main"
    std::string webview_label; // "main"
    std::string origin;        // the full origin address as the channel saw it
    bool local = false;        // origin class: local pages vs. remote
    // The document that made the call, as a number no other document of any
    // page ever had (0: none). Held results, channel messages and events
    // belong to it and go nowhere else.
    std::uint64_t document = 0;
    // False when the call came from a document that is not the web view's
    // current one (a page already navigated away from, a child frame): the
    // router refuses it like a call the grants do not admit.
    bool current_document = true;
};

// One-shot answer to a call. Copyable handle; the first answer wins and later
// ones are ignored. Safe to use from any thread.
class Responder {
public:
    using Sink = std::function<void(Reply)>;
    Responder() = default;
    explicit Responder(Sink sink);

    void resolve(Json value) const;
    void resolve_bytes(Bytes bytes) const;
    void reject(std::string text) const; // error value: the JSON string of text
    void reply(Reply reply) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

struct Invocation {
    std::string command; // the service's own command name (after "plugin:<service>|")
    Body payload;
    std::map<std::string, std::string> headers;
    Caller caller;
    Responder responder;
};

// What the running shell offers to services.
class ServiceHost {
public:
    virtual ~ServiceHost() = default;
    virtual ResourceTable& resources() = 0;
    // Runs a task on the worker pool.
    virtual void spawn(std::function<void()> task) = 0;
    // Runs a task on the main (event-loop) thread.
    virtual void run_on_main(std::function<void()> task) = 0;
    // Runs a task on the main thread once `delay` has passed; callable from
    // any thread. No thread waits meanwhile; a task still waiting when the
    // loop ends never runs.
    virtual void run_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
    // Emits an event to every listener of every page (through the event service).
    virtual void emit(std::string_view event, const Json& payload) = 0;
    // Labels of the open web views ("main").
    virtual std::vector<std::string> webview_labels() const = 0;
    // Runs callback `channel_id` of the caller's document with `message`;
    // callable from any thread. Once that document is no longer the one its
    // web view shows, nothing is sent. The one road from a service to a page: a service
    // sends on a page's `Channel` through ipc::ChannelSender, which writes the
    // channel's envelope and end marker, and hands an event to a listener's
    // callback as it is.
    virtual void send_on_channel(const Caller& caller, std::uint32_t channel_id, Body message) = 0;
    // The application's identifier ("com.kelbrimar.vatuno").
    virtual std::string_view identifier() const = 0;
    // Where services write their diagnostic lines; a host without a log
    // drops them.
    virtual const Logger& logger() const { return discarding_logger(); }
};

class Service {
public:
    virtual ~Service() = default;
    virtual std::string_view name() const = 0;
    // Called once at start-up with this service's entry of the per-service
    // settings (null when there is none). An error stops start-up.
    virtual Result<void> initialize(ServiceHost& host, const Json& settings) {
        (void)host;
        (void)settings;
        return {};
    }
    // Returns false when the service does not know the command; the channel
    // then answers "Command {} not found". Otherwise the service answers
    // through call.responder (now or later).
    virtual bool handle(Invocation& call) = 0;
    // The event loop is exiting.
    virtual void on_exit() {}
};

} // namespace vatuno::ipc
