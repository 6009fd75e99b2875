/*
 * Builds proxy settings from the environment variables ALL_PROXY, HTTP_PROXY, HTTPS_PROXY and
 * NO_PROXY, in upper or lower case, and then picks a proxy for each request. read_proxy_settings
 * turns the raw table into URL texts and a list of NO_PROXY entries. select_proxy checks that list
 * with no_proxy_matches before it picks by scheme. Host names are matched by domain suffix, and IP
 * hosts are matched only against address and prefix entries.
 */
#include "services/updater/proxy.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "url/url.hpp"
#include "util/format.hpp"
#include "util/text.hpp"

namespace vatuno::updater {
namespace {

constexpr std::array<std::string_view, 4> kNames = {"ALL_PROXY", "HTTP_PROXY", "HTTPS_PROXY",
                                                    "NO_PROXY"};

// Strips only spaces and tabs, and an all-blank entry becomes empty.
std::string_view trim(std::string_view s) {
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) {
        return {};
    }
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// A set but empty upper-case value is returned as it is, so it hides the lower-case variable; only
// a missing or non-UTF-8 upper-case value falls through to the lower-case one.
std::optional<std::string> env_value(const EnvTable& env, std::string_view upper) {
    for (const std::string& name : {std::string(upper), ascii_lowercase(upper)}) {
        auto it = env.find(name);
        if (it != env.end() && utf8_valid(it->second)) {
            return it->second;
        }
    }
    return std::nullopt;
}

std::optional<std::string> proxy_url(const EnvTable& env, std::string_view name) {
    auto value = env_value(env, name);
    if (!value || value->empty()) {
        return std::nullopt;
    }
    auto parsed = url::parse(*value);
    if (!parsed || !parsed->has_host()) {
        // "host:port" alone means an http proxy.
        parsed = url::parse("http://" + *value);
    }
    if (!parsed || !parsed->has_host()) {
        return std::nullopt;
    }
    return parsed->href();
}

struct IpAddress {
    int family = 0;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t size() const { return family == AF_INET ? 4 : 16; }
};

std::optional<IpAddress> parse_ip(std::string_view text) {
    // Strips the brackets of an address such as [::1], so that bracketed IPv6 hosts and entries
    // parse.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    std::string s(text);
    IpAddress ip;
    if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) {
        ip.family = AF_INET;
        return ip;
    }
    if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
        ip.family = AF_INET6;
        return ip;
    }
    return std::nullopt;
}

// An entry "addr" or "addr/bits" against an IP host.
bool ip_entry_matches(std::string_view entry, const IpAddress& host) {
    std::size_t slash = entry.find('/');
    auto net = parse_ip(entry.substr(0, slash));
    if (!net || net->family != host.family) {
        return false;
    }
    // Without a prefix the whole address has to match, which is 32 bits for IPv4 and 128 for IPv6.
    std::size_t bits = host.size() * 8;
    if (slash != std::string_view::npos) {
        std::string_view digits = entry.substr(slash + 1);
        if (digits.empty() || digits.size() > 3 ||
            !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        bits = std::stoul(std::string(digits));
        if (bits > host.size() * 8) {
            return false;
        }
    }
    for (std::size_t i = 0; i < host.size() && bits > 0; ++i) {
        const std::size_t take = std::min<std::size_t>(bits, 8);
        const auto mask = static_cast<std::uint8_t>(0xFF00u >> take);
        if ((net->bytes[i] & mask) != (host.bytes[i] & mask)) {
            return false;
        }
        bits -= take;
    }
    return true;
}

} // namespace

EnvTable proxy_env_from_process() {
    EnvTable env;
    for (std::string_view name : kNames) {
        for (const std::string& n : {std::string(name), ascii_lowercase(name)}) {
            if (const char* v = std::getenv(n.c_str())) {
                env.emplace(n, v);
            }
        }
    }
    // REQUEST_METHOD is copied only in upper case, and only its presence matters.
    if (const char* v = std::getenv("REQUEST_METHOD")) {
        env.emplace("REQUEST_METHOD", v);
    }
    return env;
}

ProxySettings read_proxy_settings(const EnvTable& env) {
    ProxySettings settings;
    if (env.contains("REQUEST_METHOD")) {
        return settings; // a CGI request could have set HTTP_PROXY from a header
    }
    settings.all = proxy_url(env, "ALL_PROXY");
    settings.http = proxy_url(env, "HTTP_PROXY");
    settings.https = proxy_url(env, "HTTPS_PROXY");
    // A list such as " Example.COM, ,.local " becomes example.com and .local, and empty pieces are
    // dropped.
    if (auto list = env_value(env, "NO_PROXY")) {
        std::string_view rest = *list;
        while (!rest.empty()) {
            std::size_t comma = rest.find(',');
            std::string_view entry = trim(rest.substr(0, comma));
            if (!entry.empty()) {
                settings.no_proxy.push_back(ascii_lowercase(entry));
            }
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        }
    }
    return settings;
}

bool no_proxy_matches(const std::vector<std::string>& entries, std::string_view host) {
    const std::string name = ascii_lowercase(host);
    const auto ip = parse_ip(name);
    for (std::string_view entry : entries) {
        // A "*" entry sends every host direct. For an IP host only address entries count, and
        // domain entries are skipped.
        if (entry == "*") {
            return true;
        }
        if (ip) {
            if (ip_entry_matches(entry, *ip)) {
                return true;
            }
            continue;
        }
        // "example.com" covers itself and its subdomains; ".example.com" too.
        std::string_view domain = entry.starts_with('.') ? entry.substr(1) : entry;
        if (domain.empty()) {
            continue;
        }
        if (name == domain) {
            return true;
        }
        // The suffix has to start at a dot, so api.example.com matches example.com but
        // badexample.com does not.
        if (name.size() > domain.size() && std::string_view(name).ends_with(domain) &&
            name[name.size() - domain.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

std::optional<std::string> select_proxy(const ProxySettings& settings, std::string_view scheme,
                                        std::string_view host) {
    // NO_PROXY wins over every proxy variable. Otherwise an https request uses HTTPS_PROXY and
    // falls back to ALL_PROXY, never to HTTP_PROXY, and every other scheme uses ALL_PROXY.
    if (no_proxy_matches(settings.no_proxy, host)) {
        return std::nullopt;
    }
    if (scheme == "https" && settings.https) {
        return settings.https;
    }
    if (scheme == "http" && settings.http) {
        return settings.http;
    }
    return settings.all;
}

} // namespace vatuno::updater
