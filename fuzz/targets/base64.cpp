// Strict base64: whatever decodes must encode back to the same text.
#include "services/updater/base64.hpp"
#include "fuzz.hpp"
#include "ipc/channel.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vatuno;
    std::string_view text = fuzz::as_text(data, size);
    auto bytes = updater::base64_decode(text);
    if (!bytes) {
        VATUNO_FUZZ_CHECK(!bytes.error().empty());
        return 0;
    }
    VATUNO_FUZZ_CHECK(ipc::base64_encode(*bytes) == text);
    return 0;
}
