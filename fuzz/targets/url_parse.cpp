// The URL parser: any input, alone or against a base. A parsed URL's href
// must parse again to the same href, and every accessor must answer.
#include "fuzz.hpp"
#include "url/url.hpp"

namespace {

const char* const kBases[] = {"https://vatuno.kelbrimar.com/school/page?x=1#f",
                              "http://example.org/foo/bar", "file:///C:/dir/file", "non-spec:/a/b",
                              "about:blank"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vatuno;
    if (size == 0)
        return 0;
    // The first byte picks the base: one of kBases, or none.
    const std::size_t pick = data[0] % (std::size(kBases) + 1);
    std::string_view input = fuzz::as_text(data + 1, size - 1);
    auto u = pick == 0 ? url::parse(input) : url::parse(input, std::string_view(kBases[pick - 1]));
    if (!u) {
        VATUNO_FUZZ_CHECK(!u.error().empty());
        return 0;
    }
    const std::string href = u->href();
    auto again = url::parse(href);
    VATUNO_FUZZ_CHECK(again);
    VATUNO_FUZZ_CHECK(again->href() == href);
    VATUNO_FUZZ_CHECK(again->origin() == u->origin());
    (void)u->protocol();
    (void)u->host();
    (void)u->pathname();
    (void)u->search();
    (void)u->hash();
    return 0;
}
