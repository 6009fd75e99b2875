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

#include "ipc/service.hpp"
#include "services/opener/launcher.hpp"
#include "services/opener/scope.hpp"

namespace vatuno::opener {

// The program name that means "the default application" for an address.
inline constexpr std::string_view in_app_browser = "inAppBrowser";

class OpenerService final : public ipc::Service {
public:
    // The service's global scope values, as the permission authority holds them.
    struct GlobalScope {
        std::vector<Json> allow;
        std::vector<Json> deny;
    };

    OpenerService(std::shared_ptr<Launcher> launcher, const GlobalScope& scope);
    // The scope arrives with the compiled-in context, after registration.
    void set_scope(const GlobalScope& scope);

    std::string_view name() const override { return "opener"; }
    Result<void> initialize(ipc::ServiceHost& host, const ipc::Json& settings) override;
    bool handle(ipc::Invocation& call) override;

private:
    void open(ipc::Invocation& call, OpenerScopeEntry::Kind kind);
    void reveal(ipc::Invocation& call);
    void run(std::function<void()> task);

    std::shared_ptr<Launcher> launcher_;
    // An unreadable scope fails every call that needs it, with the reading error.
    Result<OpenerScope> scope_;
    ipc::ServiceHost* host_ = nullptr;
};

} // namespace vatuno::opener
