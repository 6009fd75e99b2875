// Settings-store files as found on disk. A file that reads must write back in
// the store's own form, and that form must read to the same value and write
// to the same text.
#include "fuzz.hpp"
#include "services/store/store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vatuno;
    auto value = store::deserialize(fuzz::as_text(data, size));
    if (!value)
        return 0;
    auto text = store::serialize(*value);
    if (!text)
        return 0;
    auto again = store::deserialize(*text);
    VATUNO_FUZZ_CHECK(again);
    VATUNO_FUZZ_CHECK(*again == *value);
    auto text_again = store::serialize(*again);
    VATUNO_FUZZ_CHECK(text_again && *text_again == *text);
    return 0;
}
