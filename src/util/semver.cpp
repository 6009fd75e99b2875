/*
 * Parses version strings of the form major.minor.patch[-pre][+build] into a SemVer, prints them
 * back and orders them. SemVer::parse walks one string_view, `rest`, which the helpers advance
 * only past text they accept, so an error can name the first character left over. Pre-release and
 * build identifiers are kept as their dotted text and split again at each comparison.
 * compare_precedence ignores build metadata; compare_with_build uses it only to break that order's
 * ties.
 */
#include "util/semver.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

namespace vatuno {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool all_digits(std::string_view s) {
    return std::ranges::all_of(s, is_digit);
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Names the first character not consumed, or the end of input, for the error messages.
std::string describe(std::string_view rest) {
    return rest.empty() ? std::string("unexpected end of input")
                        : "unexpected character '" + std::string(1, rest.front()) + "'";
}

// The digits at the start of `rest`, which moves past them.
Result<std::uint64_t> parse_number(std::string_view& rest, std::string_view what) {
    std::size_t len = 0;
    while (len < rest.size() && is_digit(rest[len])) {
        ++len;
    }
    if (len == 0) {
        return fail(describe(rest) + " while parsing " + std::string(what));
    }
    // A single "0" is accepted; "01" is not.
    if (len > 1 && rest[0] == '0') {
        return fail("invalid leading zero in " + std::string(what));
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < len; ++i) {
        const auto digit = std::uint64_t(rest[i] - '0');
        // Rejects a digit that would carry value*10+digit past UINT64_MAX: with value
        // 1844674407370955161, digit 5 gives exactly 18446744073709551615 while digit 6 fails.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return fail("value of " + std::string(what) + " exceeds u64::MAX");
        }
        value = value * 10 + digit;
    }
    rest.remove_prefix(len);
    return value;
}

// The dot-separated identifiers at the start of `rest`, which moves past them.
// Numeric ones may not have leading zeros unless `leading_zeros` allows it
// (build metadata).
Result<std::string> parse_identifiers(std::string_view& rest, std::string_view what,
                                      bool leading_zeros) {
    std::size_t len = 0;
    // Takes the longest run of identifier characters and dots, then checks each dot-separated
    // segment of it.
    while (len < rest.size() && (is_identifier_char(rest[len]) || rest[len] == '.')) {
        ++len;
    }
    const std::string_view list = rest.substr(0, len);
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = list.find('.', start);
        const std::string_view id = list.substr(start, dot - start);
        if (id.empty()) {
            // An empty last segment with input still after it means a disallowed character stopped
            // the scan: "alpha.!" reports unexpected character '!', while "alpha." at the end of
            // input reports an empty segment.
            if (start == list.size() && start < rest.size()) {
                return fail(describe(rest.substr(start)) + " while parsing " + std::string(what));
            }
            return fail("empty identifier segment in " + std::string(what));
        }
        if (!leading_zeros && id.size() > 1 && id[0] == '0' && all_digits(id)) {
            return fail("invalid leading zero in " + std::string(what));
        }
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    rest.remove_prefix(len);
    return std::string(list);
}

// Numeric identifiers by value (leading zeros aside, then by length), below
// alphanumeric ones, which compare by ASCII bytes.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool an = all_digits(a);
    const bool bn = all_digits(b);
    if (an && bn) {
        // With leading zeros stripped (all zeros leave an empty view), the longer remainder is the
        // larger number and equal lengths compare digit by digit; a full tie goes to the original
        // length, so "1" < "01" and "0" < "00".
        const std::string_view av = a.substr(std::min(a.find_first_not_of('0'), a.size()));
        const std::string_view bv = b.substr(std::min(b.find_first_not_of('0'), b.size()));
        if (auto c = av.size() <=> bv.size(); c != 0) {
            return c;
        }
        if (auto c = av <=> bv; c != 0) {
            return c;
        }
        return a.size() <=> b.size();
    }
    if (an != bn) {
        // Numeric identifiers rank below alphanumeric ones: "1" < "alpha".
        return an ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    // Plain byte order, so upper case sorts first: "Beta" < "alpha".
    return a <=> b;
}

// Identifier lists one by one; a list that is a prefix of the other is smaller.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    while (true) {
        const std::size_t ad = a.find('.');
        const std::size_t bd = b.find('.');
        if (auto c = compare_identifier(a.substr(0, ad), b.substr(0, bd)); c != 0) {
            return c;
        }
        const bool a_end = ad == std::string_view::npos;
        const bool b_end = bd == std::string_view::npos;
        if (a_end || b_end) {
            // Once either list runs out after equal identifiers, the one that ended is smaller:
            // "alpha" < "alpha.1"; both ending means equal.
            return b_end <=> a_end;
        }
        a.remove_prefix(ad + 1);
        b.remove_prefix(bd + 1);
    }
}

} // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
    if (text.empty()) {
        return fail("empty string, expected a semver version");
    }
    std::string_view rest = text;
    SemVer v;
    // Pointers and names in step, so one loop fills each part and its errors name it.
    std::uint64_t* const parts[] = {&v.major, &v.minor, &v.patch};
    const std::string_view names[] = {"major version number", "minor version number",
                                      "patch version number"};
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (rest.empty() || rest.front() != '.') {
                return fail(describe(rest) + " while parsing " + std::string(names[i]));
            }
            rest.remove_prefix(1);
        }
        Result<std::uint64_t> n = parse_number(rest, names[i]);
        if (!n) {
            return fail(n.error());
        }
        *parts[i] = *n;
    }
    // A pre-release can only come before build metadata; in "1.0.0+b-c" the '-' belongs to the
    // build text "b-c".
    if (rest.starts_with('-')) {
        rest.remove_prefix(1);
        Result<std::string> pre = parse_identifiers(rest, "pre-release identifier", false);
        if (!pre) {
            return fail(pre.error());
        }
        v.pre = std::move(*pre);
    }
    if (rest.starts_with('+')) {
        rest.remove_prefix(1);
        Result<std::string> build = parse_identifiers(rest, "build metadata", true);
        if (!build) {
            return fail(build.error());
        }
        v.build = std::move(*build);
    }
    // Anything left over is reported after the last part read: "1.2.3 x" gives "unexpected
    // character ' ' after patch version number".
    if (!rest.empty()) {
        const char* after = !v.build.empty() ? "build metadata"
                            : !v.pre.empty() ? "pre-release identifier"
                                             : "patch version number";
        return fail(describe(rest) + " after " + after);
    }
    return v;
}

std::string SemVer::to_string() const {
    std::string out =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) {
        out += "-" + pre;
    }
    if (!build.empty()) {
        out += "+" + build;
    }
    return out;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
    if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
        c != 0) {
        return c;
    }
    // Without a pre-release a version ranks higher: 1.0.0 > 1.0.0-alpha.
    if (a.pre.empty() || b.pre.empty()) {
        return a.pre.empty() <=> b.pre.empty();
    }
    return compare_identifiers(a.pre, b.pre);
}

std::strong_ordering compare_with_build(const SemVer& a, const SemVer& b) {
    if (auto c = compare_precedence(a, b); c != 0) {
        return c;
    }
    if (a.build.empty() || b.build.empty()) {
        // The direction here is reversed: a version with build metadata ranks above one without,
        // so 1.0.0 < 1.0.0+x.
        return !a.build.empty() <=> !b.build.empty();
    }
    return compare_identifiers(a.build, b.build);
}

} // namespace vatuno
