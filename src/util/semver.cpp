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

Result<std::uint64_t> parse_number(std::string_view part, std::string_view what) {
    if (part.empty()) {
        return fail(std::string(what) + " version number is empty");
    }
    if (!all_digits(part)) {
        return fail(std::string(what) + " version number \"" + std::string(part) +
                    "\" is not a number");
    }
    if (part.size() > 1 && part[0] == '0') {
        return fail(std::string(what) + " version number \"" + std::string(part) +
                    "\" has a leading zero");
    }
    std::uint64_t value = 0;
    for (char c : part) {
        const auto digit = std::uint64_t(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return fail(std::string(what) + " version number \"" + std::string(part) +
                        "\" is too large");
        }
        value = value * 10 + digit;
    }
    return value;
}

// Checks dot-separated identifiers; numeric ones may not have leading zeros
// unless `leading_zeros` allows it (build metadata).
Result<void> check_identifiers(std::string_view list, std::string_view what, bool leading_zeros) {
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = list.find('.', start);
        const std::string_view id = list.substr(start, dot - start);
        if (id.empty()) {
            return fail(std::string(what) + " has an empty identifier");
        }
        if (!std::ranges::all_of(id, is_identifier_char)) {
            return fail(std::string(what) + " identifier \"" + std::string(id) +
                        "\" may hold only ASCII letters, digits and \"-\"");
        }
        if (!leading_zeros && id.size() > 1 && id[0] == '0' && all_digits(id)) {
            return fail(std::string(what) + " identifier \"" + std::string(id) +
                        "\" has a leading zero");
        }
        if (dot == std::string_view::npos) {
            return {};
        }
        start = dot + 1;
    }
}

// Numeric identifiers by value (leading zeros aside, then by length), below
// alphanumeric ones, which compare by ASCII bytes.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool an = all_digits(a);
    const bool bn = all_digits(b);
    if (an && bn) {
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
        return an ? std::strong_ordering::less : std::strong_ordering::greater;
    }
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
            return b_end <=> a_end;
        }
        a.remove_prefix(ad + 1);
        b.remove_prefix(bd + 1);
    }
}

} // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
    const auto error = [&](const std::string& why) -> Result<SemVer> {
        return fail("invalid semantic version \"" + std::string(text) + "\": " + why);
    };
    if (text.empty()) {
        return error("the text is empty");
    }
    std::string_view rest = text;
    SemVer v;
    if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
        v.build = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
        if (auto ok = check_identifiers(v.build, "build metadata", true); !ok) {
            return error(ok.error());
        }
    }
    if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
        v.pre = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
        if (auto ok = check_identifiers(v.pre, "pre-release", false); !ok) {
            return error(ok.error());
        }
    }
    std::uint64_t* const parts[] = {&v.major, &v.minor, &v.patch};
    const std::string_view names[] = {"major", "minor", "patch"};
    for (int i = 0; i < 3; ++i) {
        const std::size_t dot = i < 2 ? rest.find('.') : std::string_view::npos;
        if (i < 2 && dot == std::string_view::npos) {
            return error("expected MAJOR.MINOR.PATCH");
        }
        Result<std::uint64_t> n = parse_number(rest.substr(0, dot), names[i]);
        if (!n) {
            return error(n.error());
        }
        *parts[i] = *n;
        rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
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
        return !a.build.empty() <=> !b.build.empty();
    }
    return compare_identifiers(a.build, b.build);
}

} // namespace vatuno
