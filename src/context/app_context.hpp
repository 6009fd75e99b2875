#pragma once
// Everything start-up needs from the compiled-in configuration, built once on
// the configuration thread and then owned, read-only, by the application.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "acl/authority.hpp"
#include "assets/asset_table.hpp"
#include "context/app_config.hpp"
#include "context/script_api.hpp"
#include "util/result.hpp"

namespace vatuno::context {

// An RGBA image, 8 bits a channel, whose pixels are constant data of the program.
struct Image {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const Image& other) const {
        return width == other.width && height == other.height &&
               std::ranges::equal(rgba, other.rgba);
    }
};

struct AppContext {
    AppConfig config;
    std::unique_ptr<assets::EmbeddedAssetTable> assets;
    std::optional<Image> default_window_icon;
    std::optional<std::vector<std::uint8_t>> app_icon; // an encoded icon file
    PackageIdentity package;
    Pattern pattern = Pattern::plain;
    acl::PermissionAuthority authority;
    std::optional<ScriptApi> global_script_api;
};

// The two texts parsed while the context is built. The program always uses
// the compiled-in ones; tests hand in others to reach the failure path.
struct ParsedInputs {
    std::string_view dev_url;
    std::string_view version;
};

// The compiled-in texts of ParsedInputs.
ParsedInputs compiled_inputs();

// Builds the context from the compiled-in constants, taking over `table`.
// Fails, building nothing, when the development address is no URL, the version
// no semantic version, or a permission glob or pattern does not compile.
Result<AppContext> build_app_context(assets::EmbeddedAssetTable table);
Result<AppContext> build_app_context(assets::EmbeddedAssetTable table, ParsedInputs inputs);

} // namespace vatuno::context
