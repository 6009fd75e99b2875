#pragma once
// The permission authority: decides on every call whether the calling page may
// run the command, and hands services the scope values of the grants that
// admitted the call.
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "acl/model.hpp"
#include "acl/tables.hpp"
#include "util/command_words.hpp"

namespace vatuno::acl {

// A service's reading of its scope values, converted into its own entry type.
template <class Entry> struct ScopeList {
    std::vector<Entry> allow;
    std::vector<Entry> deny;
};

template <class Entry> struct CommandScopes {
    // The command-scope entries that the admitting grants reference, in grant order.
    std::vector<std::shared_ptr<const ScopeList<Entry>>> command;
    // The service's global scope; null when it has none.
    std::shared_ptr<const ScopeList<Entry>> global;

    // Allow (or deny) entries: those of the command scopes first, then the global ones.
    std::vector<const Entry*> allows() const { return collect(&ScopeList<Entry>::allow); }
    std::vector<const Entry*> denies() const { return collect(&ScopeList<Entry>::deny); }

private:
    std::vector<const Entry*> collect(std::vector<Entry> ScopeList<Entry>::*side) const {
        std::vector<const Entry*> out;
        for (const auto& scope : command) {
            for (const Entry& entry : (*scope).*side) {
                out.push_back(&entry);
            }
        }
        if (global) {
            for (const Entry& entry : (*global).*side) {
                out.push_back(&entry);
            }
        }
        return out;
    }
};

class PermissionAuthority {
public:
    PermissionAuthority(ManifestMap manifests, GrantTable allowed, GrantTable denied,
                        CommandScopeTable command_scopes, GlobalScopeTable global_scopes,
                        bool check_own_commands);
    PermissionAuthority(PermissionAuthority&&) noexcept = default;
    PermissionAuthority& operator=(PermissionAuthority&&) noexcept = default;

    // Whether a call of this command goes through the grant check: every
    // "plugin:" command but the channel's own fetch command, and the program's
    // own commands only when the flag says so.
    bool is_checked(std::string_view command_key) const;

    // The check made on every call. An admitted call gets the grants that
    // admit it, in table order (none for a call that is not checked); a
    // refused call gets "Command {} not allowed by ACL" with the whole key.
    // The grants live as long as the authority.
    Result<std::vector<const CommandGrant*>> check(std::string_view command_key,
                                                   std::string_view window_label,
                                                   std::string_view webview_label,
                                                   CallOrigin origin) const;

    // The scope values for a service's command: the command-scope entries that
    // the admitting grants reference and the service's global scope, each
    // converted by `read` into the service's own entry type. Conversions are
    // cached on first use; a value that `read` refuses fails the lookup.
    template <class Entry, class Reader>
    Result<CommandScopes<Entry>> scopes(std::span<const CommandGrant* const> grants,
                                        std::string_view manifest_key, Reader read) const;

    // The scope values of one call, asked for while the service runs it: the
    // call is checked again (the tables never change, so the same grants
    // admit it) and `scopes` reads the scopes of those grants and the
    // service's global scope. A call that is not admitted fails with the
    // check's refusal.
    template <class Entry, class Reader>
    Result<CommandScopes<Entry>> call_scopes(std::string_view command_key,
                                             std::string_view window_label,
                                             std::string_view webview_label, CallOrigin origin,
                                             std::string_view manifest_key, Reader read) const {
        auto grants = check(command_key, window_label, webview_label, origin);
        if (!grants) {
            return fail(std::move(grants.error()));
        }
        return scopes<Entry>(*grants, manifest_key, std::move(read));
    }

    const ManifestMap& manifests() const { return manifests_; }
    const GrantTable& allowed() const { return allowed_; }
    const GrantTable& denied() const { return denied_; }
    const CommandScopeTable& command_scopes() const { return command_scopes_; }
    const GlobalScopeTable& global_scopes() const { return global_scopes_; }
    bool checks_own_commands() const { return check_own_commands_; }

private:
    using Erased = std::shared_ptr<const void>;
    using EraseReader = std::function<Result<Erased>(const ScopeValues&)>;
    Result<Erased> cached_command_scope(std::uint64_t id, std::type_index type,
                                        const EraseReader& read) const;
    Result<Erased> cached_global_scope(std::string_view manifest_key, std::type_index type,
                                       const EraseReader& read) const;

    struct Shared {
        std::mutex lookup;
        std::mutex cache;
        std::map<std::pair<std::uint64_t, std::type_index>, Erased> command_cache;
        std::map<std::pair<std::string, std::type_index>, Erased, std::less<>> global_cache;
    };

    ManifestMap manifests_;
    GrantTable allowed_;
    GrantTable denied_;
    CommandScopeTable command_scopes_;
    GlobalScopeTable global_scopes_;
    bool check_own_commands_ = false;
    std::unique_ptr<Shared> shared_;
};

// Builds the authority from constant tables, compiling every grant's globs and
// remote pattern. A text that does not compile fails the whole build.
Result<PermissionAuthority> build_permission_authority(const tables::Tables& tables);
// The same from the tables resolved from config/ at build time.
Result<PermissionAuthority> build_permission_authority();

template <class Entry, class Reader>
Result<CommandScopes<Entry>>
PermissionAuthority::scopes(std::span<const CommandGrant* const> grants,
                            std::string_view manifest_key, Reader read) const {
    const EraseReader erase = [&read](const ScopeValues& values) -> Result<Erased> {
        auto list = std::make_shared<ScopeList<Entry>>();
        for (auto [from, to] :
             {std::pair{&values.allow, &list->allow}, std::pair{&values.deny, &list->deny}}) {
            to->reserve(from->size());
            for (const Json& value : *from) {
                Result<Entry> entry = read(value);
                if (!entry) {
                    return fail(std::move(entry.error()));
                }
                to->push_back(std::move(*entry));
            }
        }
        return Erased(std::move(list));
    };
    const std::type_index type(typeid(Entry));
    CommandScopes<Entry> out;
    for (const CommandGrant* grant : grants) {
        if (!grant->scope) {
            continue;
        }
        Result<Erased> scope = cached_command_scope(*grant->scope, type, erase);
        if (!scope) {
            return fail(std::move(scope.error()));
        }
        if (*scope) {
            out.command.push_back(std::static_pointer_cast<const ScopeList<Entry>>(*scope));
        }
    }
    Result<Erased> global = cached_global_scope(manifest_key, type, erase);
    if (!global) {
        return fail(std::move(global.error()));
    }
    out.global = std::static_pointer_cast<const ScopeList<Entry>>(*global);
    return out;
}

} // namespace vatuno::acl
