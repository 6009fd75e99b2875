#pragma once
// Byte-level text helpers shared by the modules that take text from outside:
// hex digits, UTF-8 repair and percent-decoding.
#include <string>
#include <string_view>

namespace vatuno {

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
