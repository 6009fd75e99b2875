/*
 * Tests the permission authority built from the program's command tables. The tests cover the
 * shape and order of its manifests and grant table, which grants admit a command for a given
 * origin and window label, which commands skip checking, and how global and command scopes are
 * converted. One shared authority is built on first use and reused; tests that count conversions
 * or need unusual tables build their own. Expected origins are derived from the platform host in
 * config/app.json. Many counts and orders are exact, so any change to the tables must update them
 * here.
 */
#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "acl/authority.hpp"

namespace vatuno::test {
namespace {

using namespace vatuno::acl;

// The platform host lives in one place, config/app.json.
const std::string& platform_host() {
    // Read once, on first use, and kept for the life of the test process; every expected origin
    // below is built from it.
    static const std::string host = [] {
        std::ifstream in(std::string(VATUNO_SOURCE_DIR) + "/config/app.json");
        return json_string(parse_json(std::string(std::istreambuf_iterator<char>(in), {}))
                               .value()
                               .at("platformHost"));
    }();
    return host;
}

const PermissionAuthority& authority() {
    // Shared across tests. The test that counts scope conversions builds its own authority,
    // because this shared one may already hold converted results.
    static const PermissionAuthority built = [] {
        auto result = build_permission_authority();
        EXPECT_TRUE(result) << result.error();
        return std::move(*result);
    }();
    return built;
}

// Keys come in the map's iteration order, so comparing them against a listed vector checks the
// order as well as the contents.
std::vector<std::string> keys_of(const auto& map) {
    std::vector<std::string> out;
    for (const auto& [key, value] : map) {
        out.push_back(key);
    }
    return out;
}

// Indexes of the admitting grants in the key's list; empty when refused.
std::vector<std::size_t> admitting(const PermissionAuthority& a, std::string_view key,
                                   CallOrigin origin, std::string_view window = "main") {
    // The same label is passed as both window and webview. A refusal must carry the exact error
    // text, and it gives an empty list, just as a check that admits with no grants does.
    auto result = a.check(key, window, window, origin);
    if (!result) {
        EXPECT_EQ(result.error(), "Command " + std::string(key) + " not allowed by ACL");
        return {};
    }
    std::vector<std::size_t> out;
    const auto& grants = a.allowed().at(std::string(key));
    for (const CommandGrant* grant : *result) {
        // The index is the grant's distance from the start of the key's list in allowed(), so this
        // relies on check() handing back pointers into that same list.
        out.push_back(static_cast<std::size_t>(grant - grants.data()));
    }
    return out;
}

// These two texts are what remote_text() reports for the root-host grant and the subdomain grant.
std::string host_root() {
    return "https://" + platform_host();
}
std::string subdomains() {
    return "https://*." + platform_host();
}

// ---- the resolved tables ---------------------------------------------------

TEST(AclTables, ManifestsInKeyOrderWith369Permissions) {
    // Byte order puts "core" before "core:app" because a prefix sorts first, and "opener" after
    // every "core:..." key.
    const std::vector<std::string> expected = {
        "core",           "core:app",  "core:event",   "core:image",  "core:menu", "core:path",
        "core:resources", "core:tray", "core:webview", "core:window", "opener",    "sql",
        "store",          "updater"};
    EXPECT_EQ(keys_of(authority().manifests()), expected);

    // "core" holds no permissions of its own, only a default group made of other manifests'
    // groups. The sizes add up: 0+28+8+10+44+16+2+22+36+152+7+8+28+8 = 369.
    const std::map<std::string, std::size_t> sizes = {
        {"core", 0},          {"core:app", 28},     {"core:event", 8},     {"core:image", 10},
        {"core:menu", 44},    {"core:path", 16},    {"core:resources", 2}, {"core:tray", 22},
        {"core:webview", 36}, {"core:window", 152}, {"opener", 7},         {"sql", 8},
        {"store", 28},        {"updater", 8}};
    std::size_t total = 0;
    for (const auto& [key, manifest] : authority().manifests()) {
        EXPECT_EQ(manifest.permissions.size(), sizes.at(key)) << key;
        EXPECT_TRUE(manifest.groups.empty()) << key;
        EXPECT_FALSE(manifest.global_scope_schema) << key;
        total += manifest.permissions.size();
    }
    EXPECT_EQ(total, 369u);
}

TEST(AclTables, GrantTableCounts) {
    const GrantTable& table = authority().allowed();
    EXPECT_EQ(table.size(), 111u);
    // 31 keys have six grants and the other 80 have three, so 31*6 + 80*3 = 186 + 240 = 426. Each
    // triple has one local and two remote grants, so 426 * 2/3 = 284 are remote.
    std::size_t grants = 0, remote = 0, six = 0;
    for (const auto& [key, list] : table) {
        grants += list.size();
        six += list.size() == 6;
        for (const CommandGrant& g : list) {
            remote += !g.is_local();
        }
    }
    EXPECT_EQ(grants, 426u);
    EXPECT_EQ(remote, 284u);
    EXPECT_EQ(six, 31u);
    // The built-in tables deny nothing, carry no per-command scopes, and leave the program's own
    // commands unchecked.
    EXPECT_TRUE(authority().denied().empty());
    EXPECT_TRUE(authority().command_scopes().empty());
    EXPECT_FALSE(authority().checks_own_commands());
}

TEST(AclTables, WindowKeysAreTheLast26) {
    const GrantTable& table = authority().allowed();
    auto it = table.begin();
    // Stepping 111 - 26 = 85 lands on the first window key. "plugin:webview|" sorts just before it
    // because 'e' is below 'i'.
    std::advance(it, 111 - 26);
    EXPECT_EQ(it->first, "plugin:window|available_monitors");
    EXPECT_EQ(std::prev(it)->first, "plugin:webview|webview_size");
    for (; it != table.end(); ++it) {
        EXPECT_TRUE(it->first.starts_with("plugin:window|")) << it->first;
    }
    EXPECT_EQ(table.rbegin()->first, "plugin:window|title");
    // Service words in byte order: menu after image, before opener.
    EXPECT_EQ(std::next(table.find("plugin:image|size"))->first, "plugin:menu|append");
    EXPECT_EQ(std::next(table.find("plugin:menu|text"))->first, "plugin:opener|open_url");
}

TEST(AclTables, GrantsInContextOrder) {
    // Grants are expected in the order local, platform root, any subdomain. Window keys, webview
    // keys and opener open_url hold that triple twice, and these are the keys counted above as
    // having six grants.
    const std::vector<std::string> three = {"", host_root(), subdomains()};
    std::vector<std::string> six = three;
    six.insert(six.end(), three.begin(), three.end());
    for (const auto& [key, list] : authority().allowed()) {
        const bool twice = key.starts_with("plugin:window|") ||
                           key.starts_with("plugin:webview|") || key == "plugin:opener|open_url";
        std::vector<std::string> texts;
        for (const CommandGrant& g : list) {
            texts.emplace_back(g.remote_text());
            EXPECT_EQ(g.is_local(), g.remote_text().empty());
            // ASSERT stops the test at the first grant without exactly one window label, so
            // windows.at(0) below is always in range.
            ASSERT_EQ(g.windows.size(), 1u) << key;
            EXPECT_EQ(g.windows.at(0).text(), "main");
            EXPECT_TRUE(g.webviews.empty());
            EXPECT_FALSE(g.scope);
        }
        EXPECT_EQ(texts, twice ? six : three) << key;
    }
}

TEST(AclTables, OpenerGlobalScope) {
    // Only the opener manifest has a global scope: four URL patterns to allow and no deny list.
    const GlobalScopeTable& scopes = authority().global_scopes();
    ASSERT_EQ(keys_of(scopes), std::vector<std::string>{"opener"});
    const std::vector<Json> urls = {
        {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
    EXPECT_EQ(scopes.at("opener").allow, urls);
    EXPECT_TRUE(scopes.at("opener").deny.empty());

    // allow-default-urls grants no command; it carries only the same four URL entries that the
    // global scope holds.
    const Permission& p = authority().manifests().at("opener").permissions.at("allow-default-urls");
    EXPECT_TRUE(p.allowed_commands.empty());
    EXPECT_TRUE(p.denied_commands.empty());
    EXPECT_EQ(p.scope.allow, urls);
    EXPECT_FALSE(p.scope.deny); // absent, not empty
}

// ---- manifests ---------------------------------------------------------------

std::vector<std::string> allow(std::initializer_list<std::string_view> commands) {
    std::vector<std::string> out;
    for (std::string_view c : commands) {
        std::string id = "allow-" + std::string(c);
        std::replace(id.begin(), id.end(), '_', '-');
        out.push_back(id);
    }
    return out;
}

TEST(AclManifests, DefaultGroupsInTheirOwnOrder) {
    // The "core" group lists the other core manifests' default groups in its own order, which is
    // not sorted. Every other group lists allow- identifiers in the order written here, also
    // unsorted.
    const std::map<std::string, std::vector<std::string>> groups = {
        {"core",
         {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
          "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
          "core:tray:default"}},
        {"core:app", allow({"version", "name", "shell_version", "identifier", "bundle_type",
                            "register_listener", "remove_listener"})},
        {"core:event", allow({"listen", "unlisten", "emit", "emit_to"})},
        {"core:image", allow({"new", "from_bytes", "from_path", "rgba", "size"})},
        {"core:menu", allow({"new",
                             "append",
                             "prepend",
                             "insert",
                             "remove",
                             "remove_at",
                             "items",
                             "get",
                             "popup",
                             "create_default",
                             "set_as_app_menu",
                             "set_as_window_menu",
                             "text",
                             "set_text",
                             "is_enabled",
                             "set_enabled",
                             "set_accelerator",
                             "set_as_windows_menu_for_nsapp",
                             "set_as_help_menu_for_nsapp",
                             "is_checked",
                             "set_checked",
                             "set_icon"})},
        {"core:path", allow({"resolve_directory", "resolve", "normalize", "join", "dirname",
                             "extname", "basename", "is_absolute"})},
        {"core:resources", allow({"close"})},
        {"core:tray", allow({"new", "get_by_id", "remove_by_id", "set_icon", "set_menu",
                             "set_tooltip", "set_title", "set_visible", "set_temp_dir_path",
                             "set_icon_as_template", "set_show_menu_on_left_click"})},
        {"core:webview", allow({"get_all_webviews", "webview_position", "webview_size",
                                "internal_toggle_devtools"})},
        {"core:window", allow({"get_all_windows",    "scale_factor",
                               "inner_position",     "outer_position",
                               "inner_size",         "outer_size",
                               "is_fullscreen",      "is_minimized",
                               "is_maximized",       "is_focused",
                               "is_decorated",       "is_resizable",
                               "is_maximizable",     "is_minimizable",
                               "is_closable",        "is_visible",
                               "is_enabled",         "title",
                               "current_monitor",    "primary_monitor",
                               "monitor_from_point", "available_monitors",
                               "cursor_position",    "theme",
                               "is_always_on_top",   "internal_toggle_maximize"})},
        {"opener", {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
        {"sql", allow({"close", "load", "select"})},
        {"store", allow({"load", "get_store", "set", "get", "has", "delete", "clear", "reset",
                         "keys", "values", "entries", "length", "reload", "save"})},
        {"updater", allow({"check", "download", "install", "download_and_install"})},
    };
    for (const auto& [key, manifest] : authority().manifests()) {
        ASSERT_TRUE(manifest.default_group) << key;
        EXPECT_EQ(manifest.default_group->identifier, "default");
        EXPECT_EQ(manifest.default_group->description, "");
        EXPECT_EQ(manifest.default_group->members, groups.at(key)) << key;
        // The map is in byte order of the identifier, allow- before deny-.
        const auto ids = keys_of(manifest.permissions);
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << key;
        for (const auto& [id, p] : manifest.permissions) {
            EXPECT_EQ(id, p.identifier);
            EXPECT_FALSE(p.description || p.version || p.platforms) << id;
            // This is the only permission that carries a scope and no command; OpenerGlobalScope
            // checks it.
            if (id == "allow-default-urls") {
                continue;
            }
            EXPECT_FALSE(p.scope.allow || p.scope.deny) << id;
            // Every other permission names exactly one command, on the side its prefix picks, and
            // its identifier's tail is that command with dashes; for example, "deny-emit-to" names
            // "emit_to".
            const auto& mine = id.starts_with("allow-") ? p.allowed_commands : p.denied_commands;
            const auto& other = id.starts_with("allow-") ? p.denied_commands : p.allowed_commands;
            ASSERT_EQ(mine.size(), 1u) << id;
            EXPECT_TRUE(other.empty()) << id;
            std::string word = mine.at(0);
            std::replace(word.begin(), word.end(), '_', '-');
            EXPECT_EQ(id.substr(id.find('-') + 1), word);
        }
    }
}

TEST(AclManifests, PermissionLookups) {
    struct Case {
        const char* manifest;
        const char* id;
        std::vector<std::string> allowed, denied;
    };
    // Includes permissions outside every default group, such as sql allow-execute and opener
    // deny-open-path, whose commands AclCheck later shows to be refused.
    const Case cases[] = {
        {"store", "deny-set", {}, {"set"}},
        {"store", "allow-get-store", {"get_store"}, {}},
        {"updater", "deny-download-and-install", {}, {"download_and_install"}},
        {"core:menu", "deny-popup", {}, {"popup"}},
        {"core:menu", "allow-remove-at", {"remove_at"}, {}},
        {"core:event", "deny-emit-to", {}, {"emit_to"}},
        {"core:tray", "deny-set-visible", {}, {"set_visible"}},
        {"core:window", "allow-set-title", {"set_title"}, {}},
        {"core:window", "deny-title", {}, {"title"}},
        {"core:window", "allow-set-size-constraints", {"set_size_constraints"}, {}},
        {"core:app", "allow-shell-version", {"shell_version"}, {}},
        {"opener", "deny-open-path", {}, {"open_path"}},
        {"sql", "allow-execute", {"execute"}, {}},
    };
    for (const Case& c : cases) {
        const auto& map = authority().manifests().at(c.manifest).permissions;
        auto it = map.find(c.id);
        ASSERT_NE(it, map.end()) << c.manifest << " " << c.id;
        EXPECT_EQ(it->second.allowed_commands, c.allowed) << c.id;
        EXPECT_EQ(it->second.denied_commands, c.denied) << c.id;
    }
    // A shorter identifier sorts before a longer one that begins with it.
    const std::pair<const char*, std::pair<const char*, const char*>> pairs[] = {
        {"core:menu", {"allow-remove", "allow-remove-at"}},
        {"core:menu", {"allow-set-as-window-menu", "allow-set-as-windows-menu-for-nsapp"}},
        {"core:event", {"allow-emit", "allow-emit-to"}},
        {"core:tray", {"allow-set-icon", "allow-set-icon-as-template"}},
        {"core:window", {"allow-set-size", "allow-set-size-constraints"}},
        {"core:window", {"allow-is-maximizable", "allow-is-maximized"}},
    };
    for (const auto& [manifest, ids] : pairs) {
        const auto keys = keys_of(authority().manifests().at(manifest).permissions);
        auto first = std::find(keys.begin(), keys.end(), ids.first);
        auto second = std::find(keys.begin(), keys.end(), ids.second);
        ASSERT_NE(second, keys.end());
        EXPECT_EQ(std::next(first), second) << ids.first;
    }
    const auto window = keys_of(authority().manifests().at("core:window").permissions);
    EXPECT_EQ(
        std::vector(window.begin(), window.begin() + 3),
        (std::vector<std::string>{"allow-available-monitors", "allow-center", "allow-close"}));
    // Identifiers starting with "deny-" sort after all the "allow-" ones, so the map ends with the
    // last deny identifier.
    EXPECT_EQ(window.back(), "deny-unminimize");
}

// ---- admission ---------------------------------------------------------------

TEST(AclCheck, AdmissionByOrigin) {
    const std::string& host = platform_host();
    // store|set has one grant per context: index 0 local, 1 root, 2 subdomain. window|theme holds
    // that triple twice, so a matching origin admits two indexes three apart, such as 1 and 4 for
    // the root host.
    struct Case {
        std::string origin;              // empty: a local page
        std::vector<std::size_t> store;  // admitting grants of "plugin:store|set"
        std::vector<std::size_t> window; // admitting grants of "plugin:window|theme"
    };
    // Anything other than https on the default port is refused. A subdomain must end in "." plus
    // the host, so "evil" glued to the host fails, and so does the parent domain. The host inside
    // a query or fragment does not count.
    const std::vector<Case> cases = {
        {"", {0}, {0, 3}},
        {"https://" + host, {1}, {1, 4}},
        {"https://" + host + "/", {1}, {1, 4}},
        {"https://" + host + "/any/path?q=1&r=2#part", {1}, {1, 4}},
        {"https://" + host + "/?", {1}, {1, 4}},
        {"https://" + host + "/#", {1}, {1, 4}},
        {"https://school." + host + "/", {2}, {2, 5}},
        {"https://a.b." + host + "/deep/page?x#y", {2}, {2, 5}},
        {"https://SCHOOL." + host + "/", {2}, {2, 5}}, // host names are lower-cased
        {"http://" + host + "/", {}, {}},
        {"http://school." + host + "/", {}, {}},
        {"wss://" + host + "/", {}, {}},
        {"https://" + host + ":8443/", {}, {}},
        {"https://evil" + host + "/", {}, {}},                        // no dot before the host
        {"https://" + host + ".evil.example/", {}, {}},               // the host as a prefix
        {"https://" + host.substr(host.find('.') + 1) + "/", {}, {}}, // the parent domain
        {"https://example.com/?" + host, {}, {}},
        {"https://example.com/#" + host, {}, {}},
        // A NUL inside a label ends no host: the name is refused, not cut short.
        {"https://" + host + "%00%C3%A9/", {}, {}},
        {"https://school." + host + "%00/", {}, {}},
        {"not a url", {}, {}},
    };
    for (const Case& c : cases) {
        const CallOrigin origin =
            c.origin.empty() ? CallOrigin::local_page() : CallOrigin::remote(c.origin);
        EXPECT_EQ(admitting(authority(), "plugin:store|set", origin), c.store) << c.origin;
        EXPECT_EQ(admitting(authority(), "plugin:window|theme", origin), c.window) << c.origin;
        // The channel may hand over the address it has already parsed.
        if (auto parsed = url::parse(c.origin); parsed && !c.origin.empty()) {
            EXPECT_EQ(admitting(authority(), "plugin:window|theme", CallOrigin::remote(*parsed)),
                      c.window)
                << c.origin;
        }
        // Another window label is refused whatever the origin.
        EXPECT_EQ(admitting(authority(), "plugin:store|set", origin, "settings"),
                  std::vector<std::size_t>{})
            << c.origin;
        // "main2" shows that the label must match whole, not merely start with "main".
        EXPECT_EQ(admitting(authority(), "plugin:store|set", origin, "main2"),
                  std::vector<std::size_t>{});
    }
}

TEST(AclCheck, RefusalText) {
    // A plain-http origin matches no grant, so the refusal text is checked on a direct call to
    // check().
    auto refused = authority().check("plugin:store|set", "main", "main",
                                     CallOrigin::remote("http://" + platform_host() + "/"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Command plugin:store|set not allowed by ACL");
}

// Commands that a manifest names but no reached group holds.
std::vector<std::string> ungranted(std::string_view manifest) {
    const PermissionManifest& m = authority().manifests().at(std::string(manifest));
    const auto& members = m.default_group->members;
    std::vector<std::string> out;
    for (const auto& [id, p] : m.permissions) {
        // Takes the first command of each allow- permission that carries one and is missing from
        // the default group. deny- permissions and allow-default-urls, which has no command, are
        // skipped.
        if (id.starts_with("allow-") && !p.allowed_commands.empty() &&
            std::find(members.begin(), members.end(), id) == members.end()) {
            out.push_back(p.allowed_commands.at(0));
        }
    }
    return out;
}

TEST(AclCheck, UngrantedCommandsAreRefusedEverywhere) {
    // Expected counts of such commands per service. For example, sql has 8 permissions with 3 of
    // them in its default group, and the checks below require its single ungranted command to be
    // execute.
    const std::pair<const char*, std::size_t> services[] = {
        {"window", 50}, {"webview", 14}, {"app", 7}, {"opener", 1}, {"sql", 1}};
    const std::vector<CallOrigin> origins = {
        CallOrigin::local_page(), CallOrigin::remote(host_root() + "/"),
        CallOrigin::remote("https://school." + platform_host() + "/")};
    // Malformed keys: the permission's dashed spelling instead of the command's underscores, an
    // extra segment, an empty command, no command separator, an empty service and an unknown
    // service.
    std::vector<std::string> keys = {"plugin:store|set|x",
                                     "plugin:store|get-store",
                                     "plugin:menu|remove-at",
                                     "plugin:path|resolve-directory",
                                     "plugin:store|",
                                     "plugin:store",
                                     "plugin:",
                                     "plugin:nope|set"};
    for (const auto& [service, count] : services) {
        // Only the opener and sql manifest keys go without the "core:" prefix.
        const std::string manifest =
            std::string(service) == "opener" || std::string(service) == "sql"
                ? service
                : "core:" + std::string(service);
        const auto commands = ungranted(manifest);
        EXPECT_EQ(commands.size(), count) << service;
        for (const std::string& c : commands) {
            keys.push_back("plugin:" + std::string(service) + "|" + c);
        }
    }
    EXPECT_NE(std::find(keys.begin(), keys.end(), "plugin:opener|open_path"), keys.end());
    EXPECT_NE(std::find(keys.begin(), keys.end(), "plugin:sql|execute"), keys.end());
    EXPECT_NE(std::find(keys.begin(), keys.end(), "plugin:window|set_title"), keys.end());
    for (const std::string& key : keys) {
        for (const CallOrigin& origin : origins) {
            EXPECT_EQ(admitting(authority(), key, origin), std::vector<std::size_t>{}) << key;
        }
    }
    // Their neighbours with "_" are admitted; so are commands no service answers.
    for (const char* key :
         {"plugin:store|get_store", "plugin:menu|remove_at", "plugin:path|resolve_directory",
          "plugin:sql|load", "plugin:tray|new", "plugin:webview|internal_toggle_devtools",
          "plugin:app|register_listener", "plugin:window|internal_toggle_maximize"}) {
        // Trying only the local page is enough, since every key in the built-in tables has a local
        // grant.
        EXPECT_FALSE(admitting(authority(), key, CallOrigin::local_page()).empty()) << key;
    }
}

TEST(AclCheck, OwnCommandsAndChannelFetchAreNotChecked) {
    const PermissionAuthority& a = authority();
    for (std::string_view key :
         {std::string_view("greet"), std::string_view("anything"), kChannelFetchCommand}) {
        EXPECT_FALSE(a.is_checked(key)) << key;
        auto result = a.check(key, "other", "other", CallOrigin::remote("http://example.com/"));
        ASSERT_TRUE(result) << key;
        EXPECT_TRUE(result->empty());
    }
    // Only the exact fetch key is exempt.
    EXPECT_TRUE(a.is_checked("plugin:__SHELL_CHANNEL__|fetch|x"));
    EXPECT_FALSE(
        a.check("plugin:__SHELL_CHANNEL__|fetch|x", "main", "main", CallOrigin::local_page()));
    EXPECT_TRUE(a.is_checked("plugin:store|set"));
}

// ---- small hand-made tables ----------------------------------------------------

constexpr std::string_view kMain[] = {"main"};
// Label lists for the hand-made grant rows below; kPanel appears only as a webview label.
constexpr std::string_view kPanel[] = {"panel"};

TEST(AclCheck, DeniedTableComesFirst) {
    static const tables::GrantRow allowed_grants[] = {
        {true, "", kMain, {}, tables::kNoScope},
        {false, "https://example.com", kMain, {}, tables::kNoScope},
    };
    static const tables::GrantRow denied_grants[] = {
        {false, "https://example.com/private/*", {}, {}, tables::kNoScope},
    };
    static const tables::CommandRow allowed[] = {{"plugin:x|run", allowed_grants}};
    static const tables::CommandRow denied[] = {{"plugin:x|run", denied_grants}};
    tables::Tables t;
    t.allowed = allowed;
    t.denied = denied;
    // Both tables name plugin:x|run. A remote origin that matches the denied pattern is refused
    // even though allowed row 1 would admit it. The local grant is not covered by the remote
    // denied row, so it still admits.
    auto a = build_permission_authority(t);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(admitting(*a, "plugin:x|run", CallOrigin::local_page()), std::vector<std::size_t>{0});
    EXPECT_EQ(admitting(*a, "plugin:x|run", CallOrigin::remote("https://example.com/a")),
              std::vector<std::size_t>{1});
    EXPECT_EQ(admitting(*a, "plugin:x|run", CallOrigin::remote("https://example.com/private/a")),
              std::vector<std::size_t>{});
}

TEST(AclCheck, WebViewGlobAdmitsAnyWindow) {
    // The grant lists "main" as window and "panel" as webview. The three checks show that a call
    // is admitted when either its window or its webview label is listed, and refused when neither
    // is.
    static const tables::GrantRow grants[] = {{true, "", kMain, kPanel, tables::kNoScope}};
    static const tables::CommandRow allowed[] = {{"plugin:x|run", grants}};
    tables::Tables t;
    t.allowed = allowed;
    // Without this flag "greet" would pass unchecked, as it does with the built-in tables; with
    // it, a command that has no row is refused.
    t.check_own_commands = true;
    auto a = build_permission_authority(t);
    ASSERT_TRUE(a) << a.error();
    EXPECT_TRUE(a->check("plugin:x|run", "main", "other", CallOrigin::local_page()));
    EXPECT_TRUE(a->check("plugin:x|run", "other", "panel", CallOrigin::local_page()));
    EXPECT_FALSE(a->check("plugin:x|run", "other", "other", CallOrigin::local_page()));
    // With the flag on, the program's own commands are checked too.
    EXPECT_TRUE(a->is_checked("greet"));
    auto greet = a->check("greet", "main", "main", CallOrigin::local_page());
    ASSERT_FALSE(greet);
    EXPECT_EQ(greet.error(), "Command greet not allowed by ACL");
}

TEST(AclBuild, APatternThatDoesNotCompileFailsTheBuild) {
    // One pattern for each way to fail: a space in the host together with a port above 65535, an
    // unbalanced parenthesis, and an unclosed brace. The error must quote the pattern.
    for (std::string_view bad : {"https://exa mple.com:99999", "(", "https://{a"}) {
        const tables::GrantRow grants[] = {{false, bad, kMain, {}, tables::kNoScope}};
        const tables::CommandRow allowed[] = {{"plugin:x|run", grants}};
        tables::Tables t;
        t.allowed = allowed;
        auto a = build_permission_authority(t);
        ASSERT_FALSE(a) << bad;
        EXPECT_NE(a.error().find(bad), std::string::npos) << a.error();
    }
}

// ---- remote origin patterns ------------------------------------------------------

TEST(RemoteOriginPattern, CompletesPathQueryAndFragment) {
    struct Case {
        const char* pattern;
        const char* url;
        bool admitted;
    };
    const Case cases[] = {
        {"https://h.example", "https://h.example/a/b?c=d#e", true},
        {"https://h.example/", "https://h.example/a/b?c=d#e", true},
        {"https://h.example?", "https://h.example/a?c", true},
        {"https://h.example#", "https://h.example/a?c#e", true},
        {"https://h.example/p", "https://h.example/p?c#e", true},
        {"https://h.example/p", "https://h.example/q", false},
        {"https://h.example/p?only", "https://h.example/p?only#e", true},
        {"https://h.example/p?only", "https://h.example/p?other", false},
        {"https://h.example/p#top", "https://h.example/p?x#top", true},
        {"https://h.example/p#top", "https://h.example/p#end", false},
        {"https://h.example?q", "https://h.example/any?q", true}, // the "/" path is completed
        {"https://h.example?q", "https://h.example/any?r", false},
        {"https://*.h.example", "https://x.y.h.example/", true},
        {"https://*.h.example", "https://h.example/", false},
        {"https://h.example", "http://h.example/", false},
    };
    for (const Case& c : cases) {
        auto pattern = RemoteOriginPattern::compile(c.pattern);
        ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error();
        // text() gives the pattern as written, not its completed form.
        EXPECT_EQ(pattern->text(), c.pattern);
        EXPECT_EQ(pattern->admits(c.url), c.admitted) << c.pattern << " " << c.url;
    }
}

// ---- scopes ------------------------------------------------------------------------

struct UrlEntry {
    std::string url;
};

// Converts one scope value. json_find checks that the key exists before at() reads it, and any
// other shape fails with the dumped value in the message.
Result<UrlEntry> read_url_entry(const Json& value) {
    if (!value.is_object() || !(json_find(value, "url") != nullptr) ||
        !value.at("url").is_string()) {
        return fail("unreadable scope entry " + dump_json(value));
    }
    return UrlEntry{json_string(value.at("url"))};
}

TEST(AclScopes, GlobalScopeIsConvertedOnceAndCached) {
    // An authority of its own: the shared one may have converted the scope already.
    Result<PermissionAuthority> built = build_permission_authority();
    ASSERT_TRUE(built) << built.error();
    const PermissionAuthority& a = *built;
    auto grants = a.check("plugin:opener|open_url", "main", "main", CallOrigin::local_page());
    ASSERT_TRUE(grants);
    // open_url is admitted locally by two grants, the local one in each of its two triples.
    EXPECT_EQ(grants->size(), 2u);
    int reads = 0;
    auto counting = [&reads](const Json& v) {
        ++reads;
        return read_url_entry(v);
    };
    auto first = a.scopes<UrlEntry>(*grants, "opener", counting);
    ASSERT_TRUE(first) << first.error();
    // The grants carry no scope id, so no command scope applies, only the global one.
    EXPECT_TRUE(first->command.empty());
    std::vector<std::string> urls;
    for (const UrlEntry* e : first->allows()) {
        urls.push_back(e->url);
    }
    EXPECT_EQ(urls, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
    EXPECT_TRUE(first->denies().empty());
    auto second = a.scopes<UrlEntry>(*grants, "opener", counting);
    ASSERT_TRUE(second);
    // The second call returns the same cached global scope and reads nothing: four reads for four
    // entries, all made on the first call.
    EXPECT_EQ(second->global, first->global);
    EXPECT_EQ(reads, 4);
    // A service without a scope gets none.
    auto store = a.scopes<UrlEntry>(*grants, "store", counting);
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->global);
}

TEST(AclScopes, CommandScopesFirstThenGlobalAndUnreadableValuesFail) {
    // The grant points at command scope row 7, which allows value 0 and denies value 1, and the
    // global scope for service "x" allows value 2. scope_value turns each index into its Json.
    static const tables::GrantRow grants[] = {{true, "", kMain, {}, 7}};
    static const tables::CommandRow allowed[] = {{"plugin:x|run", grants}};
    static const std::uint32_t allow_ids[] = {0};
    static const std::uint32_t deny_ids[] = {1};
    static const std::uint32_t global_ids[] = {2};
    static const tables::CommandScopeRow command_scopes[] = {
        {7, {true, allow_ids, true, deny_ids}}};
    static const tables::GlobalScopeRow global_scopes[] = {{"x", {true, global_ids, true, {}}}};
    tables::Tables t;
    t.allowed = allowed;
    t.command_scopes = command_scopes;
    t.global_scopes = global_scopes;
    t.scope_value = [](std::size_t i) -> Json {
        switch (i) {
        case 0:
            return {{"url", "https://a/*"}};
        case 1:
            return {{"url", "https://a/secret"}};
        default:
            return {{"url", "https://b/*"}};
        }
    };
    auto a = build_permission_authority(t);
    ASSERT_TRUE(a) << a.error();
    auto admitted = a->check("plugin:x|run", "main", "main", CallOrigin::local_page());
    ASSERT_TRUE(admitted);
    auto scopes = a->scopes<UrlEntry>(*admitted, "x", read_url_entry);
    ASSERT_TRUE(scopes) << scopes.error();
    std::vector<std::string> allows, denies;
    for (const UrlEntry* e : scopes->allows()) {
        allows.push_back(e->url);
    }
    for (const UrlEntry* e : scopes->denies()) {
        denies.push_back(e->url);
    }
    // Command-scope entries come before global ones in allows().
    EXPECT_EQ(allows, (std::vector<std::string>{"https://a/*", "https://b/*"}));
    EXPECT_EQ(denies, std::vector<std::string>{"https://a/secret"});

    // A reader that refuses a value fails the lookup, every time.
    auto refuse = [](const Json&) -> Result<int> { return fail("not an entry"); };
    // Asked twice, the lookup fails both times with the reader's own message.
    for (int i = 0; i < 2; ++i) {
        auto bad = a->scopes<int>(*admitted, "x", refuse);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error(), "not an entry");
    }
}

TEST(AclCheck, ConcurrentChecks) {
    const PermissionAuthority& a = authority();
    const std::string school = "https://school." + platform_host() + "/";
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    // Four threads share one authority. Each round needs two admitting grants for the subdomain
    // origin (indexes 2 and 5), a refusal for window "x", and the opener's four global entries
    // even with an empty grant list.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                auto ok =
                    a.check("plugin:window|theme", "main", "main", CallOrigin::remote(school));
                auto no = a.check("plugin:window|theme", "x", "x", CallOrigin::remote(school));
                auto scopes = a.scopes<UrlEntry>({}, "opener", read_url_entry);
                if (!ok || ok->size() != 2 || no || !scopes || scopes->allows().size() != 4) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // wrong counts failed rounds across all threads, which is why it is atomic.
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
} // namespace vatuno::test
