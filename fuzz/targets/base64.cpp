// Strict base64: whatever decodes must encode back to the same text.
#include "util/base64.hpp"
#include "fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vatuno;
    std::string_view text = fuzz::as_text(data, size);
    auto bytes = base64_decode(text);
    if (!bytes) {
        VATUNO_FUZZ_CHECK(!bytes.error().empty());
        return 0;
    }
    VATUNO_FUZZ_CHECK(base64_encode(*bytes) == text);
    return 0;
}
