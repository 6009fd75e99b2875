// The one reader of outside JSON: its nesting limit, counted the way the
// parser nests, and the walk that measures values without recursion.
#include <gtest/gtest.h>

#include <string>

#include "util/json.hpp"

namespace vatuno::test {
namespace {

std::string arrays(std::size_t depth, const std::string& inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}
std::string objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) {
        text += "{\"a\":";
    }
    text += "1";
    return text + std::string(depth, '}');
}
std::string too_deep_at(std::size_t byte) {
    return "JSON nested deeper than 512 levels (at byte " + std::to_string(byte) + ")";
}

TEST(ParseJson, DepthsAroundTheLimit) {
    const struct {
        std::string text;
        std::size_t depth; // of the value, when accepted
        std::string error; // empty: accepted
    } cases[] = {
        {"7", 0, ""},
        {"[]", 1, ""},
        {arrays(511), 511, ""},
        {arrays(512), 512, ""},
        {objects(512), 512, ""},
        {"{\"k\":" + arrays(511) + "}", 512, ""},
        {arrays(513), 0, too_deep_at(513)},
        {objects(513), 0, too_deep_at(512 * 5 + 1)},
        {"{\"k\":" + arrays(512) + "}", 0, too_deep_at(5 + 512)},
        {arrays(10'000), 0, too_deep_at(513)},
        {arrays(200'000), 0, too_deep_at(513)},
        // Siblings do not add up.
        {"[" + arrays(511) + std::string(",") + arrays(511) + "]", 512, ""},
        // Brackets inside strings, escaped quotes and backslashes among them,
        // are text.
        {"[\"" + std::string(2'000, '[') + "\"]", 1, ""},
        {"[\"\\\"" + std::string(2'000, '{') + "\\\\\"]", 1, ""},
        {arrays(512, "\"]]]]\\\"[[[[\""), 512, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        auto parsed = parse_json(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(parsed) << parsed.error();
            EXPECT_EQ(json_depth(*parsed), c.depth);
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), c.error);
        }
    }
}

TEST(ParseJson, TextThatIsNotJsonGetsTheReadersMessage) {
    for (const std::string text : {"{\"a\":", "", "]]]]", "[1,]", "\"open"}) {
        SCOPED_TRACE(text);
        auto parsed = parse_json(text);
        ASSERT_FALSE(parsed);
        EXPECT_TRUE(parsed.error().starts_with("[json.exception.parse_error.")) << parsed.error();
    }
    // Past the limit the nesting is reported, whatever follows.
    EXPECT_EQ(parse_json(std::string(600, '[') + "x").error(), too_deep_at(513));
}

TEST(JsonDepth, MeasuresValuesOfAnyDepthWithoutRecursion) {
    // The library parses (and destroys) without recursion; only the limit
    // guard is skipped here, to build a value no outside reader accepts.
    const auto deep = nlohmann::ordered_json::parse(arrays(200'000));
    EXPECT_EQ(json_depth(deep), 200'000u);
    EXPECT_EQ(check_json_depth(deep).error(), "JSON nested deeper than 512 levels");

    const auto wide = *parse_json(R"({"a": [1, {"b": [[]]}], "c": {}, "d": "[[["})");
    EXPECT_EQ(json_depth(wide), 5u);
    EXPECT_EQ(json_depth(nlohmann::json(3)), 0u);
    EXPECT_TRUE(check_json_depth(*parse_json(arrays(512))));
    EXPECT_FALSE(check_json_depth(nlohmann::json::parse(arrays(513))));
}

} // namespace
} // namespace vatuno::test
