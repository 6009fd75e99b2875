/*
 * Responder copies share one State, and the atomic exchange lets only the first reply reach the
 * sink, even across threads. Later replies, and every reply on a Responder with empty state, do
 * nothing.
 */
#include <atomic>

#include "ipc/service.hpp"

namespace vatuno::ipc {

struct Responder::State {
    Sink sink;
    std::atomic<bool> answered{false};
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) {
    state_->sink = std::move(sink);
}

void Responder::reply(Reply reply) const {
    if (!state_ || state_->answered.exchange(true)) {
        return;
    }
    state_->sink(std::move(reply));
}

void Responder::resolve(Json value) const {
    reply({true, std::move(value)});
}

void Responder::resolve_bytes(Bytes bytes) const {
    reply({true, std::move(bytes)});
}

void Responder::reject(std::string text) const {
    reply({false, Json(std::move(text))});
}

} // namespace vatuno::ipc
