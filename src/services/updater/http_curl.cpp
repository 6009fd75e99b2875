// The updater's GET over libcurl; built into the network module only.
#include "services/updater/http_client.hpp"

#include <algorithm>
#include <cctype>
#include <climits>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "services/updater/http_words.hpp"
#include "util/format.hpp"
#include "util/text.hpp"

namespace vatuno::updater {
namespace {

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    const BodySink* sink = nullptr;
    CURL* curl = nullptr;
    HttpResponseHead current; // the response whose head is being read
    HttpResponseHead final_head;
    bool head_complete = false; // a non-interim, non-redirect head has ended
    bool current_has_location = false;
    bool follow_redirects = true;
    bool aborted = false;
    // The body's length when the final head announces one that frames it: a
    // valid Content-Length without Transfer-Encoding. curl is told to ignore
    // the header (its own reading accepts "1a0" as 1 and fails on a lone "+"),
    // so the body ends here, or at the connection's end when there is none.
    std::optional<std::uint64_t> expected;
    std::uint64_t received = 0;
    bool complete = false; // the announced length has arrived; curl was stopped
    // A transfer coding of the final head that curl would undo (see
    // foreign_transfer_coding); the transfer was stopped before its body.
    std::optional<std::string> refused_coding;
};

// The first transfer coding of a head other than chunked. curl undoes gzip,
// deflate and the like whether or not they were asked for, so that a few
// hundred kilobytes on the wire become hundreds of megabytes in the sink:
// only chunked is accepted, and the bytes the sink counts are the bytes
// received.
std::optional<std::string> foreign_transfer_coding(const HttpResponseHead& head) {
    for (const auto& [name, value] : head.headers) {
        if (!iequals(name, "Transfer-Encoding")) {
            continue;
        }
        std::string_view rest = value;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            std::string_view coding = rest.substr(0, comma);
            coding = trim_ows(coding.substr(0, coding.find(';')));
            if (!coding.empty() && !iequals(coding, "chunked")) {
                return std::string(coding);
            }
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    return std::nullopt;
}

// Reads the framing length of a final head (see Transfer::expected).
std::optional<std::uint64_t> framing_length(const HttpResponseHead& head) {
    if (head.status == 204 || head.status == 304 || head.header("Transfer-Encoding")) {
        return std::nullopt;
    }
    return content_length_value(head.header("Content-Length"));
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        t->current = {};
        t->current_has_location = false;
        std::size_t sp = line.find(' ');
        if (sp != std::string_view::npos) {
            long code = 0;
            for (std::size_t i = sp + 1; i < line.size() && std::isdigit(line[i]); ++i) {
                code = code * 10 + (line[i] - '0');
            }
            t->current.status = code;
        }
    } else if (line == "\r\n" || line == "\n") {
        const long code = t->current.status;
        const bool interim = code >= 100 && code < 200;
        const bool redirect =
            code >= 300 && code < 400 && t->current_has_location && t->follow_redirects;
        if (!interim && !redirect) {
            t->final_head = t->current;
            t->head_complete = true;
            if (auto coding = foreign_transfer_coding(t->final_head)) {
                t->refused_coding = std::move(*coding);
                return 0;
            }
            t->expected = framing_length(t->final_head);
            if (t->expected == 0) {
                // Nothing follows; stop before curl waits for the connection's end.
                t->complete = true;
                return 0;
            }
        }
    } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        std::string value(trim_ows(line.substr(colon + 1)));
        if (iequals(name, "location")) {
            t->current_has_location = true;
        }
        t->current.headers.emplace_back(std::move(name), std::move(value));
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (!t->head_complete) {
        // Body of an interim or redirect answer that curl hands on anyway.
        return n;
    }
    std::size_t take = n;
    if (t->expected) {
        take = static_cast<std::size_t>(std::min<std::uint64_t>(n, *t->expected - t->received));
    }
    t->received += take;
    if (take > 0 && t->sink && *t->sink &&
        !(*t->sink)(t->final_head, {reinterpret_cast<const std::uint8_t*>(data), take})) {
        t->aborted = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (t->expected && t->received == *t->expected) {
        // Anything after the announced length is not part of this body.
        t->complete = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

} // namespace

HttpResult http_get(const HttpRequest& request, const BodySink& sink) {
    global_init();
    HttpResult result;
    if (request.timeout_ms == 0) {
        // A limit of nothing has passed before the request could go out (curl
        // would read 0 as no limit at all).
        result.error = HttpError{HttpError::Kind::Send, send_error_text(request.url)};
        return result;
    }
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        result.error = HttpError{HttpError::Kind::Send, send_error_text(request.url)};
        return result;
    }
    CURL* c = curl.get();
    Transfer t;
    t.sink = &sink;
    t.curl = c;

    // Every answer, a redirect's included, must end where its body ends even
    // though curl does not read Content-Length (see Transfer::expected): ask
    // the server to close the connection after it. The connection is the
    // transport's business, so a caller's "Connection" header gives way.
    HeaderList lines;
    for (const auto& pair : request.headers) {
        if (!iequals(pair.first, "Connection")) {
            lines.push_back(pair);
        }
    }
    lines.emplace_back("Connection", "close");
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& [name, value] : lines) {
        // "Name;" is curl's way to send a header with an empty value.
        std::string line =
            value.empty() ? format_text("{};", name) : format_text("{}: {}", name, value);
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (next == nullptr) {
            result.error = HttpError{HttpError::Kind::Send, send_error_text(request.url)};
            return result;
        }
        (void)headers.release();
        headers.reset(next);
    }
    // Never let curl add "Expect" or "Accept" of its own.
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR,
                     request.allow_insecure_redirects ? "http,https" : "https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024L);
    curl_easy_setopt(c, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    // No content coding is asked for or undone, and of the transfer codings
    // only chunked is undone (on_header refuses the others).
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, nullptr);
    curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(c, CURLOPT_HTTP_TRANSFER_DECODING, 1L);
    // A proxy's reply to CONNECT (its refusal, or the "200" that opens the
    // tunnel) is not the server's answer: it never reaches on_header, so a
    // tunnel that is refused or fails is a send error like any connection.
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (request.timeout_ms) {
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(std::min<std::uint64_t>(*request.timeout_ms, LONG_MAX)));
    }
    // An empty proxy text turns curl's environment lookup off completely.
    curl_easy_setopt(c, CURLOPT_PROXY, request.proxy ? request.proxy->c_str() : "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, request.tls.accept_invalid_certs ? 0L : 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST,
                     request.tls.accept_invalid_certs || request.tls.accept_invalid_hostnames ? 0L
                                                                                              : 2L);
    curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYPEER, request.tls.accept_invalid_certs ? 0L : 1L);
    curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYHOST,
                     request.tls.accept_invalid_certs || request.tls.accept_invalid_hostnames ? 0L
                                                                                              : 2L);
    if (!request.tls.ca_file.empty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, request.tls.ca_file.c_str());
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(c, CURLOPT_PROXY_CAINFO, request.tls.ca_file.c_str());
    }
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

    const CURLcode code = curl_easy_perform(c);
    result.head = t.final_head;
    if (t.refused_coding) {
        result.error =
            HttpError{HttpError::Kind::Body,
                      format_text("{}: unsupported transfer coding `{}` (only chunked is accepted)",
                                  kBodyError, *t.refused_coding)};
        return result;
    }
    if (t.complete) {
        return result;
    }
    if (code == CURLE_OK && t.expected && t.received < *t.expected) {
        // The connection ended before the announced length.
        result.error = HttpError{HttpError::Kind::Body, std::string(kBodyError)};
        return result;
    }
    if (code == CURLE_OK) {
        if (!t.head_complete) {
            long status = 0;
            curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
            result.head.status = status;
        }
        return result;
    }
    if (t.aborted) {
        result.error = HttpError{HttpError::Kind::Aborted, {}};
    } else if (t.head_complete) {
        result.error = HttpError{HttpError::Kind::Body, std::string(kBodyError)};
    } else {
        result.error = HttpError{HttpError::Kind::Send, send_error_text(request.url)};
    }
    return result;
}

} // namespace vatuno::updater
