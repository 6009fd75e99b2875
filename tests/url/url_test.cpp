// Behaviour of the parser's interface beyond the WPT data.
#include "url/url.hpp"

#include <gtest/gtest.h>

namespace vatuno::test {
namespace {

using namespace vatuno::url;

TEST(Url, ComponentsOfAParsedAddress) {
    auto u = parse("HTTPS://User:Pa%20ss@Example.COM:443/a/./b/../c?q=1#f");
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->href(), "https://User:Pa%20ss@example.com/a/c?q=1#f");
    EXPECT_EQ(u->scheme(), "https");
    EXPECT_EQ(u->protocol(), "https:");
    EXPECT_EQ(u->host(), "example.com");
    EXPECT_EQ(u->port(), "");
    EXPECT_FALSE(u->port_number());
    EXPECT_EQ(u->origin(), "https://example.com");
    auto v = parse("http://[0:0::1]:8080/");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->host(), "[::1]:8080");
    EXPECT_EQ(v->origin(), "http://[::1]:8080");
    EXPECT_EQ(v->port_number(), 8080);
}

TEST(Url, FailuresAreValuesWithText) {
    for (const char* bad : {"", "no scheme", "https://", "http://a:99999/", "http://[::1/",
                            "https://exa mple.com/", "http://1.2.3.256/",
                            // A NUL in a label that also needs IDNA processing.
                            "https://a.example%00%C3%A9/", "https://%C3%A9%00.example/"}) {
        auto u = parse(bad);
        ASSERT_FALSE(u) << bad;
        EXPECT_FALSE(u.error().empty());
    }
    auto relative = parse("../x", "not a base");
    ASSERT_FALSE(relative);
    EXPECT_NE(relative.error().find("base"), std::string::npos);
    auto good = parse("../x", "http://h/a/b/c");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->href(), "http://h/a/x");
}

TEST(Url, IllFormedUtf8BecomesReplacementCharacters) {
    auto u = parse("http://h/\xFF\xC3?\xE2\x82#\xED\xA0\x80");
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->pathname(), "/%EF%BF%BD%EF%BF%BD");
    EXPECT_EQ(u->search(), "?%EF%BF%BD");
    EXPECT_EQ(u->hash(), "#%EF%BF%BD%EF%BF%BD%EF%BF%BD");
    EXPECT_FALSE(parse("http://\xFF.example/")); // U+FFFD is not allowed in a domain
}

// CheckBidi as the current UTS #46 has it: the Bidi Rule (RFC 5893 section 2)
// holds for each right-to-left label of a name; a label without R, AL or AN
// characters beside one is left alone.
TEST(Url, BidiRuleAppliesToRightToLeftLabels) {
    struct Case {
        const char* input;
        const char* host; // nullptr: refused
    };
    const Case cases[] = {
        // A digit-led ASCII label beside a right-to-left label.
        {"https://1.\u064A/", "1.xn--mhb"},
        {"https://1a-.\u05D0/", "1a-.xn--4db"},
        // Right-to-left labels that keep the rule: ending with a digit, an
        // Arabic letter with an Arabic-Indic digit, a trailing mark.
        {"https://\u05D01.example/", "xn--1-zhc.example"},
        {"https://\u0627\u0661/", "xn--mgb0j"},
        {"https://\u05D0\u05B4/", "xn--cdb9c"},
        // Mixing right-to-left and left-to-right letters, either way round.
        {"https://a\u05D0.example/", nullptr},
        {"https://\u05D0a/", nullptr},
        // Starting with a digit (European or Arabic-Indic).
        {"https://1\u05D0/", nullptr},
        {"https://\u0661\u0627/", nullptr},
        // Ending with a separator; European and Arabic-Indic digits together.
        {"https://\u05D0-.example/", nullptr},
        {"https://\u05D01\u0661/", nullptr},
        // The same rule holds for a label given in Punycode.
        {"https://1.xn--a-0hc/", nullptr},
        {"https://xn--1-0hc.example/", nullptr},
    };
    for (const auto& c : cases) {
        auto u = parse(c.input);
        if (c.host) {
            ASSERT_TRUE(u) << c.input << ": " << u.error();
            EXPECT_EQ(u->host(), c.host) << c.input;
        } else {
            EXPECT_FALSE(u) << c.input << " gave " << u->href();
        }
    }
}

TEST(Url, OriginsOfOpaqueSchemes) {
    EXPECT_EQ(parse("file:///etc/passwd")->origin(), "null");
    EXPECT_EQ(parse("shell://localhost/index.html")->origin(), "null");
    EXPECT_EQ(parse("blob:https://a.example:8443/id")->origin(), "https://a.example:8443");
}

} // namespace
} // namespace vatuno::test
