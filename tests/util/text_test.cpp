// The text helpers: base64, ASCII case folding and message formatting.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "util/base64.hpp"
#include "util/format.hpp"
#include "util/text.hpp"

namespace vatuno::test {
namespace {

std::string error_of(const auto& result) {
    return result ? std::string("<ok>") : result.error();
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(Base64, EncodesAndDecodesCanonicalText) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string_view("\xff\xfe\x00\x3f", 4), "//4APw=="}, // both non-letter symbols
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64_encode(bytes_of(plain)), encoded) << encoded;
        EXPECT_EQ(base64_decode(encoded).value(), bytes_of(plain)) << encoded;
    }
}

TEST(Base64, DecoderNamesEachFault) {
    const std::pair<const char*, const char*> faults[] = {
        {"QU*D", "Invalid symbol 42, offset 2."},
        {"QUJD\n", "Invalid symbol 10, offset 4."},   // a stray line end
        {"QQ==QUJD", "Invalid symbol 61, offset 2."}, // padding inside
        {"QUJD=", "Invalid symbol 61, offset 4."},
        {"Q===", "Invalid symbol 61, offset 1."},
        {"QQ=Q", "Invalid symbol 61, offset 2."},
        {"QUJDR", "Invalid input length: 5"},
        {"QQ", "Invalid padding"},
        {"QQ=", "Invalid padding"},
        {"QUI", "Invalid padding"},
        {"QR==", "Invalid last symbol 82, offset 1."}, // stray bits
        {"QUJ=", "Invalid last symbol 74, offset 2."},
        {"Zm9v-_==", "Invalid symbol 45, offset 4."}, // the URL-safe alphabet is not base64
    };
    for (const auto& [input, text] : faults) {
        EXPECT_EQ(error_of(base64_decode(input)), text) << input;
    }
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
    EXPECT_EQ(ascii_lowercase("Content-TYPE: Text/HTML; charset=UTF-8"),
              "content-type: text/html; charset=utf-8");
    // Bytes outside A-Z stay, whatever the locale: "İ" (U+0130) and "@[`{".
    EXPECT_EQ(ascii_lowercase("\xC4\xB0@[`{Z"), "\xC4\xB0@[`{z");

    const std::tuple<std::string_view, std::string_view, bool> pairs[] = {
        {"Location", "location", true},
        {"%2E%2e", "%2e%2E", true},
        {"", "", true},
        {"Connection", "Connectio", false}, // a prefix is not equal
        {"[", "{", false},                  // 0x5B and 0x7B differ by the case bit only
        {"\xC3\x89", "\xC3\xA9", false},    // "É" and "é" are not ASCII
    };
    for (const auto& [a, b, equal] : pairs) {
        EXPECT_EQ(iequals(a, b), equal) << a << " / " << b;
        EXPECT_EQ(iequals(b, a), equal) << b << " / " << a;
    }
}

TEST(FormatText, FillsPlaceholdersInOrder) {
    EXPECT_EQ(format_text("{}-{}-{}{}", std::string("app"), std::string_view("1.0.2"), 'x', 7u),
              "app-1.0.2-x7");
    EXPECT_EQ(format_text("{} of {}", true, -3), "true of -3");
    // Arguments are not read as patterns; a "{}" past the last argument stays.
    EXPECT_EQ(format_text("value {} and {}", "{}"), "value {} and {}");
    EXPECT_EQ(format_text("{ } {x} {"), "{ } {x} {");
}

} // namespace
} // namespace vatuno::test
