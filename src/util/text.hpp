#pragma once
// Byte-level text helpers shared by the modules that take text from outside:
// ASCII case folding, hex digits, UTF-8 checks and repair, percent-decoding.
#include <string>
#include <string_view>

namespace vatuno {

// ASCII case folding, independent of the locale: bytes other than A-Z are
// left as they are.
constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lowercase(std::string_view text);
// True when `a` and `b` are equal up to ASCII case.
bool iequals(std::string_view a, std::string_view b);

// The value of a hex digit (either case), or -1.
int hex_value(char c);

// True when `bytes` is well-formed UTF-8.
bool utf8_valid(std::string_view bytes);

// `bytes` as valid UTF-8, each invalid sequence (maximal subpart) replaced by
// U+FFFD, as browsers decode.
std::string utf8_lossy(std::string_view bytes);

// Percent-decodes `text` ("%" + two hex digits; "+" stays "+", any other "%"
// stays as it is), then repairs the bytes with utf8_lossy().
std::string percent_decode_lossy(std::string_view text);

} // namespace vatuno
