/*
 * Checks that glob matching gives the same answer on a shared table in both of its forms: the
 * one-shot glob_match call and a pattern compiled once with Glob::compile.
 */
#include "url/glob.hpp"

#include <gtest/gtest.h>

namespace vatuno::test {
namespace {

using namespace vatuno::url;

TEST(Glob, MatchesWholeTextWithStarsAcrossSlashes) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    // Each row is checked both ways. "*" spans "/" and matches empty text, and the pattern must
    // cover the whole text. So "a*a" refuses "a", because its two literal "a"s cannot share one
    // character.
    const Case cases[] = {
        {"main", "main", true},
        {"main", "main2", false},
        {"main", "xmain", false},
        {"main", "Main", false},
        {"main", "", false},
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"*", "anything/at/all", true},
        {"https://*", "https://a.example/b/c?d", true},
        {"https://*", "http://a.example/", false},
        {"mailto:*", "mailto:someone@example.com", true},
        {"*.example", "a.example", true},
        {"*.example", "a.example.evil", false},
        {"a*b*c", "abc", true},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "acb", false},
        {"a*a", "a", false},
        {"a*a", "aa", true},
        {"ab*ba", "aba", false},
        {"**", "x", true},
        {"*x*", "yyy", false},
        {"*x*", "yxy", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
        auto g = Glob::compile(c.pattern);
        ASSERT_TRUE(g);
        EXPECT_EQ(g->matches(c.text), c.match) << c.pattern << " vs " << c.text << " (compiled)";
    }
}

} // namespace
} // namespace vatuno::test
