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

// Error propagation, for as long as the standard library (GCC 12) has no
// `and_then`/`transform` on std::expected. Both forms work on any
// std::expected and return its error unchanged from the enclosing function,
// whose own std::expected must take that error type:
//
//     VATUNO_TRY(key, parse_key(text));   // `key` is the value: auto key = *result
//     VATUNO_TRY_VOID(flush(file));       // a Result<void>, or a value not needed
//
// A caller that adds context to the error ("invalid port: " + error) writes
// the check by hand.
#define VATUNO_TRY_CONCAT_(a, b) a##b
#define VATUNO_TRY_NAME_(line) VATUNO_TRY_CONCAT_(vatuno_try_, line)
#define VATUNO_TRY(var, expr) VATUNO_TRY_IMPL_(var, expr, VATUNO_TRY_NAME_(__LINE__))
#define VATUNO_TRY_IMPL_(var, expr, tmp)                                                           \
    auto tmp = (expr);                                                                             \
    if (!tmp) {                                                                                    \
        return std::unexpected(std::move(tmp).error());                                            \
    }                                                                                              \
    auto var = std::move(*tmp)
#define VATUNO_TRY_VOID(expr)                                                                      \
    do {                                                                                           \
        if (auto vatuno_try_ = (expr); !vatuno_try_) {                                             \
            return std::unexpected(std::move(vatuno_try_).error());                                \
        }                                                                                          \
    } while (false)
