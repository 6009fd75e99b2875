#pragma once
// One GET (over libcurl, in the updater's network module) with the updater's rules: explicit proxy
// (never curl's own environment handling; a proxy's reply to CONNECT is never taken for the
// server's), certificate and host-name checks against the system trust store unless lifted, the
// body handed over piece by piece as it was received (no transfer coding but chunked, no content
// coding undone).
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vatuno::updater {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct TlsOptions {
    bool accept_invalid_certs = false;
    bool accept_invalid_hostnames = false;
    // Extra trust anchors (PEM file) in place of the system store; empty for
    // the system store. Set only by code that embeds the updater, never from
    // settings or pages.
    std::string ca_file;
};

struct HttpRequest {
    std::string url;
    HeaderList headers; // sent as given (the caller adds Accept)
    std::optional<std::uint64_t> timeout_ms;
    std::optional<std::string> proxy; // nullopt: direct
    TlsOptions tls;
    bool allow_insecure_redirects = false; // https may redirect to http
};

struct HttpResponseHead {
    long status = 0;
    HeaderList headers; // of the final response, names as received
    // First value of a header (names compare without regard to case).
    std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpError {
    enum class Kind { Send, Body, Aborted } kind;
    std::string text;
};

// Called for every piece of the final response's body; false stops the
// transfer (the result is then an Aborted error).
using BodySink = std::function<bool(const HttpResponseHead&, std::span<const std::uint8_t>)>;

struct HttpResult {
    HttpResponseHead head;
    std::optional<HttpError> error;
};

// Built into the updater's network module only: the program reaches it
// through load_io_module (io_module.hpp).
HttpResult http_get(const HttpRequest& request, const BodySink& sink);

// "error sending request for url (...)"
std::string send_error_text(std::string_view url);
inline constexpr std::string_view kBodyError = "request or response body error";

} // namespace vatuno::updater
