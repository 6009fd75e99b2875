/*
 * Checks a custom-protocol request and builds the HTTP answers it gets. check_protocol_request
 * runs check_protocol_head first, which checks the method and the webview and then runs parse_head
 * over the headers. It then runs read_protocol_body, which applies the size limit and stores the
 * body as raw bytes or parsed JSON. A failed check becomes an immediate plain-text answer; success
 * yields the Call to route. protocol_reply turns a Reply into the HTTP answer, and the page tells
 * success from failure through kResponseHeader, not the status.
 */
#include "ipc/protocol.hpp"

#include "util/format.hpp"
#include <algorithm>
#include <charconv>
#include <cstring>

#include "ipc/words.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace vatuno::ipc {

namespace {

// Linear scan; the first header whose name matches case-insensitively wins, and later duplicates
// are ignored.
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) {
            return std::string_view(value);
        }
    }
    return std::nullopt;
}

// Visible ASCII (and tab), the form a header value must have to be read as text.
bool is_visible_ascii(std::string_view value) {
    // Any byte of 0x80 or above fails, so a value with UTF-8 text such as "é" is refused, as are
    // control characters other than tab.
    return std::ranges::all_of(value, [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u == '\t' || (u >= 0x20 && u < 0x7f);
    });
}

// The HTTP token characters; media_type_essence uses them for types, subtypes, parameter names and
// unquoted values.
bool is_tchar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// scheme ":" rest, with a scheme as RFC 3986 defines it.
bool is_absolute_url(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return false;
    }
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(text[0])) {
        return false;
    }
    // Checks the characters between the first letter and the colon.
    return std::all_of(
        text.begin() + 1, text.begin() + static_cast<std::ptrdiff_t>(colon), [&](char c) {
            return alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        });
}

// Every answer gets these, errors included: any page may read it, and the page's script may read
// the ok/error marker header.
HttpResponse with_cors(HttpResponse response) {
    response.headers.emplace_back("Access-Control-Allow-Origin", "*");
    response.headers.emplace_back("Access-Control-Expose-Headers", std::string(kResponseHeader));
    return response;
}

HttpResponse text_response(int status, std::string_view text) {
    HttpResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "text/plain");
    response.body.assign(text.begin(), text.end());
    return with_cors(std::move(response));
}

// The headers the channel reads, found in one pass over the request's.
struct ChannelHeaders {
    const std::string* content_type = nullptr;
    const std::string* invoke_key = nullptr;
    const std::string* origin = nullptr;
    const std::string* callback = nullptr;
    const std::string* error = nullptr;

    // Holds pointers into `headers`, so the strings must not be moved or changed while these are
    // in use.
    explicit ChannelHeaders(const HeaderList& headers) {
        // The first header of each name counts.
        auto take = [](const std::string*& slot, const std::string& value) {
            if (!slot) {
                slot = &value;
            }
        };
        for (const auto& [name, value] : headers) {
            if (iequals(name, "Content-Type")) {
                take(content_type, value);
            } else if (iequals(name, kInvokeKeyHeader)) {
                take(invoke_key, value);
            } else if (iequals(name, "Origin")) {
                take(origin, value);
            } else if (iequals(name, kCallbackHeader)) {
                take(callback, value);
            } else if (iequals(name, kErrorHeader)) {
                take(error, value);
            }
        }
    }
};

// A missing header and a value with non-visible bytes fail with different texts naming the header.
Result<std::string_view> text_header(const std::string* value, std::string_view name) {
    if (!value) {
        return fail(format_text("missing {} header", name));
    }
    if (!is_visible_ascii(*value)) {
        return fail(format_text("{} header value must be a string", name));
    }
    return std::string_view(*value);
}

// Only plain decimal digits within uint32 range are accepted. "12" gives 12, while "", "+1", " 1",
// "1x" and "4294967296" are all refused.
Result<std::uint32_t> id_header(const std::string* value, std::string_view name) {
    auto text = text_header(value, name);
    if (!text) {
        return fail(text.error());
    }
    std::uint32_t id = 0;
    const char* end = text->data() + text->size();
    auto [ptr, ec] = std::from_chars(text->data(), end, id);
    if (text->empty() || ec != std::errc{} || ptr != end) {
        return fail(format_text("{} header value must be a numeric string", name));
    }
    return id;
}

// The essence of the common content types without building a string.
std::optional<std::string_view> plain_essence(std::string_view text) {
    // Exact matches only: "application/json; charset=utf-8" falls through to media_type_essence.
    for (std::string_view known : {"application/json", "application/octet-stream"}) {
        if (text == known) {
            return known;
        }
    }
    return std::nullopt;
}

Result<ProtocolHead> parse_head(ProtocolRequest& request) {
    ProtocolHead head;
    Call& call = head.call;
    std::string_view path = request.path;
    // Drops the first character (the leading "/") and percent-decodes, so "/plugin%3Aa%7Cb"
    // becomes "plugin:a|b". An empty path stays empty.
    call.command = percent_decode_lossy(path.empty() ? path : path.substr(1));

    const ChannelHeaders found(request.headers);
    // Owns the parsed essence so that `content_type` can view it until it is copied into the head.
    std::string essence_text;
    // A request without Content-Type is read as raw bytes.
    std::string_view content_type = "application/octet-stream";
    if (found.content_type) {
        if (auto plain = plain_essence(*found.content_type)) {
            content_type = *plain;
        } else if (auto essence = media_type_essence(*found.content_type)) {
            essence_text = std::move(*essence);
            content_type = essence_text;
        } else {
            // Checked before the other headers, so an unparsable type is the error reported first.
            return fail("unknown content type");
        }
    }

    auto key = text_header(found.invoke_key, kInvokeKeyHeader);
    if (!key) {
        return fail(key.error());
    }
    call.invoke_key = std::string(*key);

    if (!found.origin) {
        return fail("missing Origin header");
    }
    if (!is_visible_ascii(*found.origin)) {
        return fail("Origin header value must be a string");
    }
    if (!is_absolute_url(*found.origin)) {
        return fail("Origin header is not a valid URL");
    }
    call.origin = *found.origin;

    auto callback = id_header(found.callback, kCallbackHeader);
    if (!callback) {
        return fail(callback.error());
    }
    call.callback = *callback;
    auto error = id_header(found.error, kErrorHeader);
    if (!error) {
        return fail(error.error());
    }
    call.error = *error;

    // A well-formed but unsupported type such as "text/plain" is refused only after every other
    // header has passed.
    if (content_type != "application/octet-stream" && content_type != "application/json") {
        return fail(format_text("content type {} is not implemented", content_type));
    }
    head.content_type = std::string(content_type);

    // Must stay last: `found` points into these strings, and the values are moved out here. After
    // this, the request's header values should not be read.
    for (auto& [name, value] : request.headers) {
        call.headers.emplace(ascii_lowercase(name), std::move(value));
    }
    return head;
}

} // namespace

// Shared wording for an oversized request body; the limit is kMaxCallBytes.
std::string too_large_text(std::string_view what, std::size_t size) {
    return format_text("{} of {} bytes is larger than the channel's limit of {} bytes", what, size,
                       kMaxCallBytes);
}

HttpResponse body_too_large(std::size_t size) {
    return text_response(500, too_large_text("request body", size));
}

// A preflight OPTIONS request is answered 200 before any other check. Other non-POST methods get
// 405, a missing webview gets 500, and header failures get 500 with their text.
HeadCheck check_protocol_head(ProtocolRequest& request) {
    if (request.method == "OPTIONS") {
        HttpResponse response;
        response.headers.emplace_back("Access-Control-Allow-Headers", "*");
        return with_cors(std::move(response));
    }
    if (request.method != "POST") {
        return text_response(405, "only POST and OPTIONS are allowed");
    }
    if (!request.webview_exists) {
        return text_response(500, "failed to acquire webview reference");
    }
    auto head = parse_head(request);
    if (!head) {
        return text_response(500, head.error());
    }
    return std::move(*head);
}

// The size is checked before anything else. Raw bytes become the payload unchanged. Otherwise the
// content type can only be JSON, since parse_head refused every other type, so the body is parsed
// and a parse error is answered with 500.
std::optional<HttpResponse> read_protocol_body(ProtocolHead& head, Bytes body) {
    if (body.size() > kMaxCallBytes) {
        return body_too_large(body.size());
    }
    if (head.content_type == "application/octet-stream") {
        head.call.payload = std::move(body);
        return std::nullopt;
    }
    auto payload =
        parse_json(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    if (!payload) {
        return text_response(500, payload.error());
    }
    head.call.payload = std::move(*payload);
    return std::nullopt;
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    return find_header(headers, name);
}

// Combines the two stages; the header stage borrows the request, then its body is moved into the
// body stage.
ProtocolCheck check_protocol_request(ProtocolRequest request) {
    auto head = check_protocol_head(request);
    if (auto* answer = std::get_if<HttpResponse>(&head)) {
        return std::move(*answer);
    }
    auto& checked = std::get<ProtocolHead>(head);
    if (auto answer = read_protocol_body(checked, std::move(request.body))) {
        return std::move(*answer);
    }
    return std::move(checked.call);
}

// The status stays 200 even for an error reply. An ok byte result is sent raw as octet-stream.
// Rejected bytes become a JSON array of numbers, so bytes {1, 2} give "[1,2]". Any other value is
// written as JSON.
HttpResponse protocol_reply(Reply reply) {
    HttpResponse response;
    // Four headers at most: the marker, Content-Type and the two CORS headers.
    response.headers.reserve(4);
    response.headers.emplace_back(std::string(kResponseHeader), reply.ok ? "ok" : "error");
    if (auto* bytes = std::get_if<Bytes>(&reply.value); bytes && reply.ok) {
        response.headers.emplace_back("Content-Type", "application/octet-stream");
        response.body = std::move(*bytes);
    } else {
        std::string text;
        if (bytes) {
            text = dump_json(JsonArray(bytes->begin(), bytes->end()));
        } else {
            const Json& value = std::get<Json>(reply.value);
            if (const auto* string = value.if_string()) {
                // Two extra bytes cover the quotes; escapes may still grow the buffer.
                text.reserve(string->size() + 2); // a long text is written once
            }
            append_json(text, value);
        }
        response.headers.emplace_back("Content-Type", "application/json");
        response.body.assign(text.begin(), text.end());
    }
    return with_cors(std::move(response));
}

// Trims outer spaces and tabs, then reads token "/" token, then any parameters, and lower-cases
// the result. For example, " Text/HTML ; charset=\"utf-8\" " gives "text/html". Whitespace around
// the "/" makes the text invalid.
std::optional<std::string> media_type_essence(std::string_view text) {
    auto is_ows = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && is_ows(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_ows(text.back())) {
        text.remove_suffix(1);
    }
    std::size_t i = 0;
    auto token = [&] {
        std::size_t start = i;
        while (i < text.size() && is_tchar(text[i])) {
            ++i;
        }
        return text.substr(start, i - start);
    };
    auto type = token();
    if (type.empty() || i >= text.size() || text[i] != '/') {
        return std::nullopt;
    }
    ++i;
    auto subtype = token();
    if (subtype.empty()) {
        return std::nullopt;
    }
    // Parameters: *( OWS ";" OWS name "=" ( token / quoted-string ) )
    while (i < text.size()) {
        while (i < text.size() && is_ows(text[i])) {
            ++i;
        }
        if (i >= text.size() || text[i] != ';') {
            return std::nullopt;
        }
        ++i;
        while (i < text.size() && is_ows(text[i])) {
            ++i;
        }
        if (i >= text.size()) {
            // Stops at a ";" with nothing after it, so "a/b;" is accepted.
            break; // a trailing ";" is tolerated
        }
        if (token().empty() || i >= text.size() || text[i] != '=') {
            return std::nullopt;
        }
        ++i;
        if (i < text.size() && text[i] == '"') {
            ++i;
            while (i < text.size() && text[i] != '"') {
                // A backslash skips the character after it. If the backslash is the last
                // character, i passes the end and the text is refused as unterminated.
                i += text[i] == '\\' ? 2 : 1;
            }
            if (i >= text.size()) {
                return std::nullopt;
            }
            ++i;
        } else if (token().empty()) {
            return std::nullopt;
        }
    }
    return ascii_lowercase(type) + "/" + ascii_lowercase(subtype);
}

} // namespace vatuno::ipc
