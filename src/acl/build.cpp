// Turns the constant tables into the authority's records.
#include "acl/authority.hpp"

namespace vatuno::acl {

namespace {

// Each string_view row becomes an owning std::string, in table order.
std::vector<std::string> texts(std::span<const std::string_view> rows) {
    return {rows.begin(), rows.end()};
}

// Each id is an index passed to t.scope_value, and the results keep the order of the ids.
std::vector<Json> values(const tables::Tables& t, std::span<const std::uint32_t> ids) {
    std::vector<Json> out;
    out.reserve(ids.size());
    for (std::uint32_t id : ids) {
        out.push_back(t.scope_value(id));
    }
    return out;
}

// A list whose has_ flag is false stays nullopt. A flag set over an empty span gives an engaged
// empty vector, so an absent list stays distinct from an empty one.
PermissionScope permission_scope(const tables::Tables& t, const tables::ScopeRow& row) {
    PermissionScope scope;
    if (row.has_allow) {
        scope.allow = values(t, row.allow);
    }
    if (row.has_deny) {
        scope.deny = values(t, row.deny);
    }
    return scope;
}

// The has_allow and has_deny flags are not read here, so an absent list becomes an empty vector.
ScopeValues scope_values(const tables::Tables& t, const tables::ScopeRow& row) {
    return {values(t, row.allow), values(t, row.deny)};
}

ManifestMap manifests(const tables::Tables& t) {
    ManifestMap out;
    for (const tables::ManifestRow& row : t.manifests) {
        PermissionManifest manifest;
        if (row.has_default) {
            // The default group always gets the identifier "default" and an empty description.
            manifest.default_group = PermissionGroup{"default", "", texts(row.default_members)};
        }
        for (const tables::PermissionRow& p : row.permissions) {
            Permission permission;
            permission.identifier = p.identifier;
            permission.allowed_commands = texts(p.allowed);
            permission.denied_commands = texts(p.denied);
            permission.scope = permission_scope(t, p.scope);
            // The rows are in identifier byte order, so the end hint is the right place for each
            // insert. If an identifier repeats, the map keeps the first permission.
            manifest.permissions.emplace_hint(manifest.permissions.end(), p.identifier,
                                              std::move(permission));
        }
        // The manifest rows are in key order, so each insert lands at the end. If a key repeats,
        // only its first manifest is kept.
        out.emplace_hint(out.end(), row.key, std::move(manifest));
    }
    return out;
}

// If any text fails to compile, its error becomes the result and the globs already compiled are
// dropped.
Result<std::vector<LabelGlob>> globs(std::span<const std::string_view> rows) {
    std::vector<LabelGlob> out;
    out.reserve(rows.size());
    for (std::string_view text : rows) {
        VATUNO_TRY(glob, LabelGlob::compile(text));
        out.push_back(std::move(glob));
    }
    return out;
}

Result<CommandGrant> grant(const tables::GrantRow& row) {
    // The grant starts as local. For a local row, row.remote is never read.
    ExecutionContext context = LocalContext{};
    if (!row.local) {
        VATUNO_TRY(pattern, RemoteOriginPattern::compile(row.remote));
        context = std::move(pattern);
    }
    VATUNO_TRY(windows, globs(row.windows));
    VATUNO_TRY(webviews, globs(row.webviews));
    std::optional<std::uint64_t> scope;
    // kNoScope (-1) means the grant has no scope reference. Any other value is converted, so a
    // scope of 7 gives an engaged 7.
    if (row.scope != tables::kNoScope) {
        scope = static_cast<std::uint64_t>(row.scope);
    }
    return CommandGrant{std::move(context), std::move(windows), std::move(webviews), scope};
}

// Every grant compiles its own globs and pattern; grants share nothing.
Result<GrantTable> grant_table(std::span<const tables::CommandRow> rows) {
    GrantTable out;
    for (const tables::CommandRow& row : rows) {
        std::vector<CommandGrant> grants;
        grants.reserve(row.grants.size());
        for (const tables::GrantRow& g : row.grants) {
            VATUNO_TRY(compiled, grant(g));
            grants.push_back(std::move(compiled));
        }
        // A command whose row has no grants still gets an entry, with an empty vector.
        out.emplace_hint(out.end(), row.key, std::move(grants));
    }
    return out;
}

} // namespace

// The allowed table is compiled before the denied one. If either fails, its error is returned and
// no authority is built.
Result<PermissionAuthority> build_permission_authority(const tables::Tables& t) {
    VATUNO_TRY(allowed, grant_table(t.allowed));
    VATUNO_TRY(denied, grant_table(t.denied));
    CommandScopeTable command_scopes;
    for (const tables::CommandScopeRow& row : t.command_scopes) {
        // The rows come in id order, so each insert goes at the end.
        command_scopes.emplace_hint(command_scopes.end(), row.id, scope_values(t, row.scope));
    }
    GlobalScopeTable global_scopes;
    for (const tables::GlobalScopeRow& row : t.global_scopes) {
        global_scopes.emplace_hint(global_scopes.end(), row.manifest, scope_values(t, row.scope));
    }
    // The manifests, the two scope tables and the flag are built without any step that can fail.
    return PermissionAuthority(manifests(t), std::move(allowed), std::move(denied),
                               std::move(command_scopes), std::move(global_scopes),
                               t.check_own_commands);
}

Result<PermissionAuthority> build_permission_authority() {
    return build_permission_authority(tables::compiled_tables());
}

} // namespace vatuno::acl
