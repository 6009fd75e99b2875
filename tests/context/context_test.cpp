// The compiled-in application context: its values, its invariants and the
// failure of its two parses.
#include <fstream>
#include <string>

#include "util/json.hpp"
#include <gtest/gtest.h>

#include "context/app_context.hpp"
#include "context_data.hpp"

namespace vatuno::test {
namespace {

using namespace vatuno::context;

// Builds the context from a freshly made embedded asset table and records the builder's error text
// as a non-fatal failure if the build fails. The tests that need to pass their own table or their
// own inputs call build_app_context directly instead.
AppContext build() {
    Result<AppContext> ctx = build_app_context(assets::embedded_asset_table());
    // The ternary reads error() only when the result holds no context, because the streamed text
    // is evaluated even when the expectation passes.
    EXPECT_TRUE(ctx.has_value()) << (ctx ? "" : ctx.error());
    return std::move(*ctx);
}

TEST(AppContext, SecurityPolicyTextIsExact) {
    const AppContext ctx = build();
    const std::string maker(data::kMakerDomain);
    const std::string host(data::kPlatformHost);
    EXPECT_EQ(maker, "kelbrimar.com");
    EXPECT_EQ(host, "vatuno.kelbrimar.com");
    // The expected policy is built from the same two compiled-in constants, so changing either
    // constant moves both sides. The two checks above pin the constants themselves.
    const std::string expected = "default-src 'self' shell://localhost 'unsafe-inline' "
                                 "'unsafe-eval' https://*." +
                                 maker + " https://" + host + "; connect-src 'self' https://*." +
                                 maker + " https://" + host + ";";
    const SecuritySettings& security = ctx.config.app.security;
    ASSERT_TRUE(security.csp.has_value());
    EXPECT_EQ(*security.csp, expected);
    // The policy must end with the semicolon that closes its connect-src directive, so a value cut
    // short fails here.
    EXPECT_EQ(security.csp->back(), ';');
    // Every other security setting at its default.
    SecuritySettings others = security;
    // Clearing csp on a copy leaves only the other fields. Comparing that copy with a
    // default-constructed SecuritySettings checks every one of them at once, without naming each
    // field.
    others.csp.reset();
    EXPECT_EQ(others, SecuritySettings{});
}

TEST(AppContext, PerServiceSettingsHoldOnlyTheUpdater) {
    const AppContext ctx = build();
    // Exactly one plugin entry may exist. The at() lookup below then pins its key.
    ASSERT_EQ(ctx.config.plugins.size(), 1u);
    const Json& updater = ctx.config.plugins.at("updater");
    ASSERT_TRUE(updater.is_object());
    ASSERT_EQ(json_size(updater), 2u);
    // Key order is checked, not just presence: endpoints must iterate before pubkey. The exact
    // dump comparison at the end depends on that same order.
    EXPECT_EQ(updater.get_object().begin()->key(), "endpoints");
    EXPECT_EQ(std::next(updater.get_object().begin())->key(), "pubkey");
    const Json& endpoints = updater.at("endpoints");
    ASSERT_TRUE(endpoints.is_array());
    ASSERT_EQ(json_size(endpoints), 1u);
    ASSERT_TRUE(endpoints.at(0).is_string());
    const std::string feed = json_string(endpoints.at(0));
    EXPECT_TRUE(feed.starts_with("https://"));
    EXPECT_TRUE(feed.ends_with("/releases/latest/download/latest.json"));
    EXPECT_TRUE(updater.at("pubkey").is_string());
    // The serialised settings must match the compiled-in text character for character, so key
    // order and dump_json's spacing both matter.
    EXPECT_EQ(dump_json(updater), data::kUpdaterSettingsJson);
}

TEST(AppContext, IdentityBuildAndBundleSettings) {
    const AppContext ctx = build();
    const AppConfig& c = ctx.config;
    EXPECT_EQ(c.product_name, "Vatuno");
    EXPECT_EQ(c.version, "1.0.2");
    EXPECT_EQ(c.identifier, "com.kelbrimar.vatuno");
    EXPECT_FALSE(c.main_binary_name.has_value());
    EXPECT_TRUE(c.app.global_script_api);
    ASSERT_EQ(c.app.windows.size(), 1u);
    EXPECT_EQ(c.app.windows.at(0).label, "main");

    ASSERT_TRUE(c.build.dev_url.has_value());
    // The parsed dev URL must give back the same text that compiled_inputs() carries, including
    // the trailing slash; the last test checks that input string.
    EXPECT_EQ(c.build.dev_url->href(), "http://localhost:1420/");
    EXPECT_EQ(c.build.frontend_dist, "../dist");
    // The || folds both hook commands into one check, which fails if either one holds a value.
    EXPECT_FALSE(c.build.before_dev_command || c.build.before_build_command);

    EXPECT_EQ(c.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                        "icons/128x128@2x.png", "icons/icon.icns",
                                                        "icons/icon.ico"}));
    // This is checked apart from the whole-struct comparison below, so a fixed-runtime mode fails
    // with a message of its own.
    EXPECT_NE(c.bundle.windows.webview_install_mode, WebviewInstallMode::fixed_runtime);
    EXPECT_EQ(c.bundle.windows, WindowsBundle{});

    const PackageIdentity& p = ctx.package;
    EXPECT_EQ(p.name, "Vatuno");
    // The two empty strings leave the remaining version parts empty, so to_string gives just the
    // three numbers, 1.0.2.
    EXPECT_EQ(p.version, (SemVer{1, 0, 2, "", ""}));
    EXPECT_EQ(p.version.to_string(), "1.0.2");
    EXPECT_EQ(p.authors, "you");
    EXPECT_FALSE(p.description.empty());
    EXPECT_EQ(p.internal_name, "vatuno-desktop");

    EXPECT_EQ(ctx.pattern, Pattern::plain);
    // The stored pattern is plain, yet its JSON form names it brownfield; this pins both sides of
    // that mapping.
    EXPECT_EQ(dump_json(pattern_json(ctx.pattern)), R"({"pattern":"brownfield"})");
}

TEST(AppContext, DefaultIconIsTheCompiledInPixels) {
    const AppContext ctx = build();
    ASSERT_TRUE(ctx.default_window_icon.has_value());
    const Image& icon = *ctx.default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    // 32 × 32 pixels × 4 RGBA bytes = 4096 bytes.
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // Equal data pointers prove the image is a view onto the compiled-in array. Comparing sizes or
    // contents alone would also pass for a copy.
    EXPECT_EQ(icon.rgba.data(), data::kDefaultIconRgba.data()); // referred to, not copied
    EXPECT_FALSE(ctx.app_icon.has_value());

    // The decoded mark: transparent outside the rounded corner, the brand
    // gradient (blue above red) inside, white on the stroke of the "V".
    const auto pixel = [&](int x, int y) {
        // Each pixel is four bytes starting at (y * 32 + x) * 4. For example, (16, 22) starts at
        // (22 * 32 + 16) * 4 = 2880, and index 3 of the span is its alpha.
        return icon.rgba.subspan(std::size_t(y * 32 + x) * 4, 4);
    };
    EXPECT_EQ(pixel(0, 0)[3], 0);
    EXPECT_EQ(pixel(31, 31)[3], 0);
    for (auto [x, y] : {std::pair{16, 3}, std::pair{3, 16}, std::pair{28, 28}}) {
        EXPECT_EQ(pixel(x, y)[3], 255) << x << "," << y;
        // In RGBA order index 2 is blue and index 0 is red, so each sampled point must have more
        // than 80 units more blue than red.
        EXPECT_GT(pixel(x, y)[2], pixel(x, y)[0] + 80) << x << "," << y;
    }
    const auto v = pixel(16, 22); // on the V's point
    EXPECT_EQ(v[0], 255);
    EXPECT_EQ(v[1], 255);
    EXPECT_EQ(v[2], 255);
}

TEST(AppContext, AssetTableIsMovedInAndScriptApiIsPresent) {
    // fresh is a second, untouched table used only as the reference for the list's length and
    // paths.
    const assets::EmbeddedAssetTable fresh = assets::embedded_asset_table();
    assets::EmbeddedAssetTable given = assets::embedded_asset_table();
    // A move hands the table's own list over; any copy on the way makes a new one.
    const assets::EmbeddedAsset* given_list = given.list().data();
    // Because the table is moved in, build_app_context can take over its storage. The pointer
    // recorded above must therefore equal the one the context reports.
    Result<AppContext> built = build_app_context(std::move(given));
    ASSERT_TRUE(built) << built.error();
    const AppContext& ctx = *built;
    ASSERT_NE(ctx.assets, nullptr);
    const auto list = ctx.assets->list();
    EXPECT_EQ(list.data(), given_list);
    ASSERT_EQ(list.size(), fresh.list().size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].path, fresh.list()[i].path);
    }
    ASSERT_TRUE(ctx.global_script_api.has_value());
    EXPECT_EQ(ctx.global_script_api->size(), 5u);
}

// Each part of the context is compared on its own. The authority's allowed map is walked pairwise,
// comparing keys in iteration order and only the sizes of their grant lists.
TEST(AppContext, TwoBuildsAreEqual) {
    const AppContext a = build();
    const AppContext b = build();
    EXPECT_EQ(a.config, b.config);
    EXPECT_EQ(a.default_window_icon, b.default_window_icon);
    EXPECT_EQ(a.app_icon, b.app_icon);
    EXPECT_EQ(a.package, b.package);
    EXPECT_EQ(a.pattern, b.pattern);
    EXPECT_EQ(a.global_script_api, b.global_script_api);
    EXPECT_EQ(a.authority.manifests(), b.authority.manifests());
    EXPECT_EQ(a.authority.global_scopes(), b.authority.global_scopes());
    ASSERT_EQ(a.authority.allowed().size(), b.authority.allowed().size());
    // ib advances in step with the loop over a. The size assertion above keeps it from running
    // past b's end.
    auto ib = b.authority.allowed().begin();
    for (const auto& [key, grants] : a.authority.allowed()) {
        EXPECT_EQ(key, ib->first);
        EXPECT_EQ(grants.size(), ib->second.size()) << key;
        ++ib;
    }
}

TEST(AppContext, ParseFailuresBuildNothing) {
    // compiled_inputs() gives the two strings the build parses. Each bad case below swaps in one
    // bad string and keeps the other good, so only that parse can fail.
    const ParsedInputs good = compiled_inputs();
    EXPECT_EQ(good.dev_url, "http://localhost:1420/");
    EXPECT_EQ(good.version, "1.0.2");

    // The unclosed bracket makes the URL parse fail, and the error must quote the offending text.
    Result<AppContext> bad_url =
        build_app_context(assets::embedded_asset_table(), {"http://[oops/", good.version});
    ASSERT_FALSE(bad_url.has_value());
    EXPECT_NE(bad_url.error().find("http://[oops/"), std::string::npos) << bad_url.error();

    Result<AppContext> bad_version =
        build_app_context(assets::embedded_asset_table(), {good.dev_url, "1.0"});
    ASSERT_FALSE(bad_version.has_value());
    EXPECT_NE(bad_version.error().find("semantic version"), std::string::npos)
        << bad_version.error();
}

} // namespace
} // namespace vatuno::test
