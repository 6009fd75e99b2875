#pragma once
// Errors are values: every fallible operation returns Result<T>, whose error is
// the text that reaches the user (a page, the error stream).
#include <expected>
#include <string>
#include <utility>

namespace vatuno {

template <class T> using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

} // namespace vatuno
