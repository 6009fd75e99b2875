/*
 * Tests the asset layer: path keys, the embedded table of built front-end files with their size
 * checks and policy hashes, request handling with its fallbacks and headers, policy completion
 * with nonces, type detection and percent decoding. Most tests build tables from Brotli-compressed
 * fixture texts through FixtureTable, then call handle_asset_request and inspect status, headers
 * and body. Tests on the built table compare it against the front-end sources and the app config
 * read from the source tree. Logging tests capture each fallback step through a recording logger.
 */
#include "../support/recording_logger.hpp"
#include "assets/asset_server.hpp"
#include "assets/asset_table.hpp"

#include "util/json.hpp"
#include <brotli/encode.h>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sodium.h>
#include <sstream>

using vatuno::parse_json;

using namespace vatuno::assets;

namespace vatuno::test {
namespace {

// The values of every occurrence of `attribute` (written with its opening
// quote, e.g. `src="`) in a page.
std::vector<std::string> attribute_values(const std::string& page, std::string_view attribute) {
    // Each find resumes just past the previous attribute name. When the closing quote is missing,
    // end is npos and substr takes the rest of the page; the next search from npos then ends the
    // loop.
    std::vector<std::string> values;
    for (auto at = page.find(attribute); at != std::string::npos; at = page.find(attribute, at)) {
        at += attribute.size();
        auto end = page.find('"', at);
        values.push_back(page.substr(at, end - at));
    }
    return values;
}

// The configured policy of this build, as the context writes it.
const std::optional<std::string> app_policy =
    "default-src 'self' shell://localhost 'unsafe-inline' 'unsafe-eval' https://*.kelbrimar.com "
    "https://vatuno.kelbrimar.com; connect-src 'self' https://*.kelbrimar.com "
    "https://vatuno.kelbrimar.com;";

// These must be exactly the script and style names the build embeds; the table test below checks
// the full list, in order.
const std::string script_path = "/assets/main-CKXPOlmY.js";
const std::string style_path = "/assets/main-CvAxsfAw.css";

// If the file cannot be opened, nothing is streamed and the result is an empty string; the nonce
// test asserts against that.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Sizes the buffer to the encoder's worst-case bound, then shrinks it to the bytes actually
// written. A failed compression is recorded as a test failure but still returns a buffer.
std::vector<std::uint8_t> compress(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(
        BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// Builds a policy hash source: the quoted 'sha256-' prefix around standard padded base64. The
// 32-byte digest encodes to 44 characters, and adding the prefix and quotes gives the 53 checked
// below. The buffer length includes the terminating NUL, where the std::string copy stops.
std::string sha256_source(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char b64[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

// A table over fixture texts; keeps the compressed bytes alive beside it.
struct FixtureTable {
    // Declared before table, so the table is destroyed before the bytes it was built over.
    std::vector<std::vector<std::uint8_t>> storage;
    std::optional<EmbeddedAssetTable> table;

    FixtureTable(std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files,
                 std::vector<PolicyHash> global,
                 std::vector<std::pair<std::string, std::vector<PolicyHash>>> pages) {
        std::vector<EmbeddedAsset> assets;
        storage.reserve(files.size());
        for (auto& [path, bytes] : files) {
            storage.push_back(std::move(bytes));
            assets.push_back({path, storage.back()});
        }
        // The table is optional so it can be built only after storage holds every fixture's bytes.
        table.emplace(std::move(assets), std::move(global), std::move(pages));
    }
};

} // namespace

TEST(AssetKey, MakesPathsAbsoluteWithForwardSlashes) {
    // Backslashes become slashes, repeated slashes collapse, a leading slash is added, and an
    // empty path becomes "/".
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"index.html", "/index.html"},
        {"/index.html", "/index.html"},
        {"assets\\main.js", "/assets/main.js"},
        {"\\assets\\main.js", "/assets/main.js"},
        {"//assets//main.js", "/assets/main.js"},
        {"", "/"},
    };
    for (const auto& [path, key] : cases) {
        EXPECT_EQ(asset_key(path), key) << path;
    }
}

TEST(EmbeddedAssetTable, HoldsTheBuiltFrontEndWithItsScriptHash) {
    const EmbeddedAssetTable table = embedded_asset_table();
    table.setup();

    std::vector<std::string> paths;
    for (const auto& asset : table.list()) {
        paths.push_back(asset.path);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/index.html", script_path, style_path}));

    // The hash is the build's, computed over the bytes that are served.
    auto script = table.get(script_path);
    ASSERT_TRUE(script);
    const std::vector<PolicyHash> expected{{PolicyHashKind::script, sha256_source(*script)}};
    // The same hash comes back with or without the leading slash and for a page not in the table,
    // so the build's hash is global and applies to every page path.
    EXPECT_EQ(table.policy_hashes("/index.html"), expected);
    EXPECT_EQ(table.policy_hashes("index.html"), expected);
    EXPECT_EQ(table.policy_hashes("/other.html"), expected);
    // 53 is 9 characters of quotes and the 'sha256-' prefix plus 44 of base64.
    EXPECT_EQ(expected.at(0).source.size(), 53u);

    // Script and style sheet are the front-end files; the page gets the platform host.
    const std::string root = VATUNO_SOURCE_DIR "/frontend";
    // The style sheet is served byte for byte as it is in the front-end source tree.
    EXPECT_EQ(table.get(style_path), read_file(root + style_path));
    auto page = table.get("/index.html");
    ASSERT_TRUE(page);
    const auto config = parse_json(read_file(VATUNO_SOURCE_DIR "/config/app.json")).value();
    const std::string host = vatuno::json_string(config.at("platformHost"));
    // The config's platformHost replaces the %PLATFORM_HOST% placeholder, and no placeholder is
    // left behind.
    EXPECT_NE(page->find("<span class=\"domain-suffix\">." + host + "</span>"), std::string::npos);
    EXPECT_EQ(page->find("%PLATFORM_HOST%"), std::string::npos);

    // Every script and style sheet the page names is in the table.
    int references = 0;
    for (const char* attribute : {"src=\"", "href=\""}) {
        for (const auto& value : attribute_values(*page, attribute)) {
            if (value.starts_with("/assets/")) {
                EXPECT_TRUE(table.get(value)) << value;
                ++references;
            }
        }
    }
    // Exactly two /assets/ references means the page names the script and the style sheet once
    // each, and both resolve in the table.
    EXPECT_EQ(references, 2);

    EXPECT_FALSE(table.get("/missing.js"));
}

TEST(EmbeddedAssetTable, PageHashesFollowTheGlobalOnes) {
    FixtureTable fixture({{"/a.html", compress("a")}},
                         {{PolicyHashKind::script, "'sha256-global'"}},
                         {{"a.html", {{PolicyHashKind::style, "'sha256-page'"}}}});
    // Global hashes come first, then the page's own. The page key "a.html" matched the request
    // "/a.html", so page keys are normalised like asset paths.
    const std::vector<PolicyHash> expected{{PolicyHashKind::script, "'sha256-global'"},
                                           {PolicyHashKind::style, "'sha256-page'"}};
    EXPECT_EQ(fixture.table->policy_hashes("/a.html"), expected);
}

// With a recorded size the bytes must decompress to exactly that size.
TEST(EmbeddedAssetTable, ARecordedSizeIsKept) {
    // "body{}" is 6 bytes: recorded sizes of 5 and 7 are refused, and so is a valid stream
    // followed by an extra byte, even with the right size.
    const auto body = compress("body{}");
    auto trailing = body;
    trailing.push_back(0x42);
    const auto empty = compress("");
    const EmbeddedAssetTable table({{"/exact.css", body, 6},
                                    {"/short.css", body, 5},
                                    {"/long.css", body, 7},
                                    {"/trailing.css", trailing, 6},
                                    {"/empty.css", empty, 0},
                                    {"/any.css", body, std::nullopt}},
                                   {}, {});
    EXPECT_EQ(table.get("/exact.css"), "body{}");
    // Without a recorded size, any stream that decompresses is accepted; an empty text with size 0
    // is also valid.
    EXPECT_EQ(table.get("/any.css"), "body{}");
    EXPECT_EQ(table.get("/empty.css"), "");
    for (const char* key : {"/short.css", "/long.css", "/trailing.css"}) {
        EXPECT_FALSE(table.get(key)) << key;
    }
    // The build records every size.
    const EmbeddedAssetTable built = embedded_asset_table();
    for (const auto& asset : built.list()) {
        EXPECT_TRUE(asset.size) << asset.path;
    }
}

TEST(AssetRequest, ServesEveryAddressFromTheTable) {
    const EmbeddedAssetTable table = embedded_asset_table();
    const std::string page = *table.get("/index.html");
    const std::string script = *table.get(script_path);
    const std::string style = *table.get(style_path);
    // The configured policy, plus a script-src directive that it lacks, made of 'self' and the
    // build's script hash.
    const std::string page_policy =
        "default-src 'self' shell://localhost 'unsafe-inline' 'unsafe-eval' "
        "https://*.kelbrimar.com https://vatuno.kelbrimar.com; connect-src 'self' "
        "https://*.kelbrimar.com https://vatuno.kelbrimar.com; script-src 'self' " +
        table.policy_hashes("/index.html").at(0).source;

    struct Case {
        std::string_view address;
        const std::string& body;
        std::string_view type;
        bool policy;
    };
    const Case cases[] = {
        {"shell://localhost", page, "text/html", true},
        {"shell://localhost/", page, "text/html", true},
        {"shell://localhost/index.html", page, "text/html", true},
        {"shell://localhost/assets/main-CKXPOlmY.js?v=2#top", script, "text/javascript", false},
        {"shell://localhost/assets/main-CKXPOlmY.js#a?b", script, "text/javascript", false},
        {"shell://localhost/assets/main-CvAxsfAw.css", style, "text/css", false},
        {"shell://localhost/school/settings", page, "text/html", true},
        {"shell://localhost/index", page, "text/html", true},
        {"shell://localhost/assets%2Fmain-CKXPOlmY.js", script, "text/javascript", false},
        {"shell://localhost%2Fassets%2fmain-CKXPOlmY.js", script, "text/javascript", false},
        {"shell://localhost\\assets\\main-CvAxsfAw.css", style, "text/css", false},
        // The logo is not embedded: the page answers, typed by the requested path.
        {"shell://localhost/assets/logo.png", page, "text/html", true},
        {"shell://localhost/assets/", page, "text/html", true},
        {"shell://localhost/%FF%2e%2e/x.js", page, "text/javascript", true},
        {"https://elsewhere.example/assets/main-CKXPOlmY.js", page, "text/html", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto response = handle_asset_request(table, c.address, asset_origin, app_policy);
        EXPECT_EQ(response.status, 200);
        // The allowed origin is whatever origin argument the call passed.
        EXPECT_EQ(response.header("Access-Control-Allow-Origin"), asset_origin);
        EXPECT_EQ(response.header("Content-Type"), c.type);
        EXPECT_EQ(response.body, c.body);
        // Only HTML page responses carry the policy header; the script and style sheet never do.
        if (c.policy) {
            EXPECT_EQ(response.header("Content-Security-Policy"), page_policy);
        } else {
            EXPECT_FALSE(response.header("Content-Security-Policy"));
        }
    }

    // Without a configured policy the page is served as it is, without a header.
    auto plain = handle_asset_request(table, "shell://localhost/", asset_origin, std::nullopt);
    // With no policy the page body is unchanged, so the policy step also supplies the page's
    // nonces.
    EXPECT_EQ(plain.body, page);
    EXPECT_FALSE(plain.header("Content-Security-Policy"));
}

TEST(AssetRequest, MissingAndCorruptAssets) {
    auto corrupt = compress("console.log('never served');");
    // Cutting the stream in half, appending a byte after a valid stream, and giving no bytes at
    // all all make get fail.
    corrupt.resize(corrupt.size() / 2);
    auto trailing = compress("body{}");
    trailing.push_back(0x42);
    FixtureTable fixture({{"/index.html", compress("<p>home</p>")},
                          {"/broken.js", corrupt},
                          {"/trailing.css", trailing},
                          {"/empty.js", {}}},
                         {}, {});
    const auto& table = *fixture.table;
    EXPECT_FALSE(table.get("/broken.js"));
    EXPECT_FALSE(table.get("/trailing.css"));
    EXPECT_FALSE(table.get("/empty.js"));

    // A corrupt asset is a missing one: the page answers.
    for (std::string_view address :
         {"shell://localhost/broken.js", "shell://localhost/trailing.css",
          "shell://localhost/empty.js"}) {
        auto response = handle_asset_request(table, address, "http://start.example", app_policy);
        EXPECT_EQ(response.status, 200) << address;
        EXPECT_EQ(response.body, "<p>home</p>") << address;
    }

    // With no usable "index.html" nothing is left to fall back to.
    auto corrupt_page = compress("<p>home</p>");
    // Flipping the first byte and keeping 3 bytes leaves index.html undecodable, so even the last
    // fallback fails.
    corrupt_page.at(0) ^= 0xFF;
    corrupt_page.resize(3);
    FixtureTable broken({{"/index.html", corrupt_page}}, {}, {});
    for (auto [address, path] : {std::pair{"shell://localhost/docs/%41.txt?x", "docs/A.txt"},
                                 std::pair{"shell://localhost/", "index.html"}}) {
        auto response =
            handle_asset_request(*broken.table, address, "http://start.example", app_policy);
        // The 500 body names the decoded path without its leading slash or query, so "%41" reads
        // as "A", and a request for the root reports index.html. The error carries the caller's
        // origin but no policy header.
        EXPECT_EQ(response.status, 500);
        EXPECT_EQ(response.header("Content-Type"), "text/plain");
        EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "http://start.example");
        EXPECT_EQ(response.body, std::string("asset not found: ") + path);
        EXPECT_FALSE(response.header("Content-Security-Policy"));
    }
}

TEST(AssetRequest, EachFallbackIsLoggedAtDebugLevel) {
    const EmbeddedAssetTable table = embedded_asset_table();
    auto corrupt_page = compress("<p>home</p>");
    corrupt_page.resize(3);
    FixtureTable broken({{"/index.html", corrupt_page}}, {}, {});
    struct Case {
        const EmbeddedAssetTable& table;
        std::string_view address;
        std::vector<std::string> lines;
    };
    // A direct hit or the root logs nothing. Otherwise each candidate tried logs one line, in the
    // order path.html, path/index.html, index.html, stopping at the first that exists. For "index"
    // the first candidate is index.html itself, so one line suffices. When every candidate fails,
    // an error line follows.
    const Case cases[] = {
        {table, "shell://localhost/index.html", {}},
        {table, "shell://localhost/", {}},
        {table,
         "shell://localhost/index",
         {"debug: Asset `index` not found; fallback to index.html"}},
        {table,
         "shell://localhost/school/settings?x=1",
         {"debug: Asset `school/settings` not found; fallback to school/settings.html",
          "debug: Asset `school/settings` not found; fallback to school/settings/index.html",
          "debug: Asset `school/settings` not found; fallback to index.html"}},
        {*broken.table,
         "shell://localhost/docs/%41.txt",
         {"debug: Asset `docs/A.txt` not found; fallback to docs/A.txt.html",
          "debug: Asset `docs/A.txt` not found; fallback to docs/A.txt/index.html",
          "debug: Asset `docs/A.txt` not found; fallback to index.html",
          "error: asset not found: docs/A.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        vatuno::test::RecordingLogger log;
        handle_asset_request(c.table, c.address, asset_origin, app_policy, log);
        EXPECT_EQ(log.take(), c.lines);
    }
}

TEST(PolicyCompletion, NoncesAndHashesJoinTheirDirectives) {
    const std::string source =
        read_file(VATUNO_SOURCE_DIR "/tests/assets/fixtures/nonce-page.html");
    ASSERT_FALSE(source.empty());
    // The extra 0xFF byte makes the fixture page invalid UTF-8. The page hashes are keyed under
    // "/nonce-page.html", yet the request below is for "/nonce-page", so they follow the page that
    // is actually served.
    FixtureTable fixture(
        {{"/index.html", compress("<p>home</p>")}, {"/nonce-page.html", compress(source + "\xFF")}},
        {{PolicyHashKind::script, "'sha256-s1'"}},
        {{"/nonce-page.html",
          {{PolicyHashKind::style, "'sha256-c1'"}, {PolicyHashKind::script, "'sha256-s2'"}}}});
    // The extra spaces and the trailing semicolon check that the completed policy is normalised:
    // directives are trimmed and joined with "; ", with no semicolon at the end.
    const std::optional<std::string> policy =
        "  default-src 'self' data: ;script-src  https://cdn.example 'self';img-src *;";

    auto first =
        handle_asset_request(*fixture.table, "shell://localhost/nonce-page", asset_origin, policy);
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.header("Content-Type"), "text/html");

    // Each token got its own decimal number, in order of occurrence.
    std::vector<std::string> nonces = attribute_values(first.body, "nonce=\"");
    // Three distinct decimal nonces, and no placeholder beginning with __SHELL_ survives in the
    // page.
    ASSERT_EQ(nonces.size(), 3u);
    EXPECT_EQ(std::set<std::string>(nonces.begin(), nonces.end()).size(), 3u);
    EXPECT_EQ(first.body.find("__SHELL_"), std::string::npos);
    for (const auto& nonce : nonces) {
        EXPECT_NO_THROW((void)std::stoull(nonce)) << nonce;
    }
    // The page is read as text: the stray byte becomes U+FFFD, the rest is unchanged.
    EXPECT_NE(first.body.find("café"), std::string::npos);
    // The invalid byte becomes U+FFFD, encoded in UTF-8 as EF BF BD.
    EXPECT_TRUE(first.body.ends_with("</html>\n\xEF\xBF\xBD"));

    // Script nonces are the first and third tokens, the style nonce the second.
    EXPECT_EQ(first.header("Content-Security-Policy"),
              "default-src 'self' data:; script-src https://cdn.example 'self' 'nonce-" +
                  nonces.at(0) + "' 'nonce-" + nonces.at(2) +
                  "' 'sha256-s1' 'sha256-s2'; img-src *; style-src 'self' 'nonce-" + nonces.at(1) +
                  "' 'sha256-c1'");

    // Every request draws new numbers.
    auto second = handle_asset_request(*fixture.table, "shell://localhost/nonce-page.html",
                                       asset_origin, policy);
    // The second request names the page with ".html"; the bodies differ only because fresh nonces
    // were drawn.
    EXPECT_NE(second.body, first.body);

    // A page without tokens or hashes keeps the policy's own directives only.
    auto page = complete_policy("<p>plain</p>", "default-src 'self'; default-src *;", {});
    // The repeated default-src is dropped, keeping the first, and a page with nothing to add is
    // returned unchanged.
    EXPECT_EQ(page.page, "<p>plain</p>");
    EXPECT_EQ(page.policy, "default-src 'self'");
}

TEST(MimeType, SniffsSignaturesThenFallsBackToTheExtension) {
    const std::string png("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
    const std::string icon("\0\0\1\0\1\0", 6);
    struct Case {
        std::string_view path;
        std::string_view bytes;
        std::string_view type;
    };
    // The extension lookup ignores case ("Main.JS"). A name with no extension or an unknown one
    // gets text/html. Sniffed content wins over the extension except for ".svg", and a signature
    // found at offset 4 ("ftyp") is recognised as well.
    const Case cases[] = {
        {"app.css", "body{}", "text/css"},
        {"a.less", "", "text/css"},
        {"a.sass", "", "text/css"},
        {"a.styl", "", "text/css"},
        {"a.csv", "a,b", "text/csv"},
        {"index.html", "<!doctype html>", "text/html"},
        {"favicon.ico", "", "image/vnd.microsoft.icon"},
        {"main.js", "export {}", "text/javascript"},
        {"main.mjs", "", "text/javascript"},
        {"a.json", "{}", "application/json"},
        {"a.jsonld", "{}", "application/ld+json"},
        {"a.mp4", "", "video/mp4"},
        {"a.bin", "", "application/octet-stream"},
        {"a.rtf", "", "application/rtf"},
        {"logo.svg", "<svg/>", "image/svg+xml"},
        {"notes.txt", "hello", "text/plain"},
        {"README", "hello", "text/html"},
        {"font.woff3", "", "text/html"},
        {"Main.JS", "", "text/javascript"},
        // The bytes win over the name, except for ".svg".
        {"logo.js", png, "image/png"},
        {"logo.svg", png, "image/svg+xml"},
        {"favicon.ico", icon, "image/vnd.microsoft.icon"},
        {"a.txt", "GIF89a....", "image/gif"},
        {"clip",
         std::string_view("\0\0\0\x18"
                          "ftypmp42",
                          12),
         "video/mp4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mime_type_for(c.path, c.bytes), c.type) << c.path;
    }

    // The sniffer recognises none of the built front end.
    const EmbeddedAssetTable table = embedded_asset_table();
    // The sniffer recognises none of the built files, so their types come from their extensions.
    for (const auto& asset : table.list()) {
        EXPECT_FALSE(sniff_mime_type(*table.get(asset.path))) << asset.path;
    }
}

TEST(PercentDecode, DecodesEscapesAndRepairsUtf8) {
    // A '%' not followed by two hex digits stays as it is. Invalid UTF-8 becomes U+FFFD: a
    // truncated sequence yields one replacement, while surrogate, overlong and out-of-range
    // sequences yield one replacement per byte.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"assets%2Fmain.js", "assets/main.js"},
        {"%41%62c", "Abc"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz%2", "%zz%2"},
        {"caf%C3%A9", "café"},
        {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
        {"%FF", "\xEF\xBF\xBD"},
        {"%E2%82x", "\xEF\xBF\xBDx"},                                         // truncated sequence
        {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                // surrogate
        {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                               // overlong
        {"%F4%90%80%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // above U+10FFFF
    };
    for (const auto& [text, decoded] : cases) {
        EXPECT_EQ(percent_decode(text), decoded) << text;
    }
}

} // namespace vatuno::test
