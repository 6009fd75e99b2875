/*
 * Answers web-view requests for the embedded front end. handle_asset_request strips the query and
 * origin from the address and calls resolve_asset. resolve_asset tries up to four table keys and
 * decompresses the first hit. For an HTML hit with a configured policy, it calls complete_policy,
 * which swaps nonce placeholders for random numbers and builds a Content-Security-Policy header
 * from the parsed directives plus those nonces and the table's hashes. mime_type_for chooses the
 * content type, first from leading-byte signatures and then from the requested path's extension.
 */
#include "assets/asset_server.hpp"

#include "util/random.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <array>

namespace vatuno::assets {
namespace {

bool ends_with_html(std::string_view key) {
    return key.ends_with(".html");
}

// Returns an empty view when the text is all blanks; for example, " a b\t" becomes "a b".
std::string_view trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// One directive of the configured policy: its name and the text of its
// sources, both views into the policy.
struct Directive {
    std::string_view name;
    std::string_view sources;
};

// Calls f(word) for each word of `text` split at single spaces (runs of
// spaces make no empty words).
template <class F> void for_each_word(std::string_view text, F&& f) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t space = text.find(' ', pos);
        if (space == std::string_view::npos) {
            space = text.size();
        }
        if (space > pos) {
            f(text.substr(pos, space - pos));
        }
        // Skipping past the space means a double space yields an empty piece, which the check
        // above drops; for example, "a  b" yields "a" and "b".
        pos = space + 1;
    }
}

// Directives in the order written; a repeated directive is ignored, as a
// browser ignores it, and so are empty ones (the text may end with ";").
std::vector<Directive> parse_policy(std::string_view policy) {
    std::vector<Directive> directives;
    std::size_t start = 0;
    // Using "<=" processes the piece after the last ";". A trailing ";" therefore yields one empty
    // piece, which the name check skips.
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) {
            end = policy.size();
        }
        std::string_view text = trim(policy.substr(start, end - start));
        start = end + 1;
        // After trim, text either starts with a name or is empty, so this only detects empty
        // directives.
        const std::size_t name_start = text.find_first_not_of(' ');
        if (name_start == std::string_view::npos) {
            continue;
        }
        text.remove_prefix(name_start);
        // A directive with no sources has no space; min turns npos into the full length, leaving
        // the sources empty. Otherwise the sources keep their leading space, which for_each_word
        // ignores.
        const std::size_t name_end = std::min(text.find(' '), text.size());
        const std::string_view name = text.substr(0, name_end);
        // The first occurrence of a name wins; later ones are dropped.
        if (std::ranges::find(directives, name, &Directive::name) == directives.end()) {
            directives.push_back({name, text.substr(name_end)});
        }
    }
    return directives;
}

// Replaces each occurrence of `token` with a fresh random number; returns the numbers.
std::vector<std::string> replace_nonces(std::string& page, std::string_view token) {
    std::vector<std::string> nonces;
    std::size_t pos = 0;
    while ((pos = page.find(token, pos)) != std::string::npos) {
        // Each occurrence gets its own random value, so two tokens in one page get different
        // nonces.
        std::string nonce = std::to_string(random_u64());
        page.replace(pos, token.size(), nonce);
        // Searching resumes after the inserted digits rather than rescanning them.
        pos += nonce.size();
        nonces.push_back(std::move(nonce));
    }
    return nonces;
}

// What the page adds to one directive: its nonces and the hashes of one kind.
struct Additions {
    std::string_view name;
    // The reference refers to vectors local to complete_policy, so an Additions must not outlive
    // that call.
    const std::vector<std::string>& nonces;
    PolicyHashKind kind;
    std::span<const PolicyHash> global;
    std::span<const PolicyHash> page;

    // An empty Additions leaves its directive exactly as written, without adding 'self'.
    bool empty() const {
        const auto of_kind = [this](const PolicyHash& hash) { return hash.kind == kind; };
        return nonces.empty() && std::ranges::none_of(global, of_kind) &&
               std::ranges::none_of(page, of_kind);
    }

    // Appends the additions to a directive whose sources are `sources`.
    void append_to(std::string& header, std::string_view sources) const {
        bool has_self = false;
        for_each_word(sources, [&](std::string_view word) { has_self |= word == "'self'"; });
        if (!has_self) {
            header += " 'self'";
        }
        for (const auto& nonce : nonces) {
            header += " 'nonce-";
            header += nonce;
            header += '\'';
        }
        // Global hashes come before the page's own hashes, and only those matching this
        // directive's kind are added.
        for (const auto list : {global, page}) {
            for (const auto& hash : list) {
                if (hash.kind == kind) {
                    header += ' ';
                    header += hash.source;
                }
            }
        }
    }
};

CompletedPage complete_policy(std::string page, std::string_view policy,
                              std::span<const PolicyHash> global_hashes,
                              std::span<const PolicyHash> page_hashes) {
    const std::vector<Directive> directives = parse_policy(policy);
    // Script tokens are replaced before style tokens, each with its own set of numbers.
    const auto script_nonces = replace_nonces(page, script_nonce_token);
    const auto style_nonces = replace_nonces(page, style_nonce_token);
    const Additions additions[] = {
        {"script-src", script_nonces, PolicyHashKind::script, global_hashes, page_hashes},
        {"style-src", style_nonces, PolicyHashKind::style, global_hashes, page_hashes},
    };

    std::string header;
    header.reserve(policy.size() + 256);
    const auto add_directive = [&](std::string_view name, std::string_view sources,
                                   const Additions* extra) {
        // Directives are joined with "; ". A policy with no directives and no additions gives an
        // empty header.
        if (!header.empty()) {
            header += "; ";
        }
        header += name;
        // Re-emitting word by word collapses runs of spaces in the configured sources to single
        // spaces.
        for_each_word(sources, [&](std::string_view word) {
            header += ' ';
            header += word;
        });
        if (extra != nullptr) {
            extra->append_to(header, sources);
        }
    };
    for (const auto& directive : directives) {
        const Additions* extra = nullptr;
        for (const auto& a : additions) {
            // Only script-src and style-src can receive additions, and only when the page has
            // something to add for them.
            if (a.name == directive.name && !a.empty()) {
                extra = &a;
            }
        }
        add_directive(directive.name, directive.sources, extra);
    }
    // A directive the policy lacks is added after the others.
    for (const auto& a : additions) {
        if (!a.empty() &&
            std::ranges::find(directives, a.name, &Directive::name) == directives.end()) {
            add_directive(a.name, {}, &a);
        }
    }
    return {std::move(page), std::move(header)};
}

// Whether every byte is below 0x80 (a loop the compiler turns into vector code).
bool all_ascii(std::string_view bytes) {
    // OR-ing every byte leaves the high bit set if any single byte had it, so one comparison
    // covers the whole string.
    unsigned char seen = 0;
    for (char c : bytes) {
        seen |= static_cast<unsigned char>(c);
    }
    return seen < 0x80;
}

struct Signature {
    // The byte position where magic must appear. Most entries use 0, and the last uses 4.
    std::size_t offset;
    std::string_view magic;
    std::string_view type;
};

using namespace std::string_view_literals;

// Binary formats only: none of them can begin a page, script or style sheet.
constexpr std::array signatures{
    Signature{0, "\x89PNG\r\n\x1A\n"sv, "image/png"sv},
    Signature{0, "\xFF\xD8\xFF"sv, "image/jpeg"sv},
    Signature{0, "GIF87a"sv, "image/gif"sv},
    Signature{0, "GIF89a"sv, "image/gif"sv},
    Signature{0, "\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"sv},
    Signature{0, "%PDF-"sv, "application/pdf"sv},
    Signature{0, "PK\x03\x04"sv, "application/zip"sv},
    Signature{0, "\x1F\x8B\x08"sv, "application/gzip"sv},
    Signature{0,
              "\x00"
              "asm"sv,
              "application/wasm"sv},
    Signature{0, "wOFF"sv, "font/woff"sv},
    Signature{0, "wOF2"sv, "font/woff2"sv},
    Signature{0, "\x00\x01\x00\x00\x00"sv, "font/ttf"sv},
    Signature{0, "OTTO"sv, "font/otf"sv},
    Signature{0, "\x1A\x45\xDF\xA3"sv, "video/webm"sv},
    Signature{0, "OggS"sv, "audio/ogg"sv},
    Signature{0, "ID3"sv, "audio/mpeg"sv},
    Signature{0, "fLaC"sv, "audio/flac"sv},
    Signature{4, "ftyp"sv, "video/mp4"sv},
};

} // namespace

std::optional<std::string_view> AssetResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> sniff_mime_type(std::string_view bytes) {
    for (const auto& signature : signatures) {
        // Bytes shorter than offset plus magic never match. The first matching entry in table
        // order wins.
        if (bytes.size() >= signature.offset + signature.magic.size() &&
            bytes.substr(signature.offset, signature.magic.size()) == signature.magic) {
            return signature.type;
        }
    }
    return std::nullopt;
}

std::string mime_type_for(std::string_view path, std::string_view bytes) {
    // SVG files skip sniffing and are typed by extension.
    if (!path.ends_with(".svg")) {
        if (auto sniffed = sniff_mime_type(bytes); sniffed && *sniffed != "text/plain") {
            return std::string(*sniffed);
        }
    }
    // Without a dot, the whole path is compared as the extension. A dot in a directory name yields
    // something like "b/c", which matches no entry.
    std::size_t dot = path.rfind('.');
    const std::string extension =
        ascii_lowercase(dot == std::string_view::npos ? path : path.substr(dot + 1));
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types{{
        {"css", "text/css"},
        {"less", "text/css"},
        {"sass", "text/css"},
        {"styl", "text/css"},
        {"csv", "text/csv"},
        {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"json", "application/json"},
        {"jsonld", "application/ld+json"},
        {"mp4", "video/mp4"},
        {"bin", "application/octet-stream"},
        {"rtf", "application/rtf"},
        {"svg", "image/svg+xml"},
        {"txt", "text/plain"},
    }};
    for (const auto& [ext, type] : types) {
        if (ext == extension) {
            return std::string(type);
        }
    }
    // Any unlisted extension is served as text/html; for example, an unsniffable "x.PNG" becomes
    // "png", which is not listed, so it is served as text/html.
    return "text/html";
}

CompletedPage complete_policy(std::string page, std::string_view policy,
                              const std::vector<PolicyHash>& hashes) {
    // Every hash is treated as global, with no page-specific list.
    return complete_policy(std::move(page), policy, hashes, {});
}

Result<ResolvedAsset> resolve_asset(const EmbeddedAssetTable& table, std::string_view path,
                                    const std::optional<std::string>& policy, const Logger& log) {
    // Only one trailing slash is removed, so "docs/" is looked up as "docs".
    if (path.ends_with('/')) {
        path.remove_suffix(1);
    }
    std::string decoded = percent_decode_lossy(path);
    if (decoded.empty()) {
        // An empty path, such as the bare origin, is looked up as index.html.
        decoded = "index.html";
    } else if (decoded.front() == '/') {
        // Only one leading slash is removed. asset_key normalises the rest during lookup.
        decoded.erase(0, 1);
    }

    // The candidates in order: the path, path + ".html", path + "/index.html",
    // "index.html"; each is only built once the one before it missed.
    constexpr std::array<std::string_view, 4> suffixes{"", ".html", "/index.html", ""};
    const auto candidate = [&](std::size_t i) {
        // The last candidate ignores the path.
        if (i + 1 == suffixes.size()) {
            return std::string("index.html");
        }
        std::string text;
        text.reserve(decoded.size() + suffixes[i].size());
        text += decoded;
        text += suffixes[i];
        return text;
    };
    std::optional<std::string> bytes;
    std::string hit;
    for (std::size_t i = 0; i < suffixes.size(); ++i) {
        // For "about", the candidates are "about", "about.html", "about/index.html" and finally
        // "index.html".
        hit = i == 0 ? decoded : candidate(i);
        bytes = table.get(hit);
        if (bytes) {
            break;
        }
        if (i + 1 < suffixes.size()) {
            log.write(LogLevel::debug,
                      "Asset `" + decoded + "` not found; fallback to " + candidate(i + 1));
        }
    }
    // All four candidates missed, including index.html itself.
    if (!bytes) {
        std::string error = "asset not found: " + decoded;
        log.write(LogLevel::error, error);
        return fail(std::move(error));
    }

    ResolvedAsset asset;
    // The check uses hit, not the requested path, so "about" served from "about.html" still gets
    // its policy completed.
    if (ends_with_html(hit) && policy) {
        // Read as text: invalid UTF-8 becomes U+FFFD. Valid bytes (always,
        // for the built pages) are kept as they are, uncopied.
        std::string page =
            all_ascii(*bytes) || utf8_valid(*bytes) ? std::move(*bytes) : utf8_lossy(*bytes);
        // Hashes are looked up by the key that was actually found.
        const auto [global_hashes, page_hashes] = table.policy_hash_lists(hit);
        auto completed = complete_policy(std::move(page), *policy, global_hashes, page_hashes);
        asset.bytes = std::move(completed.page);
        asset.policy = std::move(completed.policy);
    } else {
        asset.bytes = std::move(*bytes);
    }
    // The type comes from the requested path. "about" served from "about.html" has no known
    // extension and falls back to text/html unless the bytes are sniffed as something else.
    asset.mime_type = mime_type_for(decoded, asset.bytes);
    return asset;
}

AssetResponse handle_asset_request(const EmbeddedAssetTable& table, std::string_view address,
                                   std::string_view start_origin,
                                   const std::optional<std::string>& policy, const Logger& log) {
    // The query and fragment are cut off before the origin check.
    address = address.substr(0, address.find_first_of("?#"));
    std::string_view path;
    // An address outside the asset origin leaves the path empty, which resolves to index.html.
    if (address.starts_with(asset_origin)) {
        path = address.substr(asset_origin.size());
    }

    AssetResponse response;
    response.headers.reserve(3);
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(start_origin));
    auto asset = resolve_asset(table, path, policy, log);
    if (!asset) {
        // Any resolution failure becomes a 500 response whose plain-text body is the error
        // message, and the CORS header is still sent.
        response.status = 500;
        response.headers.emplace_back("Content-Type", "text/plain");
        response.body = std::move(asset.error());
        return response;
    }
    response.headers.emplace_back("Content-Type", std::move(asset->mime_type));
    if (asset->policy) {
        response.headers.emplace_back("Content-Security-Policy", std::move(*asset->policy));
    }
    response.body = std::move(asset->bytes);
    return response;
}

} // namespace vatuno::assets
