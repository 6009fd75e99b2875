#pragma once
// The updater's settings, read once from the "updater" entry of the
// per-service settings when the services are initialised.
#include <optional>
#include <string>
#include <vector>

#include "services/updater/json_read.hpp"
#include "url/url.hpp"
#include "util/result.hpp"

namespace vatuno::updater {

enum class InstallMode { BasicUi, Quiet, Passive };

struct WindowsConfig {
    std::vector<std::string> installer_args;
    InstallMode install_mode = InstallMode::Passive;
};

struct UpdaterSettings {
    std::vector<url::Url> endpoints;
    std::string pubkey;
    bool dangerous_insecure_transport_protocol = false;
    bool dangerous_accept_invalid_certs = false;
    bool dangerous_accept_invalid_hostnames = false;
    std::optional<WindowsConfig> windows;

    InstallMode install_mode() const {
        return windows ? windows->install_mode : InstallMode::Passive;
    }
};

inline constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

// Reads the settings object and applies the https rule. The error is the bare
// reader's text; `settings_error` wraps it for start-up.
Result<UpdaterSettings> read_updater_settings(const Json& value);
std::string settings_error(std::string_view error);

} // namespace vatuno::updater
