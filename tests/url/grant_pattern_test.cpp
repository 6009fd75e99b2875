// The two remote grant patterns against the addresses that matter for the
// grant check. The completion below mirrors the one the ACL module applies
// before compiling a remote pattern (missing, empty or "/" path, missing or
// empty query and fragment become "*").
#include "url/pattern.hpp"

#include <gtest/gtest.h>

namespace vatuno::test {
namespace {

using namespace vatuno::url;

Result<UrlPattern> compile_grant(std::string_view text) {
    auto init = parse_constructor_string(text);
    if (!init)
        return fail(init.error());
    if (!init->pathname || init->pathname->empty() || *init->pathname == "/")
        init->pathname = "*";
    if (!init->search || init->search->empty())
        init->search = "*";
    if (!init->hash || init->hash->empty())
        init->hash = "*";
    return UrlPattern::compile(*init);
}

struct Row {
    const char* address;
    bool host;      // admitted by "https://vatuno.kelbrimar.com"
    bool subdomain; // admitted by "https://*.vatuno.kelbrimar.com"
};

const Row kRows[] = {
    {"https://vatuno.kelbrimar.com", true, false},
    {"https://vatuno.kelbrimar.com/", true, false},
    {"https://vatuno.kelbrimar.com/app/x?y=1#z", true, false},
    {"https://school.vatuno.kelbrimar.com/", false, true},
    {"https://a.b.vatuno.kelbrimar.com/deep/path", false, true},
    {"https://VATUNO.Kelbrimar.COM/", true, false},
    {"https://SCHOOL.VATUNO.KELBRIMAR.COM/", false, true},
    // A trailing dot is a different host text: refused by both.
    {"https://vatuno.kelbrimar.com./", false, false},
    {"https://school.vatuno.kelbrimar.com./", false, false},
    // The default port is dropped; any other port is refused.
    {"https://vatuno.kelbrimar.com:443/", true, false},
    {"https://school.vatuno.kelbrimar.com:443/", false, true},
    {"https://vatuno.kelbrimar.com:8443/", false, false},
    {"https://school.vatuno.kelbrimar.com:444/", false, false},
    // Userinfo: the host is what follows the last "@".
    {"https://vatuno.kelbrimar.com@evil.example/", false, false},
    {"https://x.vatuno.kelbrimar.com:pw@evil.example/", false, false},
    // Credentials before the real host do not change the host; the patterns
    // leave username and password unconstrained.
    {"https://user:pw@vatuno.kelbrimar.com/", true, false},
    // Backslashes are slashes in special URLs.
    {"https:\\\\vatuno.kelbrimar.com\\app", true, false},
    {"https://evil.example\\@vatuno.kelbrimar.com/", false, false},
    {"https://evil.example\\.vatuno.kelbrimar.com/", false, false},
    // Other schemes.
    {"http://vatuno.kelbrimar.com/", false, false},
    {"http://school.vatuno.kelbrimar.com/", false, false},
    {"wss://vatuno.kelbrimar.com/", false, false},
    // Hosts that merely contain or end in the text.
    {"https://evilvatuno.kelbrimar.com/", false, false},
    {"https://vatuno.kelbrimar.com.evil.example/", false, false},
    {"https://school.vatuno.kelbrimar.com.evil.example/", false, false},
    {"https://evil.example/https://vatuno.kelbrimar.com", false, false},
    {"https://evil.example/?x=.vatuno.kelbrimar.com", false, false},
    {"https://evil.example#.vatuno.kelbrimar.com", false, false},
    // Percent-encoded hosts are decoded first; encoded delimiters are refused.
    {"https://vatuno%2Ekelbrimar.com/", true, false},
    {"https://vatuno.kelbrimar%2ecom.evil.example/", false, false},
    {"https://evil.example%2F.vatuno.kelbrimar.com/", false, false},
    {"https://evil.example%23.vatuno.kelbrimar.com/", false, false},
    {"https://evil.example%00.vatuno.kelbrimar.com/", false, false},
    {"https://vatuno.kelbrimar.com%00%C3%A9/", false, false},
    {"https://school.vatuno.kelbrimar.com%00\xC3\xA9/", false, false},
    {"https://vatuno.kelbrimar.com%00/", false, false},
    // IDNA: a Cyrillic "а" is another host; full-width forms map to ASCII.
    {"https://v\xD0\xB0tuno.kelbrimar.com/", false, false},
    {"https://school.v\xD0\xB0tuno.kelbrimar.com/", false, false},
    {"https://\xEF\xBC\xB6\xEF\xBC\xA1TUNO.kelbrimar.com/", true, false},
    {"https://vatuno\xE3\x80\x82kelbrimar.com/", true, false},
    {"https://xn--vtuno-4ve.kelbrimar.com/", false, false},
    // An empty first label still ends in "." + host, as the rule states.
    {"https://.vatuno.kelbrimar.com/", false, true},
    // Not URLs at all.
    {"vatuno.kelbrimar.com", false, false},
    {"", false, false},
};

TEST(GrantPattern, TableOfAddresses) {
    auto host = compile_grant("https://vatuno.kelbrimar.com");
    auto sub = compile_grant("https://*.vatuno.kelbrimar.com");
    ASSERT_TRUE(host) << host.error();
    ASSERT_TRUE(sub) << sub.error();
    EXPECT_EQ(host->hostname(), "vatuno.kelbrimar.com");
    EXPECT_EQ(host->port(), "");
    EXPECT_EQ(host->pathname(), "*");
    EXPECT_EQ(sub->hostname(), "*.vatuno.kelbrimar.com");
    for (const Row& r : kRows) {
        EXPECT_EQ(host->test(r.address), r.host) << r.address;
        EXPECT_EQ(sub->test(r.address), r.subdomain) << r.address;
    }
}

TEST(GrantPattern, CompletionOfPathQueryAndFragment) {
    struct Case {
        const char* pattern;
        const char* address;
        bool admitted;
    };
    const Case cases[] = {
        {"https://vatuno.kelbrimar.com/", "https://vatuno.kelbrimar.com/any/path?q#f", true},
        {"https://vatuno.kelbrimar.com?", "https://vatuno.kelbrimar.com/p?q=1", true},
        {"https://vatuno.kelbrimar.com#", "https://vatuno.kelbrimar.com/p#f", true},
        // A path of its own stays as given.
        {"https://vatuno.kelbrimar.com/app", "https://vatuno.kelbrimar.com/app", true},
        {"https://vatuno.kelbrimar.com/app", "https://vatuno.kelbrimar.com/app/x", false},
        {"https://vatuno.kelbrimar.com/app?x=1", "https://vatuno.kelbrimar.com/app?x=2", false},
    };
    for (const Case& c : cases) {
        auto p = compile_grant(c.pattern);
        ASSERT_TRUE(p) << c.pattern << ": " << p.error();
        EXPECT_EQ(p->test(c.address), c.admitted) << c.pattern << " vs " << c.address;
    }
    // Without the completion the standard keeps an explicit "/" path exact.
    auto plain = UrlPattern::compile("https://vatuno.kelbrimar.com/");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->test("https://vatuno.kelbrimar.com/x"));
}

} // namespace
} // namespace vatuno::test
