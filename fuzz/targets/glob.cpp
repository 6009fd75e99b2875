// Glob matching: pattern and text, NUL-separated. The compiled form must agree
// with the one-shot matcher, and a pattern without "*" matches only itself.
#include "url/glob.hpp"
#include "fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vatuno;
    auto parts = fuzz::split(fuzz::as_text(data, size), 2);
    const bool matched = url::glob_match(parts[0], parts[1]);
    if (auto glob = url::Glob::compile(parts[0]))
        VATUNO_FUZZ_CHECK(glob->matches(parts[1]) == matched);
    if (parts[0].find('*') == std::string_view::npos)
        VATUNO_FUZZ_CHECK(matched == (parts[0] == parts[1]));
    VATUNO_FUZZ_CHECK(url::glob_match(parts[0], parts[0]));
    return 0;
}
