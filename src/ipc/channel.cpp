/*
 * Holds reply values for a page to collect with the `fetch` command, and streams numbered messages
 * on a page's channel. begin_document and end_page keep each page's current document number and
 * drop held values of replaced or closed pages. hold stores a value under a random id, but only
 * for the current document and within the count and size limits; handle gives it back once, and
 * only to the same page, document and origin. One mutex guards all three maps. Copies of a sender
 * share one atomic counter, so their messages form a single index sequence.
 */
#include "ipc/channel.hpp"

#include "util/format.hpp"
#include <cctype>
#include <charconv>
#include <optional>

#include "ipc/router.hpp"
#include "ipc/words.hpp"
#include "util/random.hpp"

namespace vatuno::ipc {

namespace {

// About the memory a value takes: its texts and bytes, and a word or two for
// every other value.
std::size_t approximate_size(const Json& value) {
    // A rough estimate, not exact memory: a string "abc" counts 16+3 = 19, an array of two such
    // strings 16+19+19 = 54, and an object with member "k":"abc" counts 16 + (16+1+19) = 52.
    switch (value.kind()) {
    case boost::json::kind::string:
        return 16 + value.get_string().size();
    case boost::json::kind::array: {
        std::size_t size = 16;
        for (const Json& item : value.get_array()) {
            size += approximate_size(item);
        }
        return size;
    }
    case boost::json::kind::object: {
        std::size_t size = 16;
        for (const auto& member : value.get_object()) {
            size += 16 + member.key().size() + approximate_size(member.value());
        }
        return size;
    }
    default:
        return 16;
    }
}

std::size_t approximate_size(const Body& value) {
    // Raw bytes count only their length, with no per-value overhead.
    if (const auto* bytes = std::get_if<Bytes>(&value)) {
        return bytes->size();
    }
    return approximate_size(std::get<Json>(value));
}

// Accepts only a text made wholly of decimal digits that fits 32 bits: "", "12a", "-1", "+5" and
// "4294967296" all give nullopt.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    std::uint32_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::string_view ChannelService::name() const {
    return kChannelService;
}

bool ChannelService::handle(Invocation& call) {
    if (call.command != "fetch") {
        return false;
    }
    // Call headers are stored with lower-case names, so the header constant is lowered before the
    // lookup.
    std::string header(kChannelIdHeader);
    for (char& c : header) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    auto it = call.headers.find(header);
    auto id = it == call.headers.end() ? std::nullopt : parse_u32(it->second);
    if (!id) {
        call.responder.reject(format_text("missing or invalid {} header", kChannelIdHeader));
        return true;
    }
    std::optional<Body> value;
    {
        std::lock_guard lock(mutex_);
        // A mismatched owner leaves the entry in place, so a fetch by another document gets the
        // same "not found" as an unknown id. Document 0 is never issued, which excludes callers
        // that have no committed document.
        if (auto found = data_.find(*id);
            found != data_.end() && found->second.owner.page_id == call.caller.page_id &&
            found->second.owner.document == call.caller.document && call.caller.document != 0 &&
            same_origin(found->second.owner.origin, call.caller.origin)) {
            // The value is moved out and erased under the lock, so two concurrent fetches of one
            // id answer it at most once.
            value = std::move(found->second.value);
            data_.erase(found);
        }
    }
    if (!value) {
        call.responder.reject(format_text("channel data {} not found", *id));
    } else if (auto* bytes = std::get_if<Bytes>(&*value)) {
        call.responder.resolve_bytes(std::move(*bytes));
    } else {
        call.responder.resolve(std::move(std::get<Json>(*value)));
    }
    return true;
}

std::uint64_t ChannelService::begin_document(std::uint64_t page_id) {
    std::lock_guard lock(mutex_);
    // Replacing the page's number makes later hold calls from older documents fail the
    // current-document check.
    documents_.insert_or_assign(page_id, ++last_document_);
    // Values held for the page's earlier documents are dropped at once.
    std::erase_if(data_, [&](const auto& entry) { return entry.second.owner.page_id == page_id; });
    return last_document_;
}

void ChannelService::end_page(std::uint64_t page_id) {
    std::lock_guard lock(mutex_);
    documents_.erase(page_id);
    std::erase_if(data_, [&](const auto& entry) { return entry.second.owner.page_id == page_id; });
}

std::optional<std::uint32_t> ChannelService::hold(Body value, HeldOwner owner) {
    // The size is measured before taking the lock, which keeps the locked section short.
    const std::size_t bytes = approximate_size(value);
    std::lock_guard lock(mutex_);
    auto current = documents_.find(owner.page_id);
    if (current == documents_.end() || current->second != owner.document) {
        return std::nullopt;
    }
    std::size_t count = 0;
    std::size_t total = bytes;
    for (const auto& [id, held] : data_) {
        if (held.owner.document == owner.document) {
            ++count;
            total += held.bytes;
        }
    }
    // Only this document's entries are counted, and the total already includes the new value: 30
    // MB held plus a 3 MB value gives 33 MB, over the 32 MB limit, so nothing is held.
    if (count >= kMaxHeldResults || total > kMaxHeldBytes) {
        return std::nullopt;
    }
    // Random ids: a page cannot learn from its own ids which ones others hold.
    std::uint32_t id = 0;
    // Zero and ids already in use are drawn again.
    do {
        id = static_cast<std::uint32_t>(random_u64());
    } while (id == 0 || data_.contains(id));
    data_.emplace(id, Held{std::move(owner), std::move(value), bytes});
    return id;
}

std::size_t ChannelService::held() const {
    std::lock_guard lock(mutex_);
    return data_.size();
}

// Each constructed sender starts its own counter at 0; copies share it through the shared pointer.
ChannelSender::ChannelSender(ServiceHost& host, Caller caller, std::uint32_t id)
    : host_(&host), caller_(std::move(caller)), id_(id),
      next_index_(std::make_shared<std::atomic<std::uint32_t>>(0)) {}

Result<ChannelSender> ChannelSender::from_json(ServiceHost& host, const Caller& caller,
                                               const Json& value) {
    if (value.is_string()) {
        const std::string_view text(value.get_string().data(), value.get_string().size());
        if (text.starts_with(kChannelPrefix)) {
            if (auto id = parse_u32(text.substr(kChannelPrefix.size()))) {
                return ChannelSender(host, caller, *id);
            }
        }
    }
    return fail(format_text("invalid channel value: expected \"{}<id>\"", kChannelPrefix));
}

void ChannelSender::send(Json message) const {
    // fetch_add returns the value before the increment, so the first message has index 0; end
    // takes the next index, which tells the page how many messages came before it.
    Json envelope = {{"index", next_index_->fetch_add(1)}, {"message", std::move(message)}};
    host_->send_on_channel(caller_, id_, std::move(envelope));
}

void ChannelSender::end() const {
    Json envelope = {{"index", next_index_->fetch_add(1)}, {"end", true}};
    host_->send_on_channel(caller_, id_, std::move(envelope));
}

Responder ChannelSender::ending_with(Responder answer) const {
    // The lambda holds a copy of the sender that shares its counter, so the end marker always
    // takes the next index. The marker is sent before the reply is passed on.
    return Responder([sender = *this, answer = std::move(answer)](Reply reply) {
        sender.end();
        answer.reply(std::move(reply));
    });
}

} // namespace vatuno::ipc
