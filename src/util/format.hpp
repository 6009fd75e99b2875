#pragma once
// format_text("a {} b {}", x, y): each "{}" is filled with the next argument,
// in order (g++ 12 has no <format>). Arguments: text, single characters,
// integers and bool. A "{}" beyond the last argument stays as it is.
#include <concepts>
#include <string>
#include <string_view>

namespace vatuno {

namespace detail {
inline std::string to_text(std::string_view value) {
    return std::string(value);
}
inline std::string to_text(const char* value) {
    return value;
}
inline std::string to_text(const std::string& value) {
    return value;
}
inline std::string to_text(char value) {
    return std::string(1, value);
}
inline std::string to_text(bool value) {
    return value ? "true" : "false";
}
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) std::string to_text(T value) {
    return std::to_string(value);
}
} // namespace detail

template <class... Args> std::string format_text(std::string_view pattern, const Args&... args) {
    const std::string parts[] = {detail::to_text(args)..., std::string()};
    std::string out;
    out.reserve(pattern.size() + 32);
    std::size_t next = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' &&
            next < sizeof...(Args)) {
            out += parts[next++];
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

} // namespace vatuno
