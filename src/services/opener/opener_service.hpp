#pragma once
// The "opener" service: hands web, mail and telephone addresses and files to
// the system's applications within the opener's scope, and shows files
// selected in their folders.
//
//   open_url            {url, with?}   -> null   (scope: address entries)
//   open_path           {path, with?}  -> null   (scope: path entries)
//   reveal_item_in_dir  {paths}        -> null   (no scope)
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acl/authority.hpp"
#include "ipc/service.hpp"
#include "services/opener/launcher.hpp"
#include "services/opener/scope.hpp"

namespace vatuno::opener {

// The program name that means "the default application" for an address.
inline constexpr std::string_view in_app_browser = "inAppBrowser";

class OpenerService final : public ipc::Service {
public:
    explicit OpenerService(std::shared_ptr<Launcher> launcher);
    // The permission authority arrives with the compiled-in context, after
    // registration. On each call the opener asks it for the scopes of the
    // grants that admitted the call and the opener's global scope.
    void set_authority(std::shared_ptr<const acl::PermissionAuthority> authority);

    std::string_view name() const override { return "opener"; }
    Result<void> initialize(ipc::ServiceHost& host, const ipc::Json& settings) override;
    bool handle(ipc::Invocation& call) override;

private:
    void open(ipc::Invocation& call, OpenerScopeEntry::Kind kind);
    void reveal(ipc::Invocation& call);
    void run(std::function<void()> task);

    std::shared_ptr<Launcher> launcher_;
    std::shared_ptr<const acl::PermissionAuthority> authority_;
    ipc::ServiceHost* host_ = nullptr;
};

} // namespace vatuno::opener
