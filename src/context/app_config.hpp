#pragma once
// The application's configuration as the shell reads it: identity, windows,
// security policy, build and bundle settings and the per-service settings.
// Built once from compiled-in constants and only read afterwards.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

#include "context/window_settings.hpp"
#include "url/url.hpp"
#include "util/semver.hpp"

namespace vatuno::context {

using vatuno::Json;
using vatuno::JsonArray;
using vatuno::JsonObject;

// How pages reach the command channel. The plain pattern: directly, with no
// isolating frame in between.
enum class Pattern { plain };

// The pattern as pages are told of it: {"pattern":"brownfield"}.
Json pattern_json(Pattern pattern);

struct SecuritySettings {
    std::optional<std::string> csp;
    std::optional<std::string> dev_csp; // a separate policy for development builds
    bool freeze_prototype = false;
    bool disable_asset_policy_additions = false; // the asset server's hashes and nonces
    Pattern pattern = Pattern::plain;

    bool operator==(const SecuritySettings&) const = default;
};

struct AppSection {
    std::vector<WindowSettings> windows;
    SecuritySettings security;
    bool global_script_api = false; // inject the services' page-side scripts

    bool operator==(const AppSection&) const = default;
};

struct BuildSettings {
    std::optional<url::Url> dev_url;
    std::optional<std::string> frontend_dist;
    std::optional<std::string> before_dev_command;
    std::optional<std::string> before_build_command;

    bool operator==(const BuildSettings&) const = default;
};

// How the Windows installer provides the system web view runtime. Only the
// fixed runtime (shipped beside the program, at `fixed_runtime_path`) makes
// start-up point the runtime loader at a folder.
enum class WebviewInstallMode {
    download_bootstrapper,
    embed_bootstrapper,
    offline_installer,
    fixed_runtime,
    skip,
};

struct WindowsBundle {
    WebviewInstallMode webview_install_mode = WebviewInstallMode::download_bootstrapper;
    std::string fixed_runtime_path;

    bool operator==(const WindowsBundle&) const = default;
};

// Packaging sections of the other platforms: carried at their defaults, never
// read by the running program.
struct LinuxBundle {
    bool operator==(const LinuxBundle&) const = default;
};
struct MacosBundle {
    bool operator==(const MacosBundle&) const = default;
};
struct IosBundle {
    bool operator==(const IosBundle&) const = default;
};

struct BundleSettings {
    std::vector<std::string> icons; // repository-relative paths, in order
    WindowsBundle windows;
    LinuxBundle linux_desktop;
    MacosBundle macos;
    IosBundle ios;

    bool operator==(const BundleSettings&) const = default;
};

// Service name to that service's settings, handed to the service as raw JSON.
using PluginSettings = std::map<std::string, Json, std::less<>>;

struct AppConfig {
    std::optional<std::string> product_name;
    std::optional<std::string> main_binary_name;
    std::optional<std::string> version;
    std::string identifier;
    AppSection app;
    BuildSettings build;
    BundleSettings bundle;
    PluginSettings plugins;

    bool operator==(const AppConfig&) const = default;
};

struct PackageIdentity {
    std::string name;
    SemVer version;
    std::string_view authors;       // constant data of the program
    std::string_view description;   // constant data of the program
    std::string_view internal_name; // constant data of the program

    bool operator==(const PackageIdentity&) const = default;
};

} // namespace vatuno::context
