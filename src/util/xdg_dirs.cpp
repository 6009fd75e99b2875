/*
 * Resolves the XDG base folders through an injectable environment lookup, so callers can pass
 * their own variables while process_environment() reads the real ones. base_folder() tries the
 * folder's own variable first and then the default below home_folder(). absolute_value() is the
 * single filter that makes an unset, empty or relative value count as missing.
 */
#include "util/xdg_dirs.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace vatuno::xdg {

namespace {

struct Rule {
    std::string_view variable;
    std::string_view below_home; // empty: no default
};

Rule rule_of(BaseFolder which) {
    switch (which) {
    case BaseFolder::Config:
        return {"XDG_CONFIG_HOME", ".config"};
    case BaseFolder::Data:
        return {"XDG_DATA_HOME", ".local/share"};
    case BaseFolder::Cache:
        return {"XDG_CACHE_HOME", ".cache"};
    case BaseFolder::Bin:
        return {"XDG_BIN_HOME", ".local/bin"};
    case BaseFolder::Runtime:
        return {"XDG_RUNTIME_DIR", {}};
    }
    // Reached only for a value outside the enumerators; the empty rule then fails in base_folder()
    // because it has no default.
    return {};
}

} // namespace

std::optional<std::string> absolute_value(const EnvLookup& env, std::string_view name) {
    auto value = env(name);
    if (!value || !value->starts_with('/')) {
        return std::nullopt;
    }
    return value;
}

Result<std::string> home_folder(const EnvLookup& env) {
    if (auto home = absolute_value(env, "HOME")) {
        return std::move(*home);
    }
    return fail("the home folder is not known: HOME is not an absolute path");
}

Result<std::string> base_folder(BaseFolder which, const EnvLookup& env) {
    const Rule rule = rule_of(which);
    if (auto value = absolute_value(env, rule.variable)) {
        return std::move(*value);
    }
    if (rule.below_home.empty()) {
        return fail(std::string(rule.variable) + " is not an absolute path");
    }
    auto home = home_folder(env);
    if (!home) {
        return fail(std::string(rule.variable) + " is not an absolute path and " + home.error());
    }
    // For example, XDG_CACHE_HOME="cache" with HOME="/home/u" gives "/home/u/.cache".
    return *home + "/" + std::string(rule.below_home);
}

std::optional<std::string> environment_variable(std::string_view name) {
    // getenv needs a NUL-terminated name, which a string_view does not promise.
    const std::string key(name);
    if (const char* value = std::getenv(key.c_str())) {
        return std::string(value);
    }
    return std::nullopt;
}

std::optional<std::string> account_home() {
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it gives no limit, and a fixed buffer size is used in that case.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
        return std::string(found->pw_dir);
    }
    return std::nullopt;
}

EnvLookup process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        auto value = environment_variable(name);
        // Only an unset HOME falls back. An empty or relative HOME is returned as it is and is
        // rejected later by absolute_value().
        if (!value && name == "HOME") {
            return account_home();
        }
        return value;
    };
}

} // namespace vatuno::xdg
