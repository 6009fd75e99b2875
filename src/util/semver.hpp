#pragma once
// Semantic versions (semver.org, version 2.0.0): MAJOR.MINOR.PATCH with an
// optional pre-release ("-" + dot-separated identifiers) and optional build
// metadata ("+" + dot-separated identifiers).
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vatuno {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;   // the pre-release identifiers as written, "" for none
    std::string build; // the build metadata as written, "" for none

    // The whole text must be a version: no leading "v", no surrounding blanks.
    // An error names the part at fault ("invalid leading zero in minor version
    // number", "unexpected character 'x' after patch version number").
    static Result<SemVer> parse(std::string_view text);

    // "1.0.2", "1.0.0-rc.1+build.5".
    std::string to_string() const;

    // Equal in every part, build metadata included.
    bool operator==(const SemVer&) const = default;
};

// Precedence as semver.org orders it: major, minor and patch numerically, then
// the pre-release (none above any; identifiers one by one, numeric ones by value
// and below alphanumeric ones, alphanumeric ones by ASCII bytes, a prefix list
// below the longer one). Build metadata is ignored.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

// Precedence, then build metadata: none below any, otherwise its identifiers
// by the same rule as the pre-release ones (numeric values that are equal but
// written with different leading zeros order by length, so that only equal
// versions compare equal).
std::strong_ordering compare_with_build(const SemVer& a, const SemVer& b);

} // namespace vatuno
