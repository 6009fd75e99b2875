#pragma once
// The custom-protocol transport ("ipc://localhost/<command>"), independent of
// the web view: the checks a request goes through before it is routed, and the
// HTTP answer for a reply. The platform glue only moves bytes in and out.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ipc/call.hpp"
#include "util/text.hpp"

namespace vatuno::ipc {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    int status = 200;
    HeaderList headers; // "Content-Type" among them when there is a body
    Bytes body;

    // First header of that name (case-insensitive).
    std::optional<std::string_view> header(std::string_view name) const;
};

struct ProtocolRequest {
    std::string method;
    std::string path; // as in the address, still percent-encoded
    HeaderList headers;
    Bytes body;
    bool webview_exists = true;
};

// Either the call to route or the answer to send at once.
using ProtocolCheck = std::variant<Call, HttpResponse>;

// Every check, the body's included.
ProtocolCheck check_protocol_request(ProtocolRequest request);

// What the method and the headers decide, before the body is read: the call
// without its payload, and the body's media type.
struct ProtocolHead {
    Call call;
    std::string content_type;
};
using HeadCheck = std::variant<ProtocolHead, HttpResponse>;

// The checks of the method and the headers; the request's body is not read.
HeadCheck check_protocol_head(ProtocolRequest& request);

// Reads the body (at most kMaxCallBytes; a larger one is never read whole)
// into the call's payload; the answer to send when it cannot be read.
std::optional<HttpResponse> read_protocol_body(ProtocolHead& head, Bytes body);

// The answer to a body over kMaxCallBytes; `size` is how much was read.
HttpResponse body_too_large(std::size_t size);

// The answer to a routed call.
HttpResponse protocol_reply(Reply reply);

// The command name is percent-decoded with these; bytes that are not valid
// UTF-8 become U+FFFD.
using vatuno::percent_decode_lossy;
using vatuno::utf8_lossy;

// The essence ("type/subtype", lower case) of a media type, or nothing when the
// text is not a media type.
std::optional<std::string> media_type_essence(std::string_view text);

} // namespace vatuno::ipc
