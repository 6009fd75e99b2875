#pragma once
// Routes checked calls: the invoke key, the origin class, the grant check,
// then a registered service ("plugin:<service>|<command>") or the program's
// own command handler. Answers go through the call's Responder.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/call.hpp"
#include "ipc/channel.hpp"

namespace vatuno::ipc {

// What makes an origin local.
struct OriginRules {
    std::string asset_origin = "shell://localhost";
    std::string start_address;               // the main window's first address
    std::vector<std::string> custom_schemes; // schemes the shell registered ("shell", "ipc")
};

// True when the origin (an Origin header or a page address) is one of the
// shell's own pages.
bool is_local_origin(std::string_view origin, const OriginRules& rules);

// The parts of an address that decide its class.
struct UrlParts {
    std::string scheme;
    std::string host; // lower case, also for the opaque hosts of custom schemes
    std::string port;
    std::string path;
};

// The same check with the rules' fixed addresses parsed once, for a check
// made on every call.
class LocalOrigins {
public:
    explicit LocalOrigins(const OriginRules& rules);

    bool contains(std::string_view origin) const;

private:
    std::optional<UrlParts> asset_, start_;
    std::string start_folder_;
    std::vector<std::string> custom_schemes_;
};

// True when both addresses have the same scheme, host and port.
bool same_origin(std::string_view a, std::string_view b);

// The grant check: admits the call or refuses it with the text the page gets
// ("Command {} not allowed by ACL"). Consulted for every call; deciding which
// commands are checked at all is the check's own business.
using GrantCheck = std::function<Result<void>(std::string_view command, const Caller& caller)>;

// The program's own commands; returns false for a command it does not know.
using AppHandler = std::function<bool(Invocation& call)>;

class Router {
public:
    Router(std::string invoke_key, OriginRules rules);

    const std::string& invoke_key() const { return invoke_key_; }
    const OriginRules& origin_rules() const { return rules_; }

    // Registering a name that is already present removes the older entry and
    // appends the new one. Registration happens before calls arrive.
    void register_service(std::shared_ptr<Service> service);
    std::vector<std::shared_ptr<Service>> services() const;
    std::shared_ptr<Service> find_service(std::string_view name) const;

    void set_app_handler(AppHandler handler);
    void set_grant_check(GrantCheck check);

    // The channel service; not in the service list until registered.
    const std::shared_ptr<ChannelService>& channel_service() const { return channel_service_; }

    // Routes one call: admit, then dispatch. `caller` carries the page id,
    // labels and document; the router fills in the origin and its class.
    // Returns false when the invoke key is wrong: the call is then dropped
    // unanswered, with one line on stderr.
    bool route(Call call, Caller caller, Responder responder) const;

    // Who is calling, decided from the call's head before its payload is
    // read: the invoke key (a wrong one is logged and the call dropped), the
    // document, the origin class and the grant (a refusal is answered through
    // the responder). Fills in the caller's origin and class.
    enum class Admission { admitted, refused, dropped };
    Admission admit(const Call& call, Caller& caller, const Responder& responder) const;
    // Hands an admitted call to its service or the program's own handler.
    void dispatch(Call call, Caller caller, Responder responder) const;

private:
    std::string invoke_key_;
    OriginRules rules_;
    LocalOrigins local_;
    // Origin texts known to be local without parsing them: the asset origin
    // and "<scheme>://localhost" for each custom scheme, as a web view
    // writes them in an Origin header.
    std::vector<std::string> local_origins_;
    std::shared_ptr<ChannelService> channel_service_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Service>> services_;
    AppHandler app_handler_;
    GrantCheck grant_check_;
};

} // namespace vatuno::ipc
