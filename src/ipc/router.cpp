#include "ipc/router.hpp"

#include "util/format.hpp"
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

#include "ipc/invoke_key.hpp"
#include "url/url.hpp"
#include "util/command_words.hpp"

namespace vatuno::ipc {

namespace {

struct UrlParts {
    std::string scheme;
    std::string host; // lower case, also for the opaque hosts of custom schemes
    std::string port;
    std::string path;
};

// The parts of an Origin header or a page address that decide its class;
// nothing for text that is no absolute URL or that carries user info (which
// never appears in a page origin).
std::optional<UrlParts> split_url(std::string_view text) {
    auto parsed = url::parse(text);
    if (!parsed || !parsed->username().empty() || !parsed->password().empty()) {
        return std::nullopt;
    }
    UrlParts parts{std::string(parsed->scheme()), parsed->hostname(), parsed->port(),
                   parsed->pathname()};
    for (char& c : parts.host) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (parts.path.empty()) {
        parts.path = "/";
    }
    return parts;
}

bool same_authority(const UrlParts& a, const UrlParts& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

} // namespace

bool same_origin(std::string_view a, std::string_view b) {
    auto pa = split_url(a);
    auto pb = split_url(b);
    return pa && pb && same_authority(*pa, *pb);
}

bool is_local_origin(std::string_view origin, const OriginRules& rules) {
    auto url = split_url(origin);
    if (!url) {
        return false;
    }
    if (auto asset = split_url(rules.asset_origin); asset && same_authority(*url, *asset)) {
        return true;
    }
    if (auto start = split_url(rules.start_address); start && same_authority(*url, *start)) {
        // Under the start address: its folder and everything below it.
        std::string_view folder = start->path;
        folder = folder.substr(0, folder.rfind('/') + 1);
        if (url->path.starts_with(folder) || url->path + "/" == folder) {
            return true;
        }
    }
    return url->host == "localhost" && url->port.empty() &&
           std::ranges::find(rules.custom_schemes, url->scheme) != rules.custom_schemes.end();
}

Router::Router(std::string invoke_key, OriginRules rules)
    : invoke_key_(std::move(invoke_key)), rules_(std::move(rules)),
      channel_service_(std::make_shared<ChannelService>()) {
    auto add = [this](std::string text) {
        // Only texts that the full check classes local are taken.
        if (is_local_origin(text, rules_)) {
            local_origins_.push_back(std::move(text));
        }
    };
    if (auto asset = split_url(rules_.asset_origin)) {
        add(asset->scheme + "://" + asset->host + (asset->port.empty() ? "" : ":" + asset->port));
    }
    for (const auto& scheme : rules_.custom_schemes) {
        add(scheme + "://localhost");
    }
}

void Router::register_service(std::shared_ptr<Service> service) {
    std::lock_guard lock(mutex_);
    std::erase_if(services_, [&](const auto& s) { return s->name() == service->name(); });
    services_.push_back(std::move(service));
}

std::vector<std::shared_ptr<Service>> Router::services() const {
    std::lock_guard lock(mutex_);
    return services_;
}

std::shared_ptr<Service> Router::find_service(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = std::ranges::find_if(services_, [&](const auto& s) { return s->name() == name; });
    return it == services_.end() ? nullptr : *it;
}

void Router::set_app_handler(AppHandler handler) {
    std::lock_guard lock(mutex_);
    app_handler_ = std::move(handler);
}

void Router::set_grant_check(GrantCheck check) {
    std::lock_guard lock(mutex_);
    grant_check_ = std::move(check);
}

bool Router::route(Call call, Caller caller, Responder responder) const {
    if (!invoke_keys_equal(call.invoke_key, invoke_key_)) {
        std::fputs("refused a command call with a wrong invoke key\n", stderr);
        return false;
    }
    caller.local = std::ranges::find(local_origins_, call.origin) != local_origins_.end() ||
                   is_local_origin(call.origin, rules_);
    caller.origin = std::move(call.origin);

    GrantCheck grant_check;
    AppHandler app_handler;
    {
        std::lock_guard lock(mutex_);
        grant_check = grant_check_;
        app_handler = app_handler_;
    }
    if (grant_check) {
        if (auto admitted = grant_check(call.command, caller); !admitted) {
            responder.reject(std::move(admitted.error()));
            return true;
        }
    }

    Invocation invocation{.command = {},
                          .payload = std::move(call.payload),
                          .headers = std::move(call.headers),
                          .caller = std::move(caller),
                          .responder = responder};
    if (std::string_view name = call.command; name.starts_with(kServiceCommandPrefix)) {
        name.remove_prefix(kServiceCommandPrefix.size());
        auto bar = name.find('|');
        std::string_view service_name = name.substr(0, bar);
        std::string_view command;
        if (bar != std::string_view::npos) {
            command = name.substr(bar + 1);
            command = command.substr(0, command.find('|'));
        }
        auto service = find_service(service_name);
        if (!service) {
            responder.reject(format_text("plugin {} not found", service_name));
            return true;
        }
        invocation.command = std::string(command);
        if (!service->handle(invocation)) {
            responder.reject(format_text("Command {} not found", command));
        }
        return true;
    }
    invocation.command = call.command;
    if (!app_handler || !app_handler(invocation)) {
        responder.reject(format_text("Command {} not found", call.command));
    }
    return true;
}

} // namespace vatuno::ipc
