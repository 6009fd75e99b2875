#pragma once
// Semantic versions (SemVer 2.0.0 syntax) with the updater's ordering, in
// which build metadata counts as well.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vatuno::updater {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;   // dot-separated identifiers, empty when none
    std::string build; // dot-separated identifiers, empty when none

    static Result<Version> parse(std::string_view text);
    std::string to_string() const;

    // Major, minor, patch, pre-release (SemVer precedence), then build metadata
    // (none below any; identifiers compared like pre-release ones).
    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
    friend bool operator==(const Version& a, const Version& b) = default;
};

} // namespace vatuno::updater
