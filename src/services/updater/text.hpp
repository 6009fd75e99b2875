#pragma once
// Small text helpers for building messages (g++ 12 has no <format>).
#include <concepts>
#include <string>
#include <string_view>

namespace vatuno::updater {

inline void append_piece(std::string& out, std::string_view s) {
    out += s;
}
inline void append_piece(std::string& out, char c) {
    out += c;
}
template <std::integral T>
requires(!std::same_as<T, char> && !std::same_as<T, bool>) void append_piece(std::string& out,
                                                                             T value) {
    out += std::to_string(value);
}

template <class... Parts> std::string cat(const Parts&... parts) {
    std::string out;
    (append_piece(out, parts), ...);
    return out;
}

// Decimal with leading zeros up to `width` digits.
inline std::string zero_pad(long long value, std::size_t width) {
    std::string digits = std::to_string(value);
    return digits.size() >= width ? digits : std::string(width - digits.size(), '0') + digits;
}

// UTF-8 well-formedness (no overlong forms, no surrogates).
bool is_utf8(std::string_view s);

} // namespace vatuno::updater
