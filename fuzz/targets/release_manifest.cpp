// The release feed's manifest, from its JSON text to the chosen download.
#include "fuzz.hpp"
#include "services/updater/json_read.hpp"
#include "services/updater/release.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vatuno;
    auto parsed = updater::parse_json_text(fuzz::as_text(data, size));
    if (!parsed)
        return 0;
    auto release = updater::read_remote_release(parsed->value, parsed->duplicates);
    if (!release)
        return 0;
    // Both calls use the candidate list built for the "deb" installer: once with no platform
    // override and once with an explicit "linux-x86_64".
    auto candidates = updater::platform_candidates(updater::kTargetWord, updater::kArchWord,
                                                   updater::installer_word("deb"));
    (void)updater::choose_platform(*release, std::nullopt, candidates);
    (void)updater::choose_platform(*release, std::string("linux-x86_64"), candidates);
    // Only a release that has a publication date also checks that the date formats.
    if (release->pub_date)
        (void)updater::format_rfc3339(*release->pub_date);
    return 0;
}
