#pragma once
// The permission data as tools/gen_acl.py resolves it from config/permissions and
// config/capabilities: plain constant rows that build_permission_authority turns
// into the authority's records. Nothing here is compiled or parsed; every text
// is a constant of the program.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "util/json.hpp"

namespace vatuno::acl::tables {

// Allow and deny lists of scope values; each number is an index for
// Tables::scope_value. A list that is absent differs from an empty one.
struct ScopeRow {
    bool has_allow = false;
    std::span<const std::uint32_t> allow;
    bool has_deny = false;
    std::span<const std::uint32_t> deny;
};

struct PermissionRow {
    std::string_view identifier;
    std::span<const std::string_view> allowed;
    std::span<const std::string_view> denied;
    ScopeRow scope;
};

struct ManifestRow {
    std::string_view key;
    bool has_default = false;
    std::span<const std::string_view> default_members;
    std::span<const PermissionRow> permissions; // in byte order of the identifier
};

inline constexpr std::int64_t kNoScope = -1;

struct GrantRow {
    bool local = false;
    std::string_view remote; // the remote origin pattern text when not local
    std::span<const std::string_view> windows;
    std::span<const std::string_view> webviews;
    std::int64_t scope = kNoScope; // key of the command-scope table, or kNoScope
};

struct CommandRow {
    std::string_view key; // "plugin:<service>|<command>"
    std::span<const GrantRow> grants;
};

struct CommandScopeRow {
    std::uint64_t id = 0;
    ScopeRow scope;
};

struct GlobalScopeRow {
    std::string_view manifest;
    ScopeRow scope;
};

struct Tables {
    std::span<const ManifestRow> manifests;          // in key order
    std::span<const CommandRow> allowed;             // in key order
    std::span<const CommandRow> denied;              // in key order
    std::span<const CommandScopeRow> command_scopes; // in id order
    std::span<const GlobalScopeRow> global_scopes;   // in key order
    bool check_own_commands = false;
    // Builds the scope value with the given index (nullptr for an unknown one).
    vatuno::Json (*scope_value)(std::size_t index) = nullptr;
};

// The tables resolved from the configuration at build time.
const Tables& compiled_tables();

} // namespace vatuno::acl::tables
