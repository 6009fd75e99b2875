#pragma once
// Serving the embedded front end to the web view, independent of any toolkit.
//
// The window's custom-scheme glue calls handle_asset_request() once per request
// of the "shell" scheme and copies the answer into the toolkit's response:
//
//     auto answer = handle_asset_request(table, uri, "shell://localhost", csp);
//     // status -> response status, headers in order -> response headers
//     // (Content-Type among them), body -> response stream.
//
// Every path below the asset origin is answered from the table alone; a path
// the table lacks falls back to "index.html".
#include "assets/asset_table.hpp"
#include "util/log.hpp"
#include "util/result.hpp"
#include "util/text.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vatuno::assets {

// Scheme, origin and placeholders shared with the window glue and the pages.
inline constexpr std::string_view asset_scheme = "shell";
inline constexpr std::string_view asset_origin = "shell://localhost";
inline constexpr std::string_view script_nonce_token = "__SHELL_SCRIPT_NONCE__";
inline constexpr std::string_view style_nonce_token = "__SHELL_STYLE_NONCE__";

struct AssetResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers; // in order, names as sent
    std::string body;                                         // raw bytes

    // The first header of that name (exact case), or nothing.
    std::optional<std::string_view> header(std::string_view name) const;
};

struct ResolvedAsset {
    std::string bytes;
    std::string mime_type;
    std::optional<std::string> policy; // Content-Security-Policy, HTML pages only
};

// Answers one request. `address` is the full request address
// ("shell://localhost/assets/x.js?v=1"); `start_origin` is the origin of the
// window's start address and goes into "Access-Control-Allow-Origin" of every
// answer; `policy` is the configured content-security policy, if any.
// Each fallback is logged at debug level, a path that misses them all at
// error level.
AssetResponse handle_asset_request(const EmbeddedAssetTable& table, std::string_view address,
                                   std::string_view start_origin,
                                   const std::optional<std::string>& policy,
                                   const Logger& log = discarding_logger());

// Looks `path` (the address's path, percent-encoded) up with the fallbacks
// path, path + ".html", path + "/index.html", "index.html"; completes the
// policy of an HTML page. Fails with "asset not found: " + path.
Result<ResolvedAsset> resolve_asset(const EmbeddedAssetTable& table, std::string_view path,
                                    const std::optional<std::string>& policy,
                                    const Logger& log = discarding_logger());

// The page with every nonce token replaced by a fresh random number, and the
// policy header that admits those nonces and the given hashes.
struct CompletedPage {
    std::string page;
    std::string policy;
};
CompletedPage complete_policy(std::string page, std::string_view policy,
                              const std::vector<PolicyHash>& hashes);

// The type served for `path` (as requested) with these bytes: a recognised
// file signature unless the path ends with ".svg", else by extension.
std::string mime_type_for(std::string_view path, std::string_view bytes);

// A type recognised from the leading bytes (images, media, fonts, archives), or nothing.
std::optional<std::string_view> sniff_mime_type(std::string_view bytes);

// Percent-decodes `text` ("%" + two hex digits); other "%" stay as they are.
// The result is valid UTF-8: invalid sequences become U+FFFD.
inline std::string percent_decode(std::string_view text) {
    return percent_decode_lossy(text);
}

} // namespace vatuno::assets
