#pragma once
// A shell host for the built-in services: a real resource table, main-thread
// tasks run at once, channel messages recorded; and `call_now`, which answers
// like the channel does for a service that answers before it returns.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/service.hpp"
#include "service_host.hpp"

namespace vatuno::test {

struct ChannelMessage {
    std::string window;
    std::uint32_t channel;
    ipc::Json message;
};

class CoreHost final : public test::TestHost {
public:
    void send_on_channel(const ipc::Caller& caller, std::uint32_t id, ipc::Body message) override {
        sent.push_back({caller.window_label, id, std::get<ipc::Json>(message)});
    }

    std::vector<ChannelMessage> sent;
};

// What the page would get: nothing (the service does not know the command),
// a value, or an error text.
struct Answer {
    bool handled = false;
    bool ok = false;
    ipc::Body value;

    const ipc::Json& json() const { return std::get<ipc::Json>(value); }
    std::string error() const {
        return ok ? std::string("<no error>") : json_string(std::get<ipc::Json>(value));
    }
};

inline Answer call_now(ipc::Service& service, std::string command,
                       ipc::Json args = ipc::JsonObject(), std::string window = "main") {
    Answer answer;
    bool answered = false;
    ipc::Invocation invocation;
    invocation.command = std::move(command);
    invocation.payload = std::move(args);
    invocation.caller.window_label = std::move(window);
    invocation.caller.webview_label = "main";
    invocation.caller.local = true;
    invocation.responder = ipc::Responder([&](ipc::Reply reply) {
        answered = true;
        answer.ok = reply.ok;
        answer.value = std::move(reply.value);
    });
    answer.handled = service.handle(invocation);
    if (answer.handled) {
        EXPECT_TRUE(answered) << "the service took the call but did not answer";
    } else {
        EXPECT_FALSE(answered);
    }
    return answer;
}

} // namespace vatuno::test
