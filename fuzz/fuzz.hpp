#pragma once
// Shared helpers of the fuzz targets. Each target defines
// LLVMFuzzerTestOneInput; the same source links either with the AFL++ driver
// (the fuzzing tree) or with replay_main.cpp (ordinary builds, where ctest
// replays the saved corpus).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace vatuno::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Splits the input at NUL bytes into at most `parts` pieces; the last piece
// keeps any further NULs.
inline std::vector<std::string_view> split(std::string_view text, std::size_t parts) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < parts) {
        std::size_t nul = text.find('\0');
        if (nul == std::string_view::npos)
            break;
        out.push_back(text.substr(0, nul));
        text.remove_prefix(nul + 1);
    }
    out.push_back(text);
    while (out.size() < parts)
        out.emplace_back();
    return out;
}

// A property that every input must keep; a broken one is a finding.
[[noreturn]] inline void broken(const char* what) {
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
}

} // namespace vatuno::fuzz

#define VATUNO_FUZZ_CHECK(condition)                                                               \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::vatuno::fuzz::broken(#condition);                                                    \
    } while (0)
