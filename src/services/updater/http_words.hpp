#pragma once
// Pure rules of the updater's HTTP requests: header checks, Content-Length,
// status texts, the version's percent-encoding.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vatuno::updater {

inline constexpr std::string_view kUserAgent = "shell-updater/2.10.0";
inline constexpr std::string_view kInvalidHeaderName = "invalid HTTP header name";
inline constexpr std::string_view kInvalidHeaderValue = "failed to parse header value";

// RFC 9110 token characters, at least one.
bool valid_header_name(std::string_view name);
// No control bytes other than tab.
bool valid_header_value(std::string_view value);
// Standard reason phrase of a status code; empty when there is none.
std::string_view reason_phrase(long status);
// "404 Not Found"; "599 <unknown status code>".
std::string status_text(long status);
// Content-Length as an unsigned 64-bit decimal (one leading "+" allowed);
// nullopt for a missing or malformed value.
std::optional<std::uint64_t> content_length_value(std::optional<std::string_view> header);
// Control bytes, "+", 0x7F and every byte above 0x7F become %XX.
std::string percent_encode_version(std::string_view version);

} // namespace vatuno::updater
