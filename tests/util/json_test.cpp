// The one reader and writer of JSON text: the nesting limit, counted the way
// the parser nests, the walk that measures values without recursion, what the
// reader accepts at its edges and the exact text the writer produces.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <limits>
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
        {"[\"\\\\\\\"" + std::string(600, '[') + "\\\\\"," + arrays(511) + "]", 512, ""},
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
    // Built and taken apart level by level: a value no outside reader accepts.
    Json deep = JsonArray{};
    for (int i = 1; i < 200'000; ++i) {
        JsonArray outer;
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    EXPECT_EQ(json_depth(deep), 200'000u);
    EXPECT_EQ(check_json_depth(deep).error(), "JSON nested deeper than 512 levels");
    while (!deep.get_array().empty()) {
        Json inner = std::move(deep.get_array()[0]);
        deep = std::move(inner);
    }

    const auto wide = *parse_json(R"({"a": [1, {"b": [[]]}], "c": {}, "d": "[[["})");
    EXPECT_EQ(json_depth(wide), 5u);
    EXPECT_EQ(json_depth(Json(3)), 0u);
    EXPECT_TRUE(check_json_depth(*parse_json(arrays(512))));
    EXPECT_FALSE(check_json_depth(*parse_json(arrays(512)), 511));
}

TEST(ParseJson, EdgesOfTheInput) {
    // A repeated key keeps its first place and takes the last value.
    auto repeated = parse_json(R"({"a":1,"b":2,"a":{"x":[3]}})");
    ASSERT_TRUE(repeated) << repeated.error();
    EXPECT_EQ(dump_json(*repeated), R"({"a":{"x":[3]},"b":2})");

    // A leading byte order mark is skipped; anywhere else it is an error.
    auto bom = parse_json("\xEF\xBB\xBF[1]");
    ASSERT_TRUE(bom) << bom.error();
    EXPECT_EQ(dump_json(*bom), "[1]");

    // Integers keep their kind; past the 64-bit range they become doubles.
    const struct {
        std::string text;
        boost::json::kind kind;
        std::string written;
    } numbers[] = {
        {"18446744073709551615", boost::json::kind::uint64, "18446744073709551615"},
        {"9223372036854775807", boost::json::kind::int64, "9223372036854775807"},
        {"-9223372036854775808", boost::json::kind::int64, "-9223372036854775808"},
        {"18446744073709551616", boost::json::kind::double_, "1.8446744073709552e+19"},
        {"-9223372036854775809", boost::json::kind::double_, "-9.223372036854776e+18"},
        {"-0", boost::json::kind::int64, "0"},
        {"-0.0", boost::json::kind::double_, "-0.0"},
        {"1E2", boost::json::kind::double_, "100.0"},
        {"1e-400", boost::json::kind::double_, "0.0"},
    };
    for (const auto& n : numbers) {
        SCOPED_TRACE(n.text);
        auto parsed = parse_json(n.text);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->kind(), n.kind);
        EXPECT_EQ(dump_json(*parsed), n.written);
    }

    // Surrogate escapes come in pairs; strings are UTF-8.
    EXPECT_EQ(dump_json(*parse_json(R"("\ud83d\ude00")")), "\"\xF0\x9F\x98\x80\"");
    for (const std::string text :
         {R"("\ud800")", R"("\udc00")", R"("\ud800\u0041")", "\"\xff\"", "\"\xed\xa0\x80\"",
          " \xEF\xBB\xBF[1]", "\xEF\xBB[1]", "\xEF\xBB\xBF", "[1] x", "{}{}", "", " ", "01", "[1,]",
          "\"\t\"", "tru", "// c\n1"}) {
        SCOPED_TRACE(text);
        auto parsed = parse_json(text);
        ASSERT_FALSE(parsed);
        EXPECT_TRUE(parsed.error().starts_with(
            "[json.exception.parse_error.101] parse error at line 1, column "))
            << parsed.error();
    }
    EXPECT_TRUE(
        parse_json("[\n1,\n2x]")
            .error()
            .starts_with("[json.exception.parse_error.101] parse error at line 3, column "));

    // Numbers a double cannot hold are refused, not read as infinity.
    EXPECT_EQ(parse_json("[1, 1e309]").error(),
              "[json.exception.out_of_range.406] number overflow parsing '1e309'");
    EXPECT_EQ(parse_json("-1e400").error(),
              "[json.exception.out_of_range.406] number overflow parsing '-1e400'");
}

// Numbers read to the nearest double, as the C++ library reads them, so that
// what the writer wrote reads back to the same value. The parser's own fast
// conversion was off by one place for these, found by fuzzing store files.
TEST(ParseJson, NumbersReadToTheNearestDoubleAndBackUnchanged) {
    for (const std::string text :
         {"100000110001101100000000000000", "111111111111111111111111111111111111111",
          "11111119111111111111111111111111111119111111111111111", "1111111111100000000001111111.1",
          "111111111100000000000000000000000000011E11", "2.2250738585072011e-308",
          "0.30000000000000004", "-123456789012345678901234567890e-5", "5e-324"}) {
        SCOPED_TRACE(text);
        double expected = 0;
        std::from_chars(text.data(), text.data() + text.size(), expected);
        auto parsed = parse_json("[" + text + "]");
        ASSERT_TRUE(parsed) << parsed.error();
        const Json& value = parsed->get_array()[0];
        ASSERT_TRUE(value.is_double());
        EXPECT_EQ(value.get_double(), expected);
        auto again = parse_json(dump_json(*parsed));
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(again->get_array()[0].get_double(), expected) << dump_json(*parsed);
    }
}

TEST(ParseJson, TellsTheObserverOfContainersAndKeys) {
    struct Recorder : JsonParseObserver {
        std::string events;
        void open(bool object) override { events += object ? "{" : "["; }
        void close() override { events += ")"; }
        void key(std::string_view key) override { events += "<" + std::string(key) + ">"; }
    } recorder;
    const std::string long_key(10'000, 'k');
    auto parsed =
        parse_json(R"({"a":[1,{"b\n":2}],"a":{}, ")" + long_key + "\\u0041\":0}", &recorder);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(recorder.events, "{<a>[{<b\n>))<a>{)<" + long_key + "A>)");
}

// The exact text the shell has always written for these values.
TEST(DumpJson, WritesNumbersAndStringsInTheShellsForm) {
    const struct {
        Json value;
        std::string text;
    } numbers[] = {
        {Json(-0.0), "-0.0"},
        {Json(1.0), "1.0"},
        {Json(0.1), "0.1"},
        {Json(1e21), "1e+21"},
        {Json(1e-7), "1e-07"},
        {Json(5e-324), "5e-324"},
        {Json(1e100), "1e+100"},
        {Json(1e15), "1e+15"},
        {Json(1e14), "100000000000000.0"},
        {Json(0.0001), "0.0001"},
        {Json(123.456), "123.456"},
        {Json(-1.5e-300), "-1.5e-300"},
        // Not the shortest digits, but the ones stored files hold.
        {Json(0.00510992), "0.0051099199999999996"},
        {Json(std::numeric_limits<double>::max()), "1.7976931348623157e+308"},
        {Json(std::numeric_limits<double>::quiet_NaN()), "null"},
        {Json(std::numeric_limits<double>::infinity()), "null"},
        {Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
    };
    for (const auto& n : numbers) {
        EXPECT_EQ(dump_json(n.value), n.text);
    }

    const struct {
        std::string value;
        bool ensure_ascii;
        std::string text;
    } strings[] = {
        {std::string("\x00\x01\b\t\n\v\f\r\x1f\"\\/\x7f", 13), false,
         "\"\\u0000\\u0001\\b\\t\\n\\u000b\\f\\r\\u001f\\\"\\\\/\x7f\""},
        {std::string("\x00\x01\b\t\n\v\f\r\x1f\"\\/\x7f", 13), true,
         "\"\\u0000\\u0001\\b\\t\\n\\u000b\\f\\r\\u001f\\\"\\\\/\\u007f\""},
        {"\u2028", false, "\"\u2028\""},
        {"\u2028", true, "\"\\u2028\""},
        {"\u00e9\u4e2d\U0001F600", false, "\"\u00e9\u4e2d\U0001F600\""},
        {"\u00e9\u4e2d\U0001F600", true, "\"\\u00e9\\u4e2d\\ud83d\\ude00\""},
        // Invalid UTF-8: one replacement for each broken start, the byte
        // that broke it read again.
        {"\xff", false, "\"\uFFFD\""},
        {"\xff", true, "\"\\ufffd\""},
        {"a\xc3", false, "\"a\uFFFD\""},
        {"a\xc3", true, "\"a\\ufffd\""},
        {"\xe0\x80z", false, "\"\uFFFD\uFFFDz\""},
        {"\xe0\x80z", true, "\"\\ufffd\\ufffdz\""},
        {"\xed\xa0\x80", true, "\"\\ufffd\\ufffd\\ufffd\""},
        {"\xf0\x90\x80"
         "A",
         false, "\"\uFFFDA\""},
        {"\xf0\x90\x80"
         "A",
         true, "\"\\ufffdA\""},
        {"\xc0\xaf", true, "\"\\ufffd\\ufffd\""},
    };
    for (const auto& s : strings) {
        SCOPED_TRACE(s.text);
        EXPECT_EQ(dump_json(Json(s.value), -1, s.ensure_ascii), s.text);
    }
}

TEST(DumpJson, KeepsKeyOrderCompactAndPretty) {
    const auto value =
        *parse_json(R"({"b":[1,{"c":[]},{}],"a":{"x":null,"y":[true,false]},"":"\u00e9"})");
    EXPECT_EQ(dump_json(value), "{\"b\":[1,{\"c\":[]},{}],\"a\":{\"x\":null,\"y\":[true,false]},"
                                "\"\":\"\u00e9\"}");
    EXPECT_EQ(dump_json(value, 2), R"({
  "b": [
    1,
    {
      "c": []
    },
    {}
  ],
  "a": {
    "x": null,
    "y": [
      true,
      false
    ]
  },
  "": "é"
})");
}

} // namespace
} // namespace vatuno::test
