// RFC 3339 date-times: a date that reads and formats must read back equal.
#include "services/updater/rfc3339.hpp"
#include "fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vatuno;
    auto dt = updater::parse_rfc3339(fuzz::as_text(data, size));
    if (!dt)
        return 0;
    auto text = updater::format_rfc3339(*dt);
    if (!text)
        return 0;
    auto again = updater::parse_rfc3339(*text);
    VATUNO_FUZZ_CHECK(again);
    VATUNO_FUZZ_CHECK(*again == *dt);
    return 0;
}
