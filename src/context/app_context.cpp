/*
 * Builds the application's start-up context from the compiled-in constants in the data namespace.
 * The one-argument overload passes the compiled-in texts from compiled_inputs to the two-argument
 * one, which does the work. That builder fills an AppConfig, then parses the development address
 * and the package version and builds the permission authority. The first of these steps to fail
 * returns its error, and the config filled so far is dropped. Only when all three succeed is the
 * asset table moved to the heap and everything assembled into one AppContext.
 */
#include "context/app_context.hpp"

#include <utility>

#include "context/compiled.hpp"
#include "context_data.hpp"
#include "global_api.hpp"

namespace vatuno::context {

// Pairs the generated development address and version texts so that the normal build path and
// tests share one parsing route.
ParsedInputs compiled_inputs() {
    return ParsedInputs{data::kDevUrl, data::kVersion};
}

Result<AppContext> build_app_context(assets::EmbeddedAssetTable table) {
    return build_app_context(std::move(table), compiled_inputs());
}

Result<AppContext> build_app_context(assets::EmbeddedAssetTable table, ParsedInputs inputs) {
    AppConfig config;
    config.product_name = std::string(data::kProductName);
    config.version = std::string(data::kVersion);
    config.identifier = std::string(data::kIdentifier);
    config.app.windows = data::windows();

    config.app.security.csp = std::string(data::kContentSecurityPolicy);

    // The error quotes the rejected text in full and appends the parser's own reason.
    Result<url::Url> dev_url = url::parse(inputs.dev_url);
    if (!dev_url) {
        return fail("the development address \"" + std::string(inputs.dev_url) +
                    "\" is not a valid URL: " + dev_url.error());
    }
    config.build.dev_url = std::move(*dev_url);
    config.build.frontend_dist = std::string(data::kFrontendDist);

    config.bundle.icons.assign(data::kBundleIcons.begin(), data::kBundleIcons.end());

    config.plugins = data::plugins();
    config.app.global_script_api = true;

    // This check runs after the config is filled, so a failure here throws that work away rather
    // than returning a partial context.
    Result<SemVer> version = SemVer::parse(inputs.version);
    if (!version) {
        return fail("the package version is not a semantic version: " + version.error());
    }

    Result<acl::PermissionAuthority> authority = acl::build_permission_authority();
    if (!authority) {
        return fail("the permission tables do not compile: " + authority.error());
    }

    // The app icon is left empty here; only the raw RGBA default window icon is supplied.
    return AppContext{
        .config = std::move(config),
        .assets = std::make_unique<assets::EmbeddedAssetTable>(std::move(table)),
        .default_window_icon =
            Image{data::kDefaultIconRgba, data::kDefaultIconWidth, data::kDefaultIconHeight},
        .app_icon = std::nullopt,
        .package =
            PackageIdentity{
                .name = std::string(data::kPackageName),
                .version = std::move(*version),
                .authors = data::kPackageAuthors,
                .description = data::kPackageDescription,
                .internal_name = data::kPackageInternalName,
            },
        .pattern = Pattern::plain,
        .authority = std::move(*authority),
        .global_script_api = api::global_api_scripts(),
    };
}

} // namespace vatuno::context
