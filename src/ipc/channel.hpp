#pragma once
// Channels between the shell and a page:
// - ChannelService ("__SHELL_CHANNEL__", command "fetch") holds results that are
//   handed to a page through the channel instead of through a reply script.
//   A held result belongs to the document it was made for: only a fetch by
//   that document gets it, and it is dropped with the document;
// - ChannelSender streams numbered messages to a page-side `Channel`
//   ("__CHANNEL__:<id>"), ending with an `end` marker; every message a service
//   sends on a page's channel goes through it;
// - a channel message reaches the page as an answer to the channel's
//   callback (ipc/message.hpp's answer_text), and only the document that
//   made the call which opened the channel (ServiceHost::send_on_channel).
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ipc/service.hpp"

namespace vatuno::ipc {

// Whom a held result is for: the web view's page, the origin of the call that
// made it (an Origin header or a page address), and the document the call
// came from (see ChannelService::document).
struct HeldOwner {
    std::uint64_t page_id = 0;
    std::string origin;
    std::uint64_t document = 0;
};

class ChannelService final : public Service {
public:
    std::string_view name() const override;
    // `fetch` with the id in the "Shell-Channel-Id" header: answers the held
    // value once and forgets it. A fetch by another document, of this web
    // view or another, is answered exactly like an unknown id and takes
    // nothing.
    bool handle(Invocation& call) override;

    // A new document was committed in the page: its older documents' results
    // are dropped, and results of calls they made are no longer held. Returns
    // the new document's number, which no other document of any page ever
    // had; calls of that document carry it (Caller::document).
    std::uint64_t begin_document(std::uint64_t page_id);
    // The page's web view is gone: its results are dropped.
    void end_page(std::uint64_t page_id);

    // What one document may have held at once: a page that never collects
    // its results cannot make the shell keep more.
    static constexpr std::size_t kMaxHeldResults = 256;
    static constexpr std::size_t kMaxHeldBytes = 32 * 1024 * 1024;

    // Holds a value until its owner fetches it; returns its id, a random
    // number. Nothing is held when the owner's document is no longer current,
    // or when holding it would take the document past either limit; the
    // caller then hands the value over in its reply.
    std::optional<std::uint32_t> hold(Body value, HeldOwner owner);
    std::size_t held() const;

private:
    struct Held {
        HeldOwner owner;
        Body value;
        std::size_t bytes = 0; // about what the value takes
    };
    mutable std::mutex mutex_;
    std::uint64_t last_document_ = 0;
    std::map<std::uint64_t, std::uint64_t> documents_; // page id -> current document
    std::map<std::uint32_t, Held> data_;
};

// Sends messages on a page's `Channel`. Copies share one message counter.
class ChannelSender {
public:
    ChannelSender(ServiceHost& host, Caller caller, std::uint32_t id);

    // Reads a channel argument ("__CHANNEL__:<id>").
    static Result<ChannelSender> from_json(ServiceHost& host, const Caller& caller,
                                           const Json& value);

    std::uint32_t id() const { return id_; }
    // {"index": n, "message": message}
    void send(Json message) const;
    // {"index": n, "end": true}; the page drops the channel once it has every
    // message before n.
    void end() const;
    // A responder that sends the end marker just before it passes the answer
    // on: for a command whose channel lives only while the command runs, so
    // that the page drops its callback whichever way the command ends.
    Responder ending_with(Responder answer) const;

private:
    ServiceHost* host_;
    Caller caller_;
    std::uint32_t id_;
    std::shared_ptr<std::atomic<std::uint32_t>> next_index_;
};

} // namespace vatuno::ipc
