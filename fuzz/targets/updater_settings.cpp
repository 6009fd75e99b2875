// The updater's settings object from JSON.
#include "fuzz.hpp"
#include "services/updater/json_read.hpp"
#include "services/updater/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vatuno;
    auto parsed = updater::parse_json_text(fuzz::as_text(data, size));
    if (!parsed)
        return 0;
    auto settings = updater::read_updater_settings(parsed->value);
    // A refused settings object still has its error passed to `settings_error`, so that path is
    // exercised too.
    if (!settings)
        (void)updater::settings_error(settings.error());
    return 0;
}
