// URL patterns: the constructor string (NUL-separated from an input to test
// and an optional base URL). Compiling, testing and executing must answer
// with values; a pattern's test and exec must agree.
#include "fuzz.hpp"
#include "url/pattern.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vatuno;
    if (size == 0)
        return 0;
    url::UrlPatternOptions options;
    options.ignore_case = data[0] & 1;
    const bool with_base = data[0] & 2;
    auto parts = fuzz::split(fuzz::as_text(data + 1, size - 1), 3);
    (void)url::parse_constructor_string(parts[0]);
    std::optional<std::string_view> base;
    if (with_base)
        base = parts[2];
    auto pattern = url::UrlPattern::compile(parts[0], base, options);
    if (!pattern)
        return 0;
    const bool matched = pattern->test(parts[1], base);
    const auto result = pattern->exec(parts[1], base);
    VATUNO_FUZZ_CHECK(matched == result.has_value());
    if (auto u = url::parse(parts[1]))
        VATUNO_FUZZ_CHECK(pattern->test(*u) == pattern->test(parts[1]));
    return 0;
}
