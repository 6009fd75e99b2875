#pragma once
// The release feed: platform words, endpoint placeholders, the release
// manifest and the choice of its download entry.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/updater/json_read.hpp"
#include "services/updater/rfc3339.hpp"
#include "url/url.hpp"
#include "util/result.hpp"
#include "util/semver.hpp"

namespace vatuno::updater {

inline constexpr std::string_view kArchWord = "x86_64";
#ifdef _WIN32
inline constexpr std::string_view kTargetWord = "windows";
#else
inline constexpr std::string_view kTargetWord = "linux";
#endif
inline constexpr std::string_view kBundleMarkerPrefix = "__SHELL_BUNDLE_TYPE_VAR_";

// "deb", "rpm", "appimage", "msi", "nsis" or "unknown" from a 27-byte marker.
std::string_view bundle_type_from_marker(std::string_view marker);
// The marker as this program's data holds it (the packaging step may patch it).
std::string_view program_bundle_marker();
// The installer word of a bundle type; nullopt for "unknown".
std::optional<std::string_view> installer_word(std::string_view bundle_type);

struct EndpointWords {
    std::string current_version; // as the semantic version prints
    std::string target;
    std::string arch;
    std::string bundle_type;
};
// Replaces the eight placeholders (encoded forms first) in an address text.
std::string replace_placeholders(std::string address, const EndpointWords& words);

struct ReleaseManifestPlatform {
    url::Url url;
    std::string signature;
};

struct RemoteRelease {
    SemVer version;
    std::optional<std::string> notes;
    std::optional<DateTime> pub_date;
    // With "platforms": the map; without it, the one entry for every key.
    std::optional<std::map<std::string, ReleaseManifestPlatform>> platforms;
    std::optional<ReleaseManifestPlatform> any_platform;
};

// Reads a manifest from parsed JSON; `duplicates` are the repeated keys that
// parse_json_text reports.
Result<RemoteRelease> read_remote_release(const Json& value, const DuplicateKeys& duplicates = {});

// target-arch-installer (when there is an installer word), then target-arch.
std::vector<std::string> platform_candidates(std::string_view target, std::string_view arch,
                                             std::optional<std::string_view> installer);
// The entry for this platform: the page's target alone, or the candidates.
Result<ReleaseManifestPlatform> choose_platform(const RemoteRelease& release,
                                                const std::optional<std::string>& page_target,
                                                const std::vector<std::string>& candidates);

// Newer than the running version, or, with downgrades allowed, different.
bool is_update(const SemVer& current, const SemVer& release, bool allow_downgrades);

} // namespace vatuno::updater
