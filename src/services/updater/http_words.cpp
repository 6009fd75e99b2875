/*
 * Pure helpers for the updater's HTTP requests that depend only on their arguments: header-name
 * and header-value checks, reason phrases and status texts, a strict Content-Length reader and a
 * percent-encoder for the version string. status_text builds on reason_phrase.
 * content_length_value is what http_curl's framing_length uses to decide whether a final response
 * announces its body's length, so how strict it is decides which bodies are cut at an announced
 * length and which run to the connection's end.
 */
#include "services/updater/http_words.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "util/format.hpp"

namespace vatuno::updater {

bool valid_header_name(std::string_view name) {
    constexpr std::string_view specials = "!#$%&'*+-.^_`|~";
    // The empty check comes first because all_of over no characters would be true. Any byte
    // outside letters, digits and the specials fails the name, so a blank, a colon or a byte above
    // 0x7F makes it invalid.
    return !name.empty() && std::ranges::all_of(name, [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               specials.find(c) != std::string_view::npos;
    });
}

bool valid_header_value(std::string_view value) {
    return std::ranges::none_of(value, [](char c) {
        const auto b = static_cast<unsigned char>(c);
        // Only C0 controls other than tab, and 0x7F, are refused; bytes from 0x80 up pass, so
        // UTF-8 values are accepted. For example "a\tb" passes and "a\r\nb" fails at the CR.
        return (b < 0x20 && b != '\t') || b == 0x7F;
    });
}

std::string_view reason_phrase(long status) {
    static constexpr std::array<std::pair<long, std::string_view>, 63> table{{
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
        {425, "Too Early"},
        {0, ""},
    }};
    // The search is linear, so the entries need no order, and 425 at the end is still found. The
    // zero entry is skipped by the code != 0 test, so status 0 gives an empty view, as does any
    // unlisted code.
    for (const auto& [code, text] : table) {
        if (code == status && code != 0) {
            return text;
        }
    }
    return {};
}

std::string status_text(long status) {
    // Status 0 also falls back to the fixed text, giving "0 <unknown status code>", because
    // reason_phrase never matches the zero entry.
    std::string_view reason = reason_phrase(status);
    return format_text("{} {}", status,
                       reason.empty() ? std::string_view("<unknown status code>") : reason);
}

std::optional<std::uint64_t> content_length_value(std::optional<std::string_view> header) {
    if (!header) {
        return std::nullopt;
    }
    std::string_view v = *header;
    // The header must be readable text: tabs, blanks and visible ASCII.
    if (!std::ranges::all_of(v, [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); })) {
        // Blanks and tabs pass this check but not the digit loop, so " 12" is refused. The caller
        // in http_curl has already trimmed surrounding whitespace from the value.
        return std::nullopt;
    }
    // Only one plus is dropped: "++5" leaves "+5", which the digit loop then refuses.
    if (v.starts_with('+')) {
        v.remove_prefix(1);
    }
    if (v.empty()) {
        // A lone "+" or an empty header ends here instead of reading as 0.
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : v) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The check is made before multiplying. With value 1844674407370955161 and digit 6,
        // (UINT64_MAX - 6) / 10 is 1844674407370955160, so the number is refused. Digit 5 still
        // fits and yields exactly UINT64_MAX.
        if (value > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

std::string percent_encode_version(std::string_view version) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : version) {
        const auto b = static_cast<unsigned char>(c);
        // Each escaped byte becomes "%" followed by two uppercase hex digits of its value. For
        // example "1.0+b" becomes "1.0%2Bb", and a byte 0xC3 becomes "%C3".
        if (b < 0x20 || b == '+' || b >= 0x7F) {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace vatuno::updater
