// A window's settings record from JSON.
#include "context/window_settings.hpp"
#include "fuzz.hpp"

#include "util/json.hpp"

using vatuno::parse_json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto json = parse_json(vatuno::fuzz::as_text(data, size));
    if (!json)
        return 0;
    auto settings = vatuno::context::WindowSettings::from_json(*json);
    // A refusal must carry a message; accepted settings are not checked further.
    if (!settings)
        VATUNO_FUZZ_CHECK(!settings.error().empty());
    return 0;
}
