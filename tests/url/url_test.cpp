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

TEST(Url, OriginsOfOpaqueSchemes) {
    EXPECT_EQ(parse("file:///etc/passwd")->origin(), "null");
    EXPECT_EQ(parse("shell://localhost/index.html")->origin(), "null");
    EXPECT_EQ(parse("blob:https://a.example:8443/id")->origin(), "https://a.example:8443");
}

} // namespace
} // namespace vatuno::test
