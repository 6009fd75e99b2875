// A window's settings record from JSON.
#include "context/window_settings.hpp"
#include "fuzz.hpp"

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto json = nlohmann::json::parse(vatuno::fuzz::as_text(data, size), nullptr, false);
    if (json.is_discarded())
        return 0;
    auto settings = vatuno::context::WindowSettings::from_json(json);
    if (!settings)
        VATUNO_FUZZ_CHECK(!settings.error().empty());
    return 0;
}
