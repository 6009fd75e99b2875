#include "ipc/protocol.hpp"

#include "ipc/text.hpp"
#include <algorithm>
#include <charconv>
#include <cstring>

#include "ipc/words.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace vatuno::ipc {

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

std::string to_lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), lower);
    return out;
}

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
    return std::ranges::all_of(value, [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u == '\t' || (u >= 0x20 && u < 0x7f);
    });
}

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
    return std::all_of(
        text.begin() + 1, text.begin() + static_cast<std::ptrdiff_t>(colon), [&](char c) {
            return alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        });
}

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

Result<std::string> text_header(const HeaderList& headers, std::string_view name) {
    auto value = find_header(headers, name);
    if (!value) {
        return fail(format_text("missing {} header", name));
    }
    if (!is_visible_ascii(*value)) {
        return fail(format_text("{} header value must be a string", name));
    }
    return std::string(*value);
}

Result<std::uint32_t> id_header(const HeaderList& headers, std::string_view name) {
    auto text = text_header(headers, name);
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

Result<Call> parse_request(ProtocolRequest& request) {
    Call call;
    std::string_view path = request.path;
    call.command = percent_decode_lossy(path.empty() ? path : path.substr(1));

    std::string content_type = "application/octet-stream";
    if (auto value = find_header(request.headers, "Content-Type")) {
        auto essence = media_type_essence(*value);
        if (!essence) {
            return fail("unknown content type");
        }
        content_type = *essence;
    }

    auto key = text_header(request.headers, kInvokeKeyHeader);
    if (!key) {
        return fail(key.error());
    }
    call.invoke_key = std::move(*key);

    auto origin = find_header(request.headers, "Origin");
    if (!origin) {
        return fail("missing Origin header");
    }
    if (!is_visible_ascii(*origin)) {
        return fail("Origin header value must be a string");
    }
    if (!is_absolute_url(*origin)) {
        return fail("Origin header is not a valid URL");
    }
    call.origin = std::string(*origin);

    auto callback = id_header(request.headers, kCallbackHeader);
    if (!callback) {
        return fail(callback.error());
    }
    call.callback = *callback;
    auto error = id_header(request.headers, kErrorHeader);
    if (!error) {
        return fail(error.error());
    }
    call.error = *error;

    if (content_type == "application/octet-stream") {
        call.payload = std::move(request.body);
    } else if (content_type == "application/json") {
        auto payload = parse_json(std::string_view(
            reinterpret_cast<const char*>(request.body.data()), request.body.size()));
        if (!payload) {
            return fail(payload.error());
        }
        call.payload = std::move(*payload);
    } else {
        return fail(format_text("content type {} is not implemented", content_type));
    }

    for (auto& [name, value] : request.headers) {
        call.headers.emplace(to_lower(name), std::move(value));
    }
    return call;
}

} // namespace

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    return find_header(headers, name);
}

ProtocolCheck check_protocol_request(ProtocolRequest request) {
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
    auto call = parse_request(request);
    if (!call) {
        return text_response(500, call.error());
    }
    return std::move(*call);
}

HttpResponse protocol_reply(const Reply& reply) {
    HttpResponse response;
    response.headers.emplace_back(std::string(kResponseHeader), reply.ok ? "ok" : "error");
    if (const auto* bytes = std::get_if<Bytes>(&reply.value); bytes && reply.ok) {
        response.headers.emplace_back("Content-Type", "application/octet-stream");
        response.body = *bytes;
    } else {
        std::string text = bytes ? dump_json(JsonArray(bytes->begin(), bytes->end()))
                                 : dump_json(std::get<Json>(reply.value));
        response.headers.emplace_back("Content-Type", "application/json");
        response.body.assign(text.begin(), text.end());
    }
    return with_cors(std::move(response));
}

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
            break; // a trailing ";" is tolerated
        }
        if (token().empty() || i >= text.size() || text[i] != '=') {
            return std::nullopt;
        }
        ++i;
        if (i < text.size() && text[i] == '"') {
            ++i;
            while (i < text.size() && text[i] != '"') {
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
    return to_lower(type) + "/" + to_lower(subtype);
}

} // namespace vatuno::ipc
