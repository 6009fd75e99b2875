#pragma once
// The permission records: manifests of each service, grants of each command,
// and the compiled patterns that decide which pages and windows a grant admits.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/json.hpp"

#include "url/glob.hpp"
#include "url/pattern.hpp"
#include "url/url.hpp"
#include "util/result.hpp"

namespace vatuno::acl {

using vatuno::Json;
using vatuno::JsonArray;
using vatuno::JsonObject;

// Allow and deny lists of a permission's scope; either may be absent.
struct PermissionScope {
    std::optional<std::vector<Json>> allow;
    std::optional<std::vector<Json>> deny;
    bool operator==(const PermissionScope&) const = default;
};

struct Permission {
    std::string identifier; // "allow-set-title", "deny-set-title"
    std::optional<std::string> description;
    std::optional<std::uint64_t> version;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
    PermissionScope scope;
    std::optional<std::vector<std::string>> platforms; // absent: every platform
    bool operator==(const Permission&) const = default;
};

struct PermissionGroup {
    std::string identifier; // "default"
    std::string description;
    // Permission or group identifiers of the same manifest ("allow-open-url"), or
    // "<manifest key>:<identifier>" ("core:window:default").
    std::vector<std::string> members;
    bool operator==(const PermissionGroup&) const = default;
};

struct PermissionManifest {
    std::optional<PermissionGroup> default_group;
    std::map<std::string, Permission, std::less<>> permissions; // byte order of the identifier
    std::map<std::string, PermissionGroup, std::less<>> groups;
    std::optional<Json> global_scope_schema;
    bool operator==(const PermissionManifest&) const = default;
};

// Manifest key ("core:window", "store") -> manifest.
using ManifestMap = std::map<std::string, PermissionManifest, std::less<>>;

// A glob over window or web-view labels; it matches a label as a whole.
class LabelGlob {
public:
    static Result<LabelGlob> compile(std::string_view text);
    bool matches(std::string_view label) const { return glob_.matches(label); }
    const std::string& text() const { return glob_.pattern(); }

private:
    explicit LabelGlob(url::Glob glob) : glob_(std::move(glob)) {}
    url::Glob glob_;
};

// A URL pattern over page addresses, kept with the text it was compiled from.
// Before the pattern is built, a missing or empty path, or the path "/",
// becomes "*", and a missing or empty query or fragment becomes "*": a text
// that names only a scheme and a host admits every page of that host.
class RemoteOriginPattern {
public:
    static Result<RemoteOriginPattern> compile(std::string_view text);
    // True when the pattern matches the whole address; an address that does
    // not parse is not admitted.
    bool admits(std::string_view url) const { return pattern_.test(url); }
    bool admits(const url::Url& url) const { return pattern_.test(url); }
    const std::string& text() const { return text_; }

private:
    RemoteOriginPattern(std::string text, url::UrlPattern pattern)
        : text_(std::move(text)), pattern_(std::move(pattern)) {}
    std::string text_;
    url::UrlPattern pattern_;
};

struct LocalContext {};
// Where a grant admits calls from: the shell's own pages, or remote pages
// whose address the pattern admits.
using ExecutionContext = std::variant<LocalContext, RemoteOriginPattern>;

struct CommandGrant {
    ExecutionContext context;
    std::vector<LabelGlob> windows;
    std::vector<LabelGlob> webviews;
    std::optional<std::uint64_t> scope; // key of the command-scope table

    bool is_local() const { return std::holds_alternative<LocalContext>(context); }
    // The remote pattern's text, empty for a local grant.
    std::string_view remote_text() const;
};

// Command key ("plugin:store|set") -> its grants, in resolution order.
using GrantTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// Allow and deny values of a scope, as stored in the tables.
struct ScopeValues {
    std::vector<Json> allow;
    std::vector<Json> deny;
    bool operator==(const ScopeValues&) const = default;
};

// Scope reference of a grant -> values.
using CommandScopeTable = std::map<std::uint64_t, ScopeValues>;
// Manifest key -> the service's global scope values.
using GlobalScopeTable = std::map<std::string, ScopeValues, std::less<>>;

// The page that makes a call: one of the shell's own pages, or a remote page
// with its full address, as text or already parsed (the channel has parsed it
// to check it; handing it over spares a second parse on every call).
struct CallOrigin {
    bool local = false;
    std::string_view url;             // the page's address when remote
    const url::Url* parsed = nullptr; // the same address parsed, when the caller has it

    static CallOrigin local_page() { return {true, {}, nullptr}; }
    static CallOrigin remote(std::string_view url) { return {false, url, nullptr}; }
    // `url` must outlive the check.
    static CallOrigin remote(const url::Url& url) { return {false, {}, &url}; }
};

} // namespace vatuno::acl
