/*
 * Decides whether a page may run a command and hands out the scope values of the grants that
 * admitted it. A call is refused if any deny grant of the key matches its context. Otherwise the
 * allow grants whose webview or window globs match the labels, and whose context matches, are
 * collected in table order. A remote-pattern grant matches only a non-local caller whose address
 * the pattern admits; every other grant matches only a local caller. Scope conversions are cached
 * per scope id or manifest key and entry type, behind mutexes in `shared_`, so the const methods
 * can share state.
 */
#include "acl/authority.hpp"

#include <array>
#include <optional>

namespace vatuno::acl {

namespace {

// The caller's address is parsed once per check, and each distinct pattern
// text is tested once: remote grants of one key often repeat the same text.
class RemoteMatcher {
public:
    // `url_` starts from the caller's already parsed address; when that is null, the address text
    // is parsed on the first `admits` and at most once, even if it fails.
    explicit RemoteMatcher(const CallOrigin& origin) : origin_(origin), url_(origin.parsed) {}

    bool admits(const RemoteOriginPattern& pattern) {
        if (!url_ && !parse_tried_) {
            parse_tried_ = true;
            if (Result<url::Url> parsed = url::parse(origin_.url)) {
                own_ = std::move(*parsed);
                url_ = &*own_;
            }
        }
        if (!url_) {
            return false; // an address that does not parse matches no pattern
        }
        const std::string& text = pattern.text();
        // Up to eight distinct pattern texts are remembered, compared by content. Past eight,
        // results are recomputed but stay correct. The views point into the patterns' own text,
        // which outlives this matcher, a local of one check.
        for (std::size_t i = 0; i < size_; ++i) {
            if (seen_[i].text == text) {
                return seen_[i].admitted;
            }
        }
        const bool admitted = pattern.admits(*url_);
        if (size_ < seen_.size()) {
            seen_[size_++] = {text, admitted};
        }
        return admitted;
    }

private:
    struct Seen {
        std::string_view text;
        bool admitted = false;
    };
    const CallOrigin& origin_;
    const url::Url* url_;
    std::optional<url::Url> own_;
    bool parse_tried_ = false;
    std::array<Seen, 8> seen_{};
    std::size_t size_ = 0;
};

// The local test comes first, so a local caller never makes the matcher parse its address.
bool context_matches(const CommandGrant& grant, const CallOrigin& origin, RemoteMatcher& remote) {
    if (const auto* pattern = std::get_if<RemoteOriginPattern>(&grant.context)) {
        return !origin.local && remote.admits(*pattern);
    }
    return origin.local;
}

bool any_matches(const std::vector<LabelGlob>& globs, std::string_view label) {
    for (const LabelGlob& glob : globs) {
        if (glob.matches(label)) {
            return true;
        }
    }
    return false;
}

} // namespace

PermissionAuthority::PermissionAuthority(ManifestMap manifests, GrantTable allowed,
                                         GrantTable denied, CommandScopeTable command_scopes,
                                         GlobalScopeTable global_scopes, bool check_own_commands)
    : manifests_(std::move(manifests)), allowed_(std::move(allowed)), denied_(std::move(denied)),
      command_scopes_(std::move(command_scopes)), global_scopes_(std::move(global_scopes)),
      check_own_commands_(check_own_commands), shared_(std::make_unique<Shared>()) {}

// Commands with the service prefix are always checked, except the channel fetch command; all other
// commands depend on the constructor flag.
bool PermissionAuthority::is_checked(std::string_view command_key) const {
    if (command_key.starts_with(kServiceCommandPrefix)) {
        return command_key != kChannelFetchCommand;
    }
    return check_own_commands_;
}

Result<std::vector<const CommandGrant*>> PermissionAuthority::check(std::string_view command_key,
                                                                    std::string_view window_label,
                                                                    std::string_view webview_label,
                                                                    CallOrigin origin) const {
    // An unchecked command succeeds with an empty grant list, so an empty success does not mean
    // refused.
    if (!is_checked(command_key)) {
        return std::vector<const CommandGrant*>{};
    }
    std::vector<const CommandGrant*> selected;
    bool denied = false;
    {
        // One matcher per check, so its memo never carries results across callers.
        std::lock_guard lock(shared_->lookup);
        RemoteMatcher remote(origin);
        // Deny grants ignore labels: any deny grant whose context matches refuses the call,
        // whatever the window or webview.
        if (auto it = denied_.find(command_key); it != denied_.end()) {
            for (const CommandGrant& grant : it->second) {
                if (context_matches(grant, origin, remote)) {
                    denied = true;
                    break;
                }
            }
        }
        if (!denied) {
            if (auto it = allowed_.find(command_key); it != allowed_.end()) {
                selected.reserve(it->second.size());
                for (const CommandGrant& grant : it->second) {
                    // Labels first: they are cheaper than a URL match.
                    if ((any_matches(grant.webviews, webview_label) ||
                         any_matches(grant.windows, window_label)) &&
                        context_matches(grant, origin, remote)) {
                        selected.push_back(&grant);
                    }
                }
            }
        }
    }
    // A denied call and a call with no matching allow grant get the same refusal text.
    if (selected.empty()) {
        return fail(not_allowed_text(command_key));
    }
    return selected;
}

Result<PermissionAuthority::Erased>
PermissionAuthority::cached_command_scope(std::uint64_t id, std::type_index type,
                                          const EraseReader& read) const {
    // An id without values yields a null pointer, which `scopes` skips, and nothing is cached.
    auto values = command_scopes_.find(id);
    if (values == command_scopes_.end()) {
        return Erased{};
    }
    std::lock_guard lock(shared_->cache);
    // The empty slot is inserted before `read` runs, and the cache lock is held throughout, so
    // `read` must not ask this authority for scopes again or it deadlocks on the same mutex.
    auto [slot, inserted] = shared_->command_cache.try_emplace({id, type});
    if (!inserted) {
        return slot->second;
    }
    Result<Erased> converted = read(values->second);
    if (!converted) {
        shared_->command_cache.erase(slot); // not cached: the next call reports it again
        return converted;
    }
    // A success fills the slot in place; later calls with the same id and type return this pointer
    // without converting again.
    slot->second = *converted;
    return converted;
}

Result<PermissionAuthority::Erased>
PermissionAuthority::cached_global_scope(std::string_view manifest_key, std::type_index type,
                                         const EraseReader& read) const {
    auto values = global_scopes_.find(manifest_key);
    if (values == global_scopes_.end()) {
        return Erased{};
    }
    std::lock_guard lock(shared_->cache);
    // The map's key holds a `std::string`, so the view is copied here even when the entry already
    // exists.
    auto [slot, inserted] = shared_->global_cache.try_emplace({std::string(manifest_key), type});
    if (!inserted) {
        return slot->second;
    }
    Result<Erased> converted = read(values->second);
    if (!converted) {
        shared_->global_cache.erase(slot);
        return converted;
    }
    slot->second = *converted;
    return converted;
}

} // namespace vatuno::acl
