/*
 * Parses SemVer 2.0.0 text into a Version, prints it back, and orders two versions. Version::parse
 * consumes a shrinking view of the text. parse_number reads major, minor and patch, and
 * parse_identifiers reads the optional pre-release and build parts; each helper removes only what
 * it accepted, so the next one sees the rest. Ordering compares the three numbers first, then the
 * pre-release and build identifiers through compare_identifiers, which walks both dot-separated
 * lists one segment at a time with compare_identifier.
 */
#include "services/updater/semver.hpp"

#include <algorithm>
#include <cctype>

#include "services/updater/text.hpp"

namespace vatuno::updater {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_ident_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-';
}
bool all_digits(std::string_view s) {
    return std::ranges::all_of(s, is_digit);
}

// Names the character that stopped parsing, or the end of input when nothing is left.
std::string describe(std::string_view rest) {
    return rest.empty() ? std::string("unexpected end of input")
                        : cat("unexpected character '", rest.front(), "'");
}

// Reads the run of digits at the front of rest and removes it only on success. "0" is accepted but
// "01" is not. The overflow test before each step rejects any value above UINT64_MAX, so
// "18446744073709551616" fails while "18446744073709551615" parses.
Result<std::uint64_t> parse_number(std::string_view& rest, std::string_view what) {
    std::size_t len = 0;
    while (len < rest.size() && is_digit(rest[len])) {
        ++len;
    }
    if (len == 0) {
        return fail(cat(describe(rest), " while parsing ", what));
    }
    if (len > 1 && rest[0] == '0') {
        return fail(cat("invalid leading zero in ", what));
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < len; ++i) {
        const std::uint64_t digit = static_cast<std::uint64_t>(rest[i] - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            return fail(cat("value of ", what, " exceeds u64::MAX"));
        }
        value = value * 10 + digit;
    }
    rest.remove_prefix(len);
    return value;
}

// Takes the longest run of letters, digits, '-' and '.', then checks each dot-separated segment.
// In "1.2.3-+b" the run is empty and a character follows, so the error names '+'. "1.2.3-" and
// "1.2.3-a..b" report an empty segment. Only pre-release passes false, so "01" is refused there
// but kept in build metadata; "0a" is allowed in both.
Result<std::string> parse_identifiers(std::string_view& rest, std::string_view what,
                                      bool numeric_leading_zero_ok) {
    std::size_t len = 0;
    while (len < rest.size() && (is_ident_char(rest[len]) || rest[len] == '.')) {
        ++len;
    }
    std::string_view ids = rest.substr(0, len);
    std::size_t start = 0;
    while (true) {
        std::size_t dot = ids.find('.', start);
        std::string_view id = ids.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (id.empty()) {
            if (start == ids.size() && start < rest.size()) {
                return fail(cat(describe(rest.substr(start)), " while parsing ", what));
            }
            return fail(cat("empty identifier segment in ", what));
        }
        if (!numeric_leading_zero_ok && id.size() > 1 && id[0] == '0' && all_digits(id)) {
            return fail(cat("invalid leading zero in ", what));
        }
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    rest.remove_prefix(len);
    return std::string(ids);
}

// Pre-release identifier order: numeric below alphanumeric, numbers by value.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool an = all_digits(a);
    const bool bn = all_digits(b);
    if (an && bn) {
        // When both are numeric, leading zeros are stripped (an all-zero string becomes empty), so
        // the longer digit string is the larger number: "10" ranks above "9". Equal lengths
        // compare digit by digit.
        std::string_view av = a.substr(std::min(a.find_first_not_of('0'), a.size()));
        std::string_view bv = b.substr(std::min(b.find_first_not_of('0'), b.size()));
        if (auto c = av.size() <=> bv.size(); c != 0) {
            return c;
        }
        if (auto c = av <=> bv; c != 0) {
            return c;
        }
        // Raw length decides only when the values tie, so "007" ranks above "7".
        return a.size() <=> b.size(); // build metadata may carry leading zeros
    }
    if (an != bn) {
        return an ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    // Both alphanumeric: byte-wise comparison, so "Beta" sorts before "alpha".
    return a <=> b;
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    std::size_t ia = 0;
    std::size_t ib = 0;
    while (true) {
        // An index past the end means that list is used up. After comparing "alpha" with
        // "alpha.1", ia is 6, beyond a's 5 characters, while ib at 6 is not beyond b's 7, so a
        // ranks less.
        const bool a_done = ia > a.size();
        const bool b_done = ib > b.size();
        if (a_done || b_done) {
            return b_done <=> a_done; // a finished first: a is the shorter prefix
        }
        std::size_t da = std::min(a.find('.', ia), a.size());
        std::size_t db = std::min(b.find('.', ib), b.size());
        if (auto c = compare_identifier(a.substr(ia, da - ia), b.substr(ib, db - ib)); c != 0) {
            return c;
        }
        ia = da + 1;
        ib = db + 1;
    }
}

} // namespace

// Fails on the first problem from left to right. Leftover text is reported against the last part
// parsed, so "1.2.3 x" names the space after the patch version number.
Result<Version> Version::parse(std::string_view text) {
    if (text.empty()) {
        return fail("empty string, expected a semver version");
    }
    std::string_view rest = text;
    Version v;
    auto major = parse_number(rest, "major version number");
    if (!major) {
        return fail(major.error());
    }
    v.major = *major;
    // Minor and patch each need a leading '.'. "1.2" fails with "unexpected end of input while
    // parsing patch version number".
    for (auto [field, what] : {std::pair{&v.minor, "minor version number"},
                               std::pair{&v.patch, "patch version number"}}) {
        if (rest.empty() || rest.front() != '.') {
            return fail(cat(describe(rest), " while parsing ", what));
        }
        rest.remove_prefix(1);
        auto n = parse_number(rest, what);
        if (!n) {
            return fail(n.error());
        }
        *field = *n;
    }
    // '-' is tested before '+', so "1.2.3+b-c" has build metadata "b-c" and no pre-release.
    if (!rest.empty() && rest.front() == '-') {
        rest.remove_prefix(1);
        auto pre = parse_identifiers(rest, "pre-release identifier", false);
        if (!pre) {
            return fail(pre.error());
        }
        v.pre = std::move(*pre);
    }
    if (!rest.empty() && rest.front() == '+') {
        rest.remove_prefix(1);
        auto build = parse_identifiers(rest, "build metadata", true);
        if (!build) {
            return fail(build.error());
        }
        v.build = std::move(*build);
    }
    if (!rest.empty()) {
        const char* after = !v.build.empty() ? "build metadata"
                            : !v.pre.empty() ? "pre-release identifier"
                                             : "patch version number";
        return fail(cat("unexpected character '", rest.front(), "' after ", after));
    }
    return v;
}

// Writes the parts back with their separators; for any text parse accepts, the output equals that
// text.
std::string Version::to_string() const {
    std::string out = cat(major, '.', minor, '.', patch);
    if (!pre.empty()) {
        out += '-';
        out += pre;
    }
    if (!build.empty()) {
        out += '+';
        out += build;
    }
    return out;
}

// Unlike SemVer precedence, build metadata also breaks ties. So "1.0.0+b" ranks above "1.0.0", and
// "1.0.0+2" ranks below "1.0.0+10".
std::strong_ordering operator<=>(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) {
        return c;
    }
    if (auto c = a.minor <=> b.minor; c != 0) {
        return c;
    }
    if (auto c = a.patch <=> b.patch; c != 0) {
        return c;
    }
    // A version without pre-release ranks above the same one with it.
    if (a.pre.empty() != b.pre.empty()) {
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    // Reached only when both pre-releases are empty or both are present; the emptiness test skips
    // the comparison in the first case.
    if (auto c = compare_identifiers(a.pre, b.pre); !a.pre.empty() && c != 0) {
        return c;
    }
    // Build metadata: none ranks below any.
    if (a.build.empty() != b.build.empty()) {
        return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    if (a.build.empty()) {
        return std::strong_ordering::equal;
    }
    return compare_identifiers(a.build, b.build);
}

} // namespace vatuno::updater
