#pragma once
// Proxy settings of the environment, applied by the updater itself (never by
// the HTTP library's own environment handling).
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vatuno::updater {

// Raw environment values (bytes, as the process holds them).
using EnvTable = std::map<std::string, std::string, std::less<>>;

// The variables the proxy rules read, taken from this process's environment.
EnvTable proxy_env_from_process();

struct ProxySettings {
    std::optional<std::string> all; // proxy addresses, as URL texts
    std::optional<std::string> http;
    std::optional<std::string> https;
    std::vector<std::string> no_proxy; // trimmed, lower-cased entries
};

// REQUEST_METHOD set: no proxy at all. Otherwise each value from the upper-case
// variable, or from the lower-case one when the upper-case one is unset or not
// UTF-8. Values that do not parse as URLs (also with "http://" in front) are
// dropped.
ProxySettings read_proxy_settings(const EnvTable& env);

// The proxy for a request to scheme://host, or nullopt to go direct.
std::optional<std::string> select_proxy(const ProxySettings& settings, std::string_view scheme,
                                        std::string_view host);

// True when NO_PROXY's entries send `host` direct.
bool no_proxy_matches(const std::vector<std::string>& entries, std::string_view host);

} // namespace vatuno::updater
