/*
 * Reads the update feed. read_remote_release checks a parsed manifest, using the repeated-key
 * paths from DuplicateKeys to reject duplicate fields, and fills a RemoteRelease that holds either
 * a platforms map or a single entry that fits any platform. choose_platform then picks the
 * download entry by an exact page target or by the keys from platform_candidates. The bundle type
 * comes from a marker stored in writable program data, and is decoded once and used both as an
 * installer word and in endpoint placeholders. is_update decides whether the release version
 * counts as an update.
 */
#include "services/updater/release.hpp"

#include <array>
#include <set>
#include <utility>

#include "services/updater/http_words.hpp"
#include "util/format.hpp"

namespace vatuno::updater {
namespace {

// The marker lives in writable data so that neither the compiler nor the
// linker folds it away; only the packaging step ever changes it.
[[gnu::used]] volatile char g_bundle_marker[28] = "__SHELL_BUNDLE_TYPE_VAR_NSS";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    // Moving pos past the inserted text stops a replacement that contains `from` from being
    // replaced again.
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// `repeated`: the field ("url" or "signature") repeated in this entry, if any.
Result<ReleaseManifestPlatform> read_platform(const Json& value, const std::string* repeated) {
    // A repeated url or signature is reported before the entry's type is even checked. Unknown
    // keys are ignored, and when both fields are missing, url is reported first.
    if (repeated != nullptr) {
        return fail(duplicate_field(*repeated));
    }
    if (!value.is_object()) {
        return fail(invalid_type(value, "struct ReleaseManifestPlatform"));
    }
    std::optional<url::Url> u;
    std::optional<std::string> signature;
    for (const auto& [k, v] : value.get_object()) {
        if (k == "url") {
            auto r = read_url(v);
            if (!r) {
                return fail(r.error());
            }
            u = std::move(*r);
        } else if (k == "signature") {
            auto r = read_string(v);
            if (!r) {
                return fail(r.error());
            }
            signature = std::move(*r);
        }
    }
    if (!u) {
        return fail(missing_field("url"));
    }
    if (!signature) {
        return fail(missing_field("signature"));
    }
    return ReleaseManifestPlatform{std::move(*u), std::move(*signature)};
}

// Debug form of a list of keys: ["a", "b"].
std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        // Each key is written as a quoted JSON string, giving for example ["linux-x86_64-deb",
        // "linux-x86_64"].
        out += dump_json(Json(items[i]));
    }
    return out + "]";
}

} // namespace

std::string_view bundle_type_from_marker(std::string_view marker) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kinds{{
        {"DEB", "deb"},
        {"RPM", "rpm"},
        {"APP", "appimage"},
        {"MSI", "msi"},
        {"NSS", "nsis"},
    }};
    // The marker has to be exactly the prefix plus three letters, 27 bytes in all.
    // "__SHELL_BUNDLE_TYPE_VAR_NSS" gives "nsis", and any other ending gives "unknown".
    if (marker.size() == kBundleMarkerPrefix.size() + 3 &&
        marker.starts_with(kBundleMarkerPrefix)) {
        for (const auto& [letters, type] : kinds) {
            if (marker.ends_with(letters)) {
                return type;
            }
        }
    }
    return "unknown";
}

std::string_view program_bundle_marker() {
    static const std::string marker = [] {
        std::string text;
        // Copies byte by byte through the volatile array, up to the first NUL or the array's end.
        // This runs once, and later calls return the cached copy.
        for (std::size_t i = 0; i < sizeof g_bundle_marker && g_bundle_marker[i] != '\0'; ++i) {
            text += g_bundle_marker[i];
        }
        return text;
    }();
    return marker;
}

std::optional<std::string_view> installer_word(std::string_view bundle_type) {
    if (bundle_type == "unknown") {
        return std::nullopt;
    }
    // Any word other than "unknown" passes through, even one that bundle_type_from_marker never
    // returns.
    return bundle_type;
}

std::string replace_placeholders(std::string address, const EndpointWords& words) {
    // Only the version is percent-encoded. Target, arch and bundle type are inserted as they are,
    // in both the %7B%7B…%7D%7D and the literal {{…}} spellings.
    const std::string version = percent_encode_version(words.current_version);
    replace_all(address, "%7B%7Bcurrent_version%7D%7D", version);
    replace_all(address, "%7B%7Btarget%7D%7D", words.target);
    replace_all(address, "%7B%7Barch%7D%7D", words.arch);
    replace_all(address, "%7B%7Bbundle_type%7D%7D", words.bundle_type);
    replace_all(address, "{{current_version}}", version);
    replace_all(address, "{{target}}", words.target);
    replace_all(address, "{{arch}}", words.arch);
    replace_all(address, "{{bundle_type}}", words.bundle_type);
    return address;
}

Result<RemoteRelease> read_remote_release(const Json& value, const DuplicateKeys& dups) {
    if (!value.is_object()) {
        return fail(invalid_type(value, "struct RemoteRelease"));
    }
    RemoteRelease release;
    bool have_version = false;
    std::optional<std::string> pub_date;
    std::optional<url::Url> top_url;
    std::optional<std::string> top_signature;
    const Json* platforms = nullptr;
    std::set<std::string> seen;
    std::set<std::string> repeated;
    // Platform key -> its first repeated "url" or "signature".
    std::map<std::string, std::string> repeated_in_platform;
    // Top-level repeats are marked, with "name" counted as "version". Under platforms, only a
    // repeated url or signature is kept, and only the first one per platform key.
    for (auto& path : dups.paths(3)) {
        if (path.size() == 1) {
            repeated.insert(path[0] == "name" ? "version" : path[0]);
        } else if (path.size() == 3 && path[0] == "platforms" &&
                   (path[2] == "url" || path[2] == "signature")) {
            repeated_in_platform.try_emplace(std::move(path[1]), std::move(path[2]));
        }
    }
    for (const auto& [key, v] : value.get_object()) {
        const std::string field = key == "name" ? "version" : key;
        static const std::set<std::string> known = {"version",   "notes", "pub_date",
                                                    "platforms", "url",   "signature"};
        if (!known.contains(field)) {
            continue;
        }
        // Because "name" maps to "version", a manifest that has both is reported as a duplicate
        // version.
        if (!seen.insert(field).second || repeated.contains(field)) {
            return fail(duplicate_field(field));
        }
        if (field == "version") {
            auto text = read_string(v);
            if (!text) {
                return fail(text.error());
            }
            std::string_view rest = *text;
            // Leading v's are removed before the version is parsed, so "vv1.2.3" reads as 1.2.3. A
            // null version fails in read_string, because only the optional members may be null.
            while (rest.starts_with('v')) {
                rest.remove_prefix(1);
            }
            auto parsed = SemVer::parse(rest);
            if (!parsed) {
                return fail(parsed.error());
            }
            release.version = std::move(*parsed);
            have_version = true;
            continue;
        }
        if (v.is_null()) {
            continue; // optional members may be null
        }
        if (field == "notes" || field == "pub_date" || field == "signature") {
            auto text = read_string(v);
            if (!text) {
                return fail(text.error());
            }
            (field == "notes"      ? release.notes
             : field == "pub_date" ? pub_date
                                   : top_signature) = std::move(*text);
        } else if (field == "url") {
            auto u = read_url(v);
            if (!u) {
                return fail(u.error());
            }
            top_url = std::move(*u);
        } else if (field == "platforms") {
            if (!v.is_object()) {
                return fail(invalid_type(v, "a map"));
            }
            // The map is only noted here. Its entries are read after the loop, so a missing
            // version is reported before any platform error.
            platforms = &v;
        }
    }
    if (!have_version) {
        return fail(missing_field("version"));
    }
    if (platforms != nullptr) {
        std::map<std::string, ReleaseManifestPlatform> map;
        for (const auto& [key, entry] : platforms->get_object()) {
            const auto dup = repeated_in_platform.find(key);
            auto platform =
                read_platform(entry, dup == repeated_in_platform.end() ? nullptr : &dup->second);
            if (!platform) {
                return fail(platform.error());
            }
            map.insert_or_assign(key, std::move(*platform));
        }
        release.platforms = std::move(map);
    }
    // The date is parsed after every field has been read, so errors in the other fields come
    // first.
    if (pub_date) {
        auto date = parse_rfc3339(*pub_date);
        if (!date) {
            return fail(format_text("invalid value for `pub_date`: {}", date.error()));
        }
        release.pub_date = *date;
    }
    // With a platforms object, even an empty one, the top-level url and signature are checked but
    // not kept. A null or absent platforms makes both of them required.
    if (!release.platforms) {
        if (!top_url) {
            return fail("the `url` field was not set on the updater response");
        }
        if (!top_signature) {
            return fail("the `signature` field was not set on the updater response");
        }
        release.any_platform =
            ReleaseManifestPlatform{std::move(*top_url), std::move(*top_signature)};
    }
    return release;
}

std::vector<std::string> platform_candidates(std::string_view target, std::string_view arch,
                                             std::optional<std::string_view> installer) {
    std::vector<std::string> out;
    if (installer) {
        // For linux, x86_64 and deb this gives linux-x86_64-deb and then linux-x86_64. Without an
        // installer word it gives only linux-x86_64.
        out.push_back(format_text("{}-{}-{}", target, arch, *installer));
    }
    out.push_back(format_text("{}-{}", target, arch));
    return out;
}

Result<ReleaseManifestPlatform> choose_platform(const RemoteRelease& release,
                                                const std::optional<std::string>& page_target,
                                                const std::vector<std::string>& candidates) {
    if (!release.platforms) {
        // read_remote_release sets any_platform whenever platforms is absent, so this entry
        // exists.
        return *release.any_platform;
    }
    const auto& platforms = *release.platforms;
    // A target given by the page has to match exactly, and the candidates are not tried as a
    // fallback.
    if (page_target) {
        auto it = platforms.find(*page_target);
        if (it == platforms.end()) {
            return fail(
                format_text("the platform `{}` was not found in the response `platforms` object",
                            *page_target));
        }
        return it->second;
    }
    for (const std::string& key : candidates) {
        if (auto it = platforms.find(key); it != platforms.end()) {
            return it->second;
        }
    }
    return fail(format_text(
        "None of the fallback platforms `{}` were found in the response `platforms` object",
        quoted_list(candidates)));
}

bool is_update(const SemVer& current, const SemVer& release, bool allow_downgrades) {
    const std::strong_ordering order = compare_with_build(release, current);
    // Versions that compare equal are never an update. With downgrades allowed, release 1.0.0
    // against current 1.2.0 is an update, and without them it is not.
    return allow_downgrades ? order != 0 : order > 0;
}

} // namespace vatuno::updater
