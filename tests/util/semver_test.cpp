// Semantic versions: parsing, printing and the two orderings.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "util/semver.hpp"

namespace vatuno::test {
namespace {

SemVer v(std::string_view text) {
    Result<SemVer> parsed = SemVer::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error());
    return parsed.value_or(SemVer{});
}

TEST(SemVer, ParsesAndPrints) {
    struct Case {
        std::string_view text;
        SemVer expected;
    };
    const Case cases[] = {
        {"1.0.2", {1, 0, 2, "", ""}},
        {"0.0.0", {0, 0, 0, "", ""}},
        {"10.20.30", {10, 20, 30, "", ""}},
        {"1.0.0-alpha.1", {1, 0, 0, "alpha.1", ""}},
        {"1.0.0-0A.is.legal", {1, 0, 0, "0A.is.legal", ""}},
        {"1.0.0-x-y-z.--", {1, 0, 0, "x-y-z.--", ""}},
        {"1.0.0+20130313144700", {1, 0, 0, "", "20130313144700"}},
        {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, "beta", "exp.sha.5114f85"}},
        {"1.0.2-beta.1+build.007", {1, 0, 2, "beta.1", "build.007"}},
        {"1.0.0+001", {1, 0, 0, "", "001"}},
        {"1.0.0+21AF26D3----117B344092BD", {1, 0, 0, "", "21AF26D3----117B344092BD"}},
        {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, "", ""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(v(c.text), c.expected) << c.text;
        EXPECT_EQ(v(c.text).to_string(), c.text);
    }
}

TEST(SemVer, RejectsMalformedText) {
    const std::string_view bad[] = {
        "",         "1",          "1.2",       "1.2.3.4",   "v1.2.3",  " 1.2.3",
        "1.2.3 ",   "01.2.3",     "1.02.3",    "1.2.03",    "1.2.3-",  "1.2.3+",
        "1.2.3-01", "1.2.3-a..b", "1.2.3+a..", "1.2.3-a_b", "1.2.3+é", "-1.2.3",
        "1.2.-3",   "1..3",       "a.b.c",     "1.2.3-+",   "+1.2.3",  "18446744073709551616.0.0",
    };
    for (std::string_view text : bad) {
        Result<SemVer> parsed = SemVer::parse(text);
        ASSERT_FALSE(parsed.has_value()) << text;
        EXPECT_FALSE(parsed.error().empty()) << text;
    }
    // The texts name the part at fault; the updater shows them to pages.
    const std::pair<std::string_view, std::string_view> texts[] = {
        {"", "empty string, expected a semver version"},
        {"1.02.3", "invalid leading zero in minor version number"},
        {"v1.2.3", "unexpected character 'v' while parsing major version number"},
        {"V1.2.3", "unexpected character 'V' while parsing major version number"},
        {"01.2.3", "invalid leading zero in major version number"},
        {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
        {"1.2.3x", "unexpected character 'x' after patch version number"},
        {"1.2.99999999999999999999", "value of patch version number exceeds u64::MAX"},
        {"1.2", "unexpected end of input while parsing patch version number"},
        {"1..3", "unexpected character '.' while parsing minor version number"},
        {"1.2.3 ", "unexpected character ' ' after patch version number"},
        {"1.2.3-a_b", "unexpected character '_' after pre-release identifier"},
        {"1.2.3-", "empty identifier segment in pre-release identifier"},
        {"1.2.3-+", "unexpected character '+' while parsing pre-release identifier"},
        {"1.2.3+a..", "empty identifier segment in build metadata"},
        {"1.2.3+a+b", "unexpected character '+' after build metadata"},
        {"1.2.3-01", "invalid leading zero in pre-release identifier"},
        {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
    };
    for (const auto& [text, error] : texts) {
        Result<SemVer> parsed = SemVer::parse(text);
        EXPECT_EQ(parsed ? "<ok>" : parsed.error(), error) << text;
    }
}

TEST(SemVer, PrecedenceFollowsTheStandardsExample) {
    const std::string_view ascending[] = {
        "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
        "1.0.0-rc.1",  "1.0.0",         "1.0.1",
        "1.1.0",       "2.0.0",         "10.0.0",
    };
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_EQ(compare_precedence(v(ascending[i]), v(ascending[i + 1])),
                  std::strong_ordering::less)
            << ascending[i] << " < " << ascending[i + 1];
        EXPECT_EQ(compare_precedence(v(ascending[i + 1]), v(ascending[i])),
                  std::strong_ordering::greater);
    }
    // Numeric identifiers of any length compare by value.
    EXPECT_EQ(compare_precedence(v("1.0.0-99999999999999999999"), v("1.0.0-100000000000000000000")),
              std::strong_ordering::less);
    // Build metadata does not count for precedence.
    EXPECT_EQ(compare_precedence(v("1.0.0+a"), v("1.0.0+b")), std::strong_ordering::equal);
    EXPECT_EQ(compare_precedence(v("1.0.0-rc.1+x"), v("1.0.0-rc.1")), std::strong_ordering::equal);
}

TEST(SemVer, ComparisonWithBuildMetadata) {
    // Precedence first, then build metadata.
    const std::vector<std::vector<std::string_view>> sequences = {
        {"1.0.2-rc.1+9", "1.0.2", "1.0.2+1", "1.0.2+01", "1.0.2+2", "1.0.2+10", "1.0.2+a",
         "1.0.2+a.1", "1.0.3"},
        {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
         "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.0+1", "1.0.0+2", "1.0.0+10", "1.0.0+a"},
    };
    for (const auto& ascending : sequences) {
        for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
            EXPECT_EQ(compare_with_build(v(ascending[i]), v(ascending[i + 1])),
                      std::strong_ordering::less)
                << ascending[i] << " < " << ascending[i + 1];
        }
    }
    EXPECT_EQ(compare_with_build(v("1.0.2+a.b"), v("1.0.2+a.b")), std::strong_ordering::equal);
    EXPECT_NE(v("1.0.2"), v("1.0.2+1"));
}

} // namespace
} // namespace vatuno::test
