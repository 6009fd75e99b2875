/*
 * Classifies origins as local and routes calls. LocalOrigins parses the rule addresses once. An
 * origin is local if it matches the asset origin's authority, or the start address's authority
 * under its folder, or localhost without a port on a registered custom scheme. Router::route runs
 * admit, which checks the invoke key, the document, the origin class and the grant, and then
 * dispatch, which picks a "plugin:" service or the app handler. One mutex guards the services, the
 * handler and the grant check; the callables are copied under it and called outside it.
 */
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
    // Lower-casing lets "LOCALHOST" match "localhost".
    for (char& c : parts.host) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // An empty path becomes "/" so the folder comparison below still works.
    if (parts.path.empty()) {
        parts.path = "/";
    }
    return parts;
}

// The path is ignored, so two addresses that differ only in path count as the same.
bool same_authority(const UrlParts& a, const UrlParts& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

} // namespace

bool same_origin(std::string_view a, std::string_view b) {
    auto pa = split_url(a);
    auto pb = split_url(b);
    return pa && pb && same_authority(*pa, *pb);
}

// The fixed addresses of the rules, split once.
LocalOrigins::LocalOrigins(const OriginRules& rules)
    : asset_(split_url(rules.asset_origin)), start_(split_url(rules.start_address)),
      custom_schemes_(rules.custom_schemes) {
    if (start_) {
        // Under the start address: its folder and everything below it.
        start_folder_ = start_->path.substr(0, start_->path.rfind('/') + 1);
    }
}

bool LocalOrigins::contains(std::string_view origin) const {
    auto url = split_url(origin);
    if (!url) {
        return false;
    }
    if (asset_ && same_authority(*url, *asset_)) {
        return true;
    }
    if (start_ && same_authority(*url, *start_) &&
        (url->path.starts_with(start_folder_) || url->path + "/" == start_folder_)) {
        return true;
    }
    return url->host == "localhost" && url->port.empty() &&
           std::ranges::find(custom_schemes_, url->scheme) != custom_schemes_.end();
}

// Re-parses the rules on every call; Router keeps a LocalOrigins instead.
bool is_local_origin(std::string_view origin, const OriginRules& rules) {
    return LocalOrigins(rules).contains(origin);
}

// `local_` is built from `rules_`, so rules_ must stay declared before local_ for it to be
// initialized first.
Router::Router(std::string invoke_key, OriginRules rules)
    : invoke_key_(std::move(invoke_key)), rules_(std::move(rules)), local_(rules_),
      channel_service_(std::make_shared<ChannelService>()) {
    auto add = [this](std::string text) {
        // Only texts that the full check classes local are taken.
        if (local_.contains(text)) {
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
    // A service whose name is already registered is replaced.
    std::erase_if(services_, [&](const auto& s) { return s->name() == service->name(); });
    services_.push_back(std::move(service));
}

std::vector<std::shared_ptr<Service>> Router::services() const {
    std::lock_guard lock(mutex_);
    // Returns a copy so callers can iterate without holding the lock.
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

// A refused call was already answered through the responder, so it counts as handled; only a
// dropped call returns false.
bool Router::route(Call call, Caller caller, Responder responder) const {
    switch (admit(call, caller, responder)) {
    case Admission::dropped:
        return false;
    case Admission::refused:
        return true;
    case Admission::admitted:
        break;
    }
    dispatch(std::move(call), std::move(caller), std::move(responder));
    return true;
}

Router::Admission Router::admit(const Call& call, Caller& caller,
                                const Responder& responder) const {
    if (!invoke_keys_equal(call.invoke_key, invoke_key_)) {
        std::fputs("refused a command call with a wrong invoke key\n", stderr);
        return Admission::dropped;
    }
    // A call without a current document is rejected with the not-allowed text before the origin is
    // classified.
    if (!caller.current_document) {
        responder.reject(not_allowed_text(call.command));
        return Admission::refused;
    }
    // An exact-text match against the precomputed list comes first; only otherwise is the origin
    // parsed.
    caller.local = std::ranges::find(local_origins_, call.origin) != local_origins_.end() ||
                   local_.contains(call.origin);
    caller.origin = call.origin;

    GrantCheck grant_check;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock and called outside it, so the check may itself use the router.
        grant_check = grant_check_;
    }
    if (grant_check) {
        if (auto admitted = grant_check(call.command, caller); !admitted) {
            responder.reject(std::move(admitted.error()));
            return Admission::refused;
        }
    }
    return Admission::admitted;
}

void Router::dispatch(Call call, Caller caller, Responder responder) const {
    AppHandler app_handler;
    {
        std::lock_guard lock(mutex_);
        app_handler = app_handler_;
    }
    // The invocation holds a copy of the responder that shares its state, so whichever copy
    // answers first wins.
    Invocation invocation{.command = {},
                          .payload = std::move(call.payload),
                          .headers = std::move(call.headers),
                          .caller = std::move(caller),
                          .responder = responder};
    // With the prefix "plugin:", "plugin:resources|close|x" gives service "resources" and command
    // "close". Anything after a second "|" is dropped, and a name without "|" gives an empty
    // command.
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
            return;
        }
        invocation.command = std::string(command);
        // A service returning false means it does not know the command; the page then gets
        // "Command <name> not found".
        if (!service->handle(invocation)) {
            responder.reject(format_text("Command {} not found", command));
        }
        return;
    }
    invocation.command = call.command;
    // With no app handler set, every non-service command is answered as not found.
    if (!app_handler || !app_handler(invocation)) {
        responder.reject(format_text("Command {} not found", call.command));
    }
}

} // namespace vatuno::ipc
